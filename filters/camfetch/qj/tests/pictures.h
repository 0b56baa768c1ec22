// Test pictures: JPEG files made by cjpeg and their reference pixels decoded by djpeg.
#pragma once

#include <string>

#include <gdiplus.h>

namespace qj_test {

bool HaveJpegTools();

// A width x height JPEG of a pattern that varies along both axes; `seed` varies the pattern.
std::string MakeJpeg(int width, int height, int seed = 0);

// The same JPEG with its frame header claiming another size: the data then ends long before the
// last row, as in a decompression bomb (a few hundred bytes standing for a huge picture).
std::string WithDeclaredSize(const std::string& jpeg, int width, int height);

// An 8-bit RGB PNG of a pattern, or `blank`: all zeros, which deflate to almost nothing (a
// picture bomb when it is large).
std::string MakePng(int width, int height, bool blank = false);

// The picture as djpeg decodes it, as B, G, R rows padded to four bytes, top-down.
std::string ReferenceRows(const std::string& jpeg, int* width, int* height);

// GDI+ started for the lifetime of the object.
class GdiplusSession {
 public:
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

 private:
  ULONG_PTR token_ = 0;
};

// A folder of its own under the temporary directory, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string dir_;
};

}  // namespace qj_test
