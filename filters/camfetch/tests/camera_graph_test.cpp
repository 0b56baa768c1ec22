// The filter against ffmpeg as a real camera: the pins and types it offers for a multipart JPEG
// camera and for a bare H.264 answer, pictures equal to djpeg's, reconnection after the camera
// goes away, and Stop ending it all.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <com/com_ptr.h>

#include "camera_process.h"
#include "dshow_runtime/platform_filters.h"
#include "http_camera_pin.h"
#include "http_camera_source.h"
#include "pictures.h"
#include "recording_sink.h"
#include "test_http_server.h"

namespace {

using camfetch::CHttpCameraSource;
using camfetch_test::CameraProcess;
using camfetch_test::DirectGraph;
using camfetch_test::RecordingSink;
using Clock = std::chrono::steady_clock;

// Filled by CollectLog, which the filter calls from its own threads; the mutex guards the vector.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CollectLog(const WCHAR* line) {
  std::u16string wide(line);
  std::lock_guard lock(g_log_mutex);
  // The first 17 characters are dropped as the time-stamp prefix, and min() keeps a shorter line
  // from overrunning, so a 10-character line becomes empty. Each UTF-16 unit is narrowed to a
  // char, which is enough for the ASCII texts compared.
  g_log.emplace_back(wide.begin() + std::min<size_t>(17, wide.size()), wide.end());
}

// Counts whole-line matches only.
int LogCount(const std::string& text) {
  std::lock_guard lock(g_log_mutex);
  return static_cast<int>(std::count(g_log.begin(), g_log.end(), text));
}

template <typename F>
bool Eventually(F condition, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so a condition that became true during the final 20 ms
  // sleep still counts.
  return condition();
}

std::u16string Wide(const std::string& s) {
  // Widens byte by byte, which is right only for ASCII text such as these URLs.
  return std::u16string(s.begin(), s.end());
}

struct Source {
  Source() {
    HRESULT hr = E_FAIL;
    filter = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    // ref holds the test's reference to the filter, while the raw pointer gives the concrete
    // methods.
    ref = static_cast<IBaseFilter*>(filter);
  }
  // Configures the filter, trying again while the camera is starting (each try connects once).
  int ConfigureWhenUp(const std::string& url, int port) {
    for (auto deadline = Clock::now() + std::chrono::seconds(15); Clock::now() < deadline;) {
      // Each try waits for the port and then calls SetParam with 3 pre-buffer frames and
      // CollectLog. Since no pins exist yet, SetParam clears probed_ and the next GetPinCount
      // connects again.
      camfetch_test::WaitListening(port, true, 5000);
      filter->SetParam(FALSE, u"", Wide(url).c_str(), 0, u"", u"", 3, 0, 0, &CollectLog);
      if (filter->GetPinCount() > 0) return filter->GetPinCount();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  std::u16string PinName(int n) {
    PIN_INFO info{};
    if (!filter->GetPin(n) || filter->GetPin(n)->QueryPinInfo(&info) != S_OK) return u"";
    // QueryPinInfo adds a reference to the owning filter, which must be released.
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
  }

  CHttpCameraSource* filter = nullptr;
  com::ComPtr<IBaseFilter> ref;
};

std::vector<CMediaType> Types(IPin* pin) {
  std::vector<CMediaType> types;
  com::ComPtr<IEnumMediaTypes> e;
  if (pin->EnumMediaTypes(e.GetAddressOf()) != S_OK) return types;
  AM_MEDIA_TYPE* mt = nullptr;
  while (e->Next(1, &mt, nullptr) == S_OK) {
    // Each type is copied, then the enumerator's allocation is freed with DeleteMediaType.
    types.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  return types;
}

// Pictures of an odd width arrive as djpeg decodes them, rows unsheared; when the camera's run
// ends, the reader reconnects to the next one and pictures keep coming; Stop ends everything.
TEST(CameraGraph, MjpegCameraDeliversDjpegPicturesAndReconnects) {
  if (!camfetch_test::HaveFfmpeg() || !qj_test::HaveJpegTools()) GTEST_SKIP() << "ffmpeg or djpeg missing";
  qj_test::TempDir dir;
  // The width of 321 is odd on purpose: an RGB24 row of 321 × 3 = 963 bytes pads to 964, a
  // multiple of four, which gives the 964 × 241 checked below.
  const std::string jpeg = qj_test::MakeJpeg(321, 241);
  dir.Write("pic.jpg", jpeg);
  int w = 0, h = 0;
  const std::string reference = qj_test::ReferenceRows(jpeg, &w, &h);
  ASSERT_EQ(reference.size(), 964u * 241u);

  const int port = test_http::UnusedPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
  // Each run of the camera lasts three seconds, then the next one starts.
  CameraProcess camera(camfetch_test::LoopingJpegCamera(dir.Path("pic.jpg"), port, 10, 3));
  Source source;
  ASSERT_EQ(source.ConfigureWhenUp(url, port), 1);
  EXPECT_EQ(source.PinName(0), u"RGB24 Output");

  IPin* out = source.filter->GetPin(0);
  const std::vector<CMediaType> types = Types(out);
  ASSERT_EQ(types.size(), 3u);
  const GUID formats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEG2Video};
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(*types[i].Type(), MEDIATYPE_Video);
    EXPECT_EQ(*types[i].Subtype(), MEDIASUBTYPE_RGB24);
    EXPECT_EQ(*types[i].FormatType(), formats[i]);
  }
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(types[0].Format());
  EXPECT_EQ(vih->bmiHeader.biWidth, 321);
  // A negative height marks top-down rows. biSizeImage is the padded stride times the height, 964
  // × 241.
  EXPECT_EQ(vih->bmiHeader.biHeight, -241);
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 964u * 241u);

