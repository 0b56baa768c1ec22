// gpufxrun's command line: sizes, frame count, the effect chain, the input and output files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gpufx/directx_filters.h"

namespace gpufxrun {

struct Options {
  bool help = false;
  uint32_t in_w = 0, in_h = 0;
  uint32_t out_w = 0, out_h = 0;   // the input size unless --out-size gives another
  std::optional<uint64_t> frames;  // at most this many frames
  std::vector<filter_description> chain;
  std::string input, output;  // "-" for standard input or output
};

// The options of `args` (the program name left out); nothing with `error` set on a bad command line.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// The usage text, with every effect and its parameters.
std::string usage();

}  // namespace gpufxrun
