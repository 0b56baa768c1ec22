// Reads the ITU-T tool library's raw test vectors: one little-endian 16-bit word per value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

// The vector folder, from ITU_STL_DIR in the environment or the build's default.
std::string ItuStlDir();
// Empty when the file cannot be read.
std::vector<std::uint16_t> ReadWords(const std::string& relative_path);

}  // namespace codec_test
