/*
 * Locates the ITU vector folder and reads a vector file as little-endian 16-bit words.
 */
#include "itu_vectors.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace codec_test {

std::string ItuStlDir() {
  // The environment variable overrides the folder compiled in through the ITU_STL_DIR macro.
  if (const char* dir = std::getenv("ITU_STL_DIR")) return dir;
  return ITU_STL_DIR;
}

std::vector<std::uint16_t> ReadWords(const std::string& relative_path) {
  std::ifstream in(ItuStlDir() + "/" + relative_path, std::ios::binary);
  // A missing or unreadable file yields no bytes and so an empty result.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd trailing byte is dropped by the integer division.
  std::vector<std::uint16_t> words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return words;
}

}  // namespace codec_test
