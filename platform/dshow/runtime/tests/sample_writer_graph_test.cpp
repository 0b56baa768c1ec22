/*
 * Runs a test-pattern source into the sample writer inside a filter graph and checks what the
 * writer leaves on disk: the raw sample file, the tab-separated sample log and one PNG per video
 * frame. WriterGraph builds and connects the two filters and removes the clock. read_png decodes a
 * written picture into top-down RGB bytes so single pixels can be compared. A second test checks
 * that the graph refuses to pause without a file the writer can write, and stays stopped.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>

#include "dshow_runtime/platform_filters.h"
#include "test_pattern.h"
#include "test_support.h"

namespace dshow::runtime {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Takes whichever pin the filter enumerates first; the result of Next is not checked, so p stays
// empty if there is no pin.
com::ComPtr<IPin> first_pin(IBaseFilter* f) {
  com::ComPtr<IEnumPins> e;
  f->EnumPins(e.GetAddressOf());
  com::ComPtr<IPin> p;
  e->Next(1, p.ReleaseAndGetAddressOf(), nullptr);
  return p;
}

struct Picture {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::vector<png_byte> rgb;  // rows top to bottom
  // Three bytes per pixel, rows stored one after another, so pixel (x, y) starts at (y * width +
  // x) * 3.
  const png_byte* at(png_uint_32 x, png_uint_32 y) const { return &rgb[(y * width + x) * 3]; }
};

// Accepts only 8-bit RGB images; any other format, or an unopenable file, gives false.
bool read_png(const fs::path& path, Picture* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  // libpng jumps back here on a decode error, setjmp then returns nonzero and ok stays false;
  // either way the read structs are destroyed and the file is closed.
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
    if (ok) {
      out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
      for (png_uint_32 y = 0; y < out->height; ++y) png_read_row(png, &out->rgb[y * out->width * 3], nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return ok;
}

struct WriterGraph {
  // Members are created in declaration order before the constructor body adds and connects them.
  com::ComPtr<IFilterGraph2> graph = create<IFilterGraph2>(CLSID_FilterGraph);
  com::ComPtr<IBaseFilter> pattern = create<IBaseFilter>(CLSID_PlatformTestPattern);
  com::ComPtr<IBaseFilter> writer = create<IBaseFilter>(CLSID_PlatformSampleWriter);
  WriterGraph() {
    graph->AddFilter(pattern.Get(), u"pattern");
    graph->AddFilter(writer.Get(), u"writer");
    EXPECT_EQ(S_OK, graph->Connect(first_pin(pattern.Get()).Get(), first_pin(writer.Get()).Get()));
    // With no sync source, samples are not held until their times, so the run ends as fast as the
    // filters can go.
    query<IMediaFilter>(graph)->SetSyncSource(nullptr);  // as fast as it goes
  }
};

TEST(SampleWriter, RecordsEverySampleAndDrawsVideoFramesAsPictures) {
  const fs::path dir = scratch_folder("writer-pattern");
  WriterGraph g;
  ASSERT_EQ(S_OK, query<IFileSinkFilter>(g.writer)->SetFileName((dir / "pattern.rgb").u16string().c_str(),
                                                                nullptr));
  auto control = query<IMediaControl>(g.graph);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  ASSERT_EQ(S_OK, query<IMediaEventEx>(g.graph)->WaitForCompletion(30'000, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  ASSERT_EQ(S_OK, control->Stop());

  // Each frame is width * height * 4 bytes, and the raw file must hold exactly kFrames of them.
  const auto frame_bytes = static_cast<uintmax_t>(TestPattern::kWidth * TestPattern::kHeight * 4);
  EXPECT_EQ(frame_bytes * TestPattern::kFrames, fs::file_size(dir / "pattern.rgb"));
  std::ifstream log(dir / "pattern.rgb.samples.tsv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // The log has one line more than there are frames.
  ASSERT_EQ(static_cast<size_t>(TestPattern::kFrames) + 1, lines.size());
  // The third line describes sample 1: start and stop 333333 and 666666 in 100 ns units, marked
  // sync, and 320 * 240 * 4 = 307200 bytes.
  EXPECT_EQ("1\t333333\t666666\tsync\t307200", lines[2]);

  Picture first;
  // Pictures are numbered with six digits from zero; the first is checked pixel by pixel.
  ASSERT_TRUE(read_png(dir / "pattern-000000.png", &first));
  EXPECT_EQ(320u, first.width);
  EXPECT_EQ(240u, first.height);
  // White bar on the left, then yellow, black on the right, the grey square in the middle rows at
  // the left edge of the first frame: top-down rows and R, G, B order.
  EXPECT_EQ((std::vector<png_byte>{255, 255, 255}),
            std::vector<png_byte>(first.at(0, 0), first.at(0, 0) + 3));
  EXPECT_EQ((std::vector<png_byte>{0, 0, 0}), std::vector<png_byte>(first.at(319, 0), first.at(319, 0) + 3));
  EXPECT_EQ((std::vector<png_byte>{255, 255, 0}),
            std::vector<png_byte>(first.at(60, 0), first.at(60, 0) + 3));
  EXPECT_EQ((std::vector<png_byte>{64, 64, 64}),
            std::vector<png_byte>(first.at(10, 120), first.at(10, 120) + 3));
  // Numbering must stop at 000089, with no picture after it.
  EXPECT_TRUE(fs::exists(dir / "pattern-000089.png"));
  EXPECT_FALSE(fs::exists(dir / "pattern-000090.png"));
}

// Pause must fail with the case's code and leave the graph in State_Stopped, first with no file
// name, then with a path in folders that do not exist.
TEST(SampleWriter, CannotStartWithoutAFileItCanWrite) {
  const fs::path dir = scratch_folder("writer-errors");
  struct Case {
    const char* what;
    fs::path file;  // empty: none set
    HRESULT expected;
  } cases[] = {
      {"no file name", {}, E_UNEXPECTED},
      {"missing folder", dir / "no" / "such" / "folder" / "out.bin", HRESULT_FROM_WIN32(3)},
  };
  for (const Case& c : cases) {
    WriterGraph g;
    if (!c.file.empty()) {
      ASSERT_EQ(S_OK, query<IFileSinkFilter>(g.writer)->SetFileName(c.file.u16string().c_str(), nullptr));
    }
    EXPECT_EQ(c.expected, query<IMediaControl>(g.graph)->Pause()) << c.what;
    OAFilterState state = -1;
    query<IMediaControl>(g.graph)->GetState(0, &state);
    EXPECT_EQ(State_Stopped, state) << c.what;
  }
  WriterGraph g;
  // A null name is refused, and with no name ever set GetCurFile fails.
  EXPECT_EQ(E_POINTER, query<IFileSinkFilter>(g.writer)->SetFileName(nullptr, nullptr));
  LPOLESTR name = nullptr;
  EXPECT_EQ(E_FAIL, query<IFileSinkFilter>(g.writer)->GetCurFile(&name, nullptr));
}

}  // namespace
}  // namespace dshow::runtime