  auto* recorder =
      new RecordingSink([](const CMediaType& mt) { return *mt.FormatType() == FORMAT_VideoInfo; });
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(source.ref.Get(), out, recorder);
  // The camera may be between runs, so its port is awaited again before connecting.
  ASSERT_TRUE(camfetch_test::WaitListening(port, true, 10000));
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(recorder->WaitForSamples(3, 15000));
  {
    const auto samples = recorder->Samples();
    for (const auto& s : samples) EXPECT_TRUE(s.bytes == reference);
  }

  // The camera's run ends: the reader logs its reconnection and pictures go on.
  ASSERT_TRUE(Eventually([] { return LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Success") >= 1; },
                         20000));
  // The count after the reconnection must grow by three more pictures.
  const size_t before = recorder->Count();
  ASSERT_TRUE(recorder->WaitForSamples(before + 3, 15000));

  // Stop runs on another thread, so a hang fails the test after 5 s instead of blocking it.
  auto stopped = std::async(std::launch::async, [&] { return graph.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(SUCCEEDED(stopped.get()));
  const size_t after_stop = recorder->Count();
  // A count unchanged after 300 ms shows that no sample arrives once Stop has returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder->Count(), after_stop);
  const auto samples = recorder->Samples();
  for (const auto& s : samples) EXPECT_TRUE(s.bytes == reference);
  // Start times must not go backwards, including across the reconnection.
  REFERENCE_TIME last = 0;
  for (const auto& s : samples) {
    EXPECT_GE(s.start, last);
    last = s.start;
  }
  camera.Stop();
}

// A bare H.264 answer: one "H264 Output" pin offering the three video formats; it runs and stops
// cleanly although no frame is cut from such a stream.
TEST(CameraGraph, BareH264CameraOffersItsPinAndStops) {
  if (!camfetch_test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const int port = test_http::UnusedPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/h264";
  // ffmpeg serves raw H.264 over HTTP, with no multipart framing.
  CameraProcess camera(
      "-re -f lavfi -i testsrc=size=320x240:rate=25 -c:v libx264 -preset ultrafast -f h264 "
      "-content_type video/h264 -listen 1 " +
      url);
  Source source;
  ASSERT_EQ(source.ConfigureWhenUp(url, port), 1);
  EXPECT_EQ(source.PinName(0), u"H264 Output");
  const std::vector<CMediaType> types = Types(source.filter->GetPin(0));
  ASSERT_EQ(types.size(), 3u);
  // Every offered type must carry the AVC1 fourcc subtype.
  const GUID avc1 = dshow::fourcc_guid(MAKEFOURCC('A', 'V', 'C', '1'));
  for (const CMediaType& mt : types) EXPECT_EQ(*mt.Subtype(), avc1);
  EXPECT_EQ(*types[2].FormatType(), FORMAT_MPEG2Video);

  auto* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(source.ref.Get(), source.filter->GetPin(0), recorder);
  ASSERT_TRUE(camfetch_test::WaitListening(port, true, 10000));
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto stopped = std::async(std::launch::async, [&] { return graph.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The graph runs for 500 ms but receives no sample, since no frame is cut from this stream.
  EXPECT_EQ(recorder->Count(), 0u);
  camera.Stop();
}

// RGB rows of a PNG file, top-down; empty when it cannot be read.
std::string ReadPngRgb(const std::string& path, int* width, int* height) {
  std::string rgb;
  FILE* f = std::fopen(path.c_str(), "rb");
  // An unreadable file gives an empty string, which the size check in the caller catches.
  if (!f) return rgb;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // On error, libpng jumps back here with a non-zero result, skipping the reading, and the cleanup
  // below runs in either case.
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    *width = static_cast<int>(png_get_image_width(png, info));
    *height = static_cast<int>(png_get_image_height(png, info));
    // Only 8-bit RGB is read; any other layout leaves the string empty. A 321 × 241 picture gives
    // 321 × 241 × 3 = 232,083 bytes.
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
      rgb.resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
      for (int y = 0; y < *height; ++y)
        png_read_row(png, reinterpret_cast<png_bytep>(&rgb[static_cast<size_t>(y) * *width * 3]), nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return rgb;
}

// The graph a user builds: the camera source into the platform's sample writer through the
// filter graph manager, pictures landing on disk as the camera sent them.
TEST(CameraGraph, FilterGraphWritesCameraPicturesToDisk) {
  if (!camfetch_test::HaveFfmpeg() || !qj_test::HaveJpegTools()) GTEST_SKIP() << "ffmpeg or djpeg missing";
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  com::ComPtr<IGraphBuilder> graph;
  // Without a filter graph manager the test is skipped, and the CoUninitialize balances the
  // CoInitializeEx above.
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(graph.GetAddressOf())))) {
    CoUninitialize();
    GTEST_SKIP() << "no filter graph manager in this build";
  }
  qj_test::TempDir dir;
  const std::string jpeg = qj_test::MakeJpeg(321, 241, 2);
  dir.Write("pic.jpg", jpeg);
  int w = 0, h = 0;
  const std::string reference = qj_test::ReferenceRows(jpeg, &w, &h);
  const int port = test_http::UnusedPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
  CameraProcess camera(camfetch_test::LoopingJpegCamera(dir.Path("pic.jpg"), port, 10));
  {
    Source source;
    ASSERT_EQ(source.ConfigureWhenUp(url, port), 1);
    com::ComPtr<IBaseFilter> writer;
    ASSERT_EQ(CoCreateInstance(CLSID_PlatformSampleWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(writer.GetAddressOf())),
              S_OK);
    com::ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(sink.GetAddressOf())),
              S_OK);
    const std::u16string frames = Wide(dir.Path("frames.rgb"));
    ASSERT_EQ(sink->SetFileName(frames.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(source.ref.Get(), u"camera"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer.Get(), u"writer"), S_OK);
    com::ComPtr<IEnumPins> pins;
    ASSERT_EQ(writer->EnumPins(pins.GetAddressOf()), S_OK);
    com::ComPtr<IPin> input;
    // The writer's first pin is taken as its input.
    ASSERT_EQ(pins->Next(1, input.GetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(graph->Connect(source.filter->GetPin(0), input.Get()), S_OK);

    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf())),
              S_OK);
    ASSERT_TRUE(camfetch_test::WaitListening(port, true, 10000));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    const std::string second = dir.Path("frames-000001.png");
    // The second picture's file appearing shows that at least two pictures were written.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(second); }, 15000));
    ASSERT_TRUE(SUCCEEDED(control->Stop()));
    graph->RemoveFilter(writer.Get());
    graph->RemoveFilter(source.ref.Get());
  }
  int pw = 0, ph = 0;
  const std::string rgb = ReadPngRgb(dir.Path("frames-000000.png"), &pw, &ph);
  ASSERT_EQ(pw, 321);
  ASSERT_EQ(ph, 241);
  ASSERT_EQ(rgb.size(), 321u * 241u * 3u);
  // The reference is B, G, R rows padded to four bytes.
  size_t differing = 0;
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) {
      // The reference stride is 964 bytes of B, G, R and the PNG stride is 963 bytes of R, G, B.
      // For x = 1, y = 1 that gives reference offset 964 + 3 = 967 and PNG offset (321 + 1) × 3 =
      // 966.
      const char* ref = &reference[static_cast<size_t>(y) * 964 + static_cast<size_t>(x) * 3];
      const char* got = &rgb[(static_cast<size_t>(y) * 321 + static_cast<size_t>(x)) * 3];
      if (got[0] != ref[2] || got[1] != ref[1] || got[2] != ref[0]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  // The graph manager is released before CoUninitialize.
  graph = nullptr;
  CoUninitialize();
  camera.Stop();
}

}  // namespace
