// The picture a camera source shows while no sink writes: a file (JPEG, PNG, BMP) turned into a
// YUY2 frame of the output size.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace mirrorcam {

// width x height YUY2 with its rows in reverse order, as the source's frame buffers hold frames,
// so that it comes out upright. A picture of another size (or with transparency) is scaled
// bicubically over black. Empty when the file cannot be loaded (GDI+ must be started).
std::vector<BYTE> MakeBackgroundFrame(const std::u16string& path, int width, int height);

}  // namespace mirrorcam
