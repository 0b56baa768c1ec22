// Writing one uncompressed video frame (RGB24, RGB32 or ARGB32 as a DIB) as a PNG picture.
#pragma once

#include <string>

#include <dshow.h>

namespace dshow::runtime {

// True when frames of this type can be written as pictures.
bool frame_is_picture(const AM_MEDIA_TYPE& mt);
// S_OK, E_INVALIDARG when the buffer is smaller than the frame, or the failure to write the file.
HRESULT write_png_frame(const std::string& path, const AM_MEDIA_TYPE& mt, const BYTE* data, LONG length);

}  // namespace dshow::runtime
