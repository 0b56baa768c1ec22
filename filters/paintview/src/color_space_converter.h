// Turns one input frame (YV12, I420/IYUV, NV12, YUY2 or RGB24) into B, G, R, A pixels of the same
// size for drawing. YUV is BT.601 studio range in 16.16 fixed point through lookup tables. RGB24
// rows are DIB rows: padded to a multiple of four bytes.
#pragma once

#include <cstdint>
#include <vector>

#include <streams.h>

namespace paintview {

class CColorSpaceConverter {
 public:
  CColorSpaceConverter(int height, int width, const GUID& subtype);

  CColorSpaceConverter(const CColorSpaceConverter&) = delete;
  CColorSpaceConverter& operator=(const CColorSpaceConverter&) = delete;

  // Converts the frame and returns the output buffer (width x height x 4 bytes). An unknown
  // subtype leaves the previous content. Null input converts nothing.
  BYTE* ConvertFrame(const BYTE* data);

  // Bytes one input frame of this subtype and size occupies; 0 for an unknown subtype. Odd
  // sizes round the chroma planes up, as a YUY2 row rounds up to whole pairs.
  size_t InputFrameSize() const;
  // Bytes from one RGB24 row to the next: width x 3 rounded up to whole DWORDs.
  size_t Rgb24Stride() const;

 private:
  void ConvertPlanar420(const BYTE* y, const BYTE* u, const BYTE* v, int chroma_step);
  void ConvertYuy2(const BYTE* data);

  GUID subtype_;
  int width_;
  int height_;
  int chroma_width_;
  int chroma_height_;
  std::vector<BYTE> output_;
};

}  // namespace paintview
