// The graph tool's command line: options, then one or more chains of elements separated by "+".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace graphrun {

// One element of a chain: a new filter (FILTER[=FILE][#LABEL]) or a filter named earlier
// (#LABEL[.PIN]).
struct Element {
  bool reference = false;  // #LABEL[.PIN]
  std::string name;        // new filter: a registered name, or a CLSID in braces
  std::string file;        // new filter: for IFileSourceFilter::Load or IFileSinkFilter::SetFileName
  std::string label;       // new filter: its label, empty for none; reference: the label it names
  std::string pin;         // reference: the pin asked for by name, empty for the first free one
  std::string text;        // the argument as given, for messages
};

using Chain = std::vector<Element>;

// One "--set LABEL.NAME=VALUE": a setting of the filter labelled LABEL.
struct Setting {
  std::string label;
  std::string name;
  std::string value;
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
  std::vector<Chain> chains;
  std::vector<Setting> settings;  // in the order given
};

struct ParseError {
  std::string message;
  // A slip in the grammar is shown with the usage text; a label that names nothing is one line
  // naming the labels there are.
  bool show_usage = true;
};

extern const char* const kUsage;

// Null with `error` set when the command line is not understood.
std::optional<Options> parse_options(const std::vector<std::string>& args, ParseError* error);

}  // namespace graphrun
