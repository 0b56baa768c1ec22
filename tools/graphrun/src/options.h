// The graph tool's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace graphrun {

struct FilterArgument {
  std::string name;  // a registered name, or a CLSID in braces
  std::string file;  // for IFileSourceFilter::Load or IFileSinkFilter::SetFileName; empty: none
};

struct Options {
  bool list = false;
  bool help = false;
  bool direct = false;    // ConnectDirect only, no intelligent connect
  bool no_clock = false;  // run without a reference clock, as fast as the filters go
  bool quiet = false;     // no progress lines
  double duration = 0;    // > 0: stop after this many seconds
  double timeout = 60;    // longest wait for completion when no duration is given
  double progress = 1;    // seconds between progress lines
  std::vector<FilterArgument> filters;
};

extern const char* const kUsage;

// Null with `error` set when the command line is not understood.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error);

}  // namespace graphrun
