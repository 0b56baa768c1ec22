#include "options.h"

#include <cstdlib>

namespace graphrun {

const char* const kUsage =
    "usage: graphrun [options] FILTER[=FILE] FILTER[=FILE]...\n"
    "       graphrun --list\n"
    "\n"
    "Builds a chain of filters, connects each one's first free output pin to the next one's\n"
    "first free input pin, runs the graph and reports what went through it.\n"
    "\n"
    "  FILTER            a registered filter's name (as --list shows it) or its CLSID in braces\n"
    "  =FILE             a file for the filter: what a source reads (IFileSourceFilter) or\n"
    "                    where a sink writes (IFileSinkFilter)\n"
    "\n"
    "options:\n"
    "  --list            list the registered filters by category and exit\n"
    "  --duration SEC    stop after SEC seconds (default: run until the graph completes)\n"
    "  --timeout SEC     fail when the graph has not completed after SEC seconds (default 60)\n"
    "  --direct          connect pins directly, without intelligent connect\n"
    "  --no-clock        run without a reference clock, as fast as the filters go\n"
    "  --progress SEC    seconds between progress lines (default 1)\n"
    "  --quiet           no progress lines\n"
    "  --help            this text\n"
    "\n"
    "exit status: 0 success, 1 the graph could not be built or run, 2 a bad command line\n";

namespace {

bool parse_seconds(const std::string& text, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value > 0) || value > 1e6) return false;
  *out = value;
  return true;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto seconds = [&](double* out) {
      if (i + 1 >= args.size() || !parse_seconds(args[i + 1], out)) {
        *error = a + " needs a number of seconds above 0";
        return false;
      }
      ++i;
      return true;
    };
    if (a == "--list") {
      o.list = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--direct") {
      o.direct = true;
    } else if (a == "--no-clock") {
      o.no_clock = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--duration") {
      if (!seconds(&o.duration)) return std::nullopt;
    } else if (a == "--timeout") {
      if (!seconds(&o.timeout)) return std::nullopt;
    } else if (a == "--progress") {
      if (!seconds(&o.progress)) return std::nullopt;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      *error = "unknown option " + a;
      return std::nullopt;
    } else {
      FilterArgument argument;
      const size_t eq = a.find('=');
      argument.name = a.substr(0, eq);
      if (eq != std::string::npos) argument.file = a.substr(eq + 1);
      if (argument.name.empty() || (eq != std::string::npos && argument.file.empty())) {
        *error = "bad filter argument \"" + a + "\"";
        return std::nullopt;
      }
      o.filters.push_back(std::move(argument));
    }
  }
  if (!o.list && !o.help && o.filters.size() < 2) {
    *error = "name at least two filters";
    return std::nullopt;
  }
  return o;
}

}  // namespace graphrun
