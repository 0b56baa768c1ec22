#include "pictures.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <zlib.h>

namespace qj_test {
namespace {

void PutBig32(std::string* out, unsigned long v) {
  for (int shift = 24; shift >= 0; shift -= 8) *out += static_cast<char>((v >> shift) & 0xFF);
}

void PutChunk(std::string* out, const char* type, const std::string& data) {
  PutBig32(out, data.size());
  const std::string body = std::string(type, 4) + data;
  *out += body;
  PutBig32(out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

}  // namespace

std::string MakePng(int width, int height, bool blank) {
  std::string ihdr;
  PutBig32(&ihdr, static_cast<unsigned long>(width));
  PutBig32(&ihdr, static_cast<unsigned long>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  // Rows deflated one at a time, so that a huge blank picture never sits in memory.
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  std::string idat;
  std::string row(1 + static_cast<size_t>(width) * 3, '\0');
  unsigned char out[65536];
  for (int y = 0; y < height; ++y) {
    if (!blank)
      for (int x = 0; x < width * 3; ++x) row[1 + static_cast<size_t>(x)] = static_cast<char>((x * 5 + y * 3) & 0xFF);
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, flush);
      idat.append(reinterpret_cast<char*>(out), sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(&png, "IHDR", ihdr);
  PutChunk(&png, "IDAT", idat);
  PutChunk(&png, "IEND", "");
  return png;
}

std::string WithDeclaredSize(const std::string& jpeg, int width, int height) {
  std::string out = jpeg;
  // The first start-of-frame marker (baseline, extended or progressive); then length (2),
  // precision (1), height (2), width (2).
  for (size_t i = 2; i + 9 < out.size(); ++i) {
    const auto marker = static_cast<unsigned char>(out[i + 1]);
    if (static_cast<unsigned char>(out[i]) == 0xFF && (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)) {
      out[i + 5] = static_cast<char>(height >> 8);
      out[i + 6] = static_cast<char>(height & 0xFF);
      out[i + 7] = static_cast<char>(width >> 8);
      out[i + 8] = static_cast<char>(width & 0xFF);
      break;
    }
  }
  return out;
}

bool HaveJpegTools() {
  return std::system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") == 0;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  dir_ = (std::filesystem::temp_directory_path() /
          ("camfetch_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
             .string();
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(Path(name), std::ios::binary) << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string MakeJpeg(int width, int height, int seed) {
  TempDir dir;
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ppm += static_cast<char>((x * 255 / std::max(1, width - 1) + seed * 40) & 0xFF);
      ppm += static_cast<char>((y * 255 / std::max(1, height - 1)) & 0xFF);
      ppm += static_cast<char>((x * 5 + y * 3 + seed * 17) & 0xFF);
    }
  }
  dir.Write("in.ppm", ppm);
  const std::string cmd = "cjpeg -outfile " + dir.Path("out.jpg") + " " + dir.Path("in.ppm");
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cjpeg failed");
  return dir.Read("out.jpg");
}

std::string ReferenceRows(const std::string& jpeg, int* width, int* height) {
  TempDir dir;
  dir.Write("in.jpg", jpeg);
  const std::string cmd = "djpeg -ppm -outfile " + dir.Path("out.ppm") + " " + dir.Path("in.jpg");
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("djpeg failed");
  const std::string ppm = dir.Read("out.ppm");
  size_t pos = 2;
  int fields[3];
  for (int& f : fields) {
    while (std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    size_t end = pos;
    while (std::isdigit(static_cast<unsigned char>(ppm[end]))) ++end;
    f = std::stoi(ppm.substr(pos, end - pos));
    pos = end;
  }
  ++pos;
  *width = fields[0];
  *height = fields[1];
  const size_t pitch = (static_cast<size_t>(*width) * 3 + 3) & ~size_t{3};
  std::string rows(pitch * *height, '\0');
  for (int y = 0; y < *height; ++y) {
    for (int x = 0; x < *width; ++x) {
      const size_t in = pos + (static_cast<size_t>(y) * *width + x) * 3;
      const size_t out = pitch * y + 3 * x;
      rows[out] = ppm[in + 2];
      rows[out + 1] = ppm[in + 1];
      rows[out + 2] = ppm[in];
    }
  }
  return rows;
}

GdiplusSession::GdiplusSession() {
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token_, &input, nullptr);
}

GdiplusSession::~GdiplusSession() {
  Gdiplus::GdiplusShutdown(token_);
}

}  // namespace qj_test
