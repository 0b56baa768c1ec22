/*
 * Parses the arguments into Options: flags with their numbers, --set settings, and chains of
 * elements separated by lone "+" arguments. Each element is either a new filter, which may declare
 * a label, or a reference to a label that an earlier argument declared. Labels are recorded in
 * order so references are checked as they are read, while settings are checked against all labels
 * at the end. Any error returns nullopt and fills the ParseError, whose show_usage asks for the
 * usage text to follow the message.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace graphrun {

const char* const kUsage =
    "usage: graphrun [options] CHAIN [+ CHAIN]...\n"
    "       graphrun --list\n"
    "\n"
    "Builds chains of filters, connects each element's output to the next one's input, runs the\n"
    "graph and reports what went through it.\n"
    "\n"
    "  CHAIN             ELEMENT ELEMENT...; a lone + starts the next chain\n"
    "  ELEMENT           FILTER[=FILE][#LABEL]  a new filter\n"
    "                    #LABEL[.PIN]           a filter labelled earlier; .PIN picks its pin by name\n"
    "  FILTER            a registered filter's name (as --list shows it) or its CLSID in braces\n"
    "  =FILE             a file for the filter: what a source reads (IFileSourceFilter) or\n"
    "                    where a sink writes (IFileSinkFilter)\n"
    "  #LABEL            a name for the filter (a letter, then letters, digits, _ or -)\n"
    "\n"
    "Within a chain each filter's first free output pin is connected to the next one's first free\n"
    "input pin, unless .PIN names one.\n"
    "\n"
    "options:\n"
    "  --list            list the registered filters by category and exit\n"
    "  --duration SEC    stop after SEC seconds (default: run until the graph completes)\n"
    "  --timeout SEC     fail when the graph has not completed after SEC seconds (default 60)\n"
    "  --direct          connect pins directly, without intelligent connect\n"
    "  --no-clock        run without a reference clock, as fast as the filters go\n"
    "  --progress SEC    seconds between progress lines (default 1)\n"
    "  --quiet           no progress lines\n"
    "  --set LABEL.NAME=VALUE\n"
    "                    set a setting of the filter labelled LABEL, after the filters are\n"
    "                    made and before they are connected (--help lists the settings)\n"
    "  --help            this text\n"
    "\n"
    "exit status: 0 ended as asked, 1 an error, 2 a bad command line (README.md: which is which)\n";

namespace {

// Accepts only a whole number string above 0 and at most 1e6: "1.5" passes, "2s", "0" and "-1" do
// not, and NaN fails `value > 0`.
bool parse_seconds(const std::string& text, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value > 0) || value > 1e6) return false;
  *out = value;
  return true;
}

// "map-2" passes; "2map" and "" do not.
bool is_label(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// "#LABEL[.PIN]". The label ends at the first dot: pin names may hold dots, labels do not.
bool parse_reference(const std::string& a, Element* e) {
  // "#mix.out.1" gives label "mix" and pin "out.1"; "#mix." fails for its empty pin and "#" for
  // its empty label.
  const std::string body = a.substr(1);
  const size_t dot = body.find('.');
  e->reference = true;
  e->label = body.substr(0, dot);
  if (dot != std::string::npos) {
    e->pin = body.substr(dot + 1);
    if (e->pin.empty()) return false;
  }
  return is_label(e->label);
}

// "FILTER[=FILE][#LABEL]". Only a last "#" followed by a label is one, so that file names and
// URLs with a "#" in them read as before; a trailing lone "#" is dropped, and keeps a file name
// that ends in "#word" whole.
bool parse_new_filter(const std::string& a, Element* e) {
  std::string rest = a;
  // "Src=a.avi#src" gives label "src" and file "a.avi"; "Src=clip#2" keeps "#2" in the file, since
  // "2" is no label; "Src=clip#" drops the "#".
  const size_t hash = rest.rfind('#');
  if (hash != std::string::npos) {
    const std::string after = rest.substr(hash + 1);
    if (after.empty()) {
      rest.resize(hash);
    } else if (is_label(after)) {
      e->label = after;
      rest.resize(hash);
    }
  }
  // The first "=" splits name from file, so a filter name cannot hold "=" but a file can; "Src="
  // fails for its empty file.
  const size_t eq = rest.find('=');
  e->name = rest.substr(0, eq);
  if (eq != std::string::npos) e->file = rest.substr(eq + 1);
  return !e->name.empty() && (eq == std::string::npos || !e->file.empty());
}

// "LABEL.NAME=VALUE". The value may hold anything, dots and "=" too.
bool parse_setting(const std::string& a, Setting* s) {
  const size_t eq = a.find('=');
  const size_t dot = a.find('.');
  // The first dot must come before the first "=": "map.channels=2" gives label "map", name
  // "channels" and value "2", "a=b.c" fails, and in "a.b.c=1" the name is "b.c".
  if (eq == std::string::npos || dot == std::string::npos || dot > eq) return false;
  s->label = a.substr(0, dot);
  s->name = a.substr(dot + 1, eq - dot - 1);
  s->value = a.substr(eq + 1);
  return is_label(s->label) && !s->name.empty() && !s->value.empty();
}

std::string label_list(const std::vector<std::string>& labels) {
  if (labels.empty()) return "no filter has a label yet";
  std::string text = "labels so far:";
  for (const auto& l : labels) text += " #" + l;
  return text;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, ParseError* error) {
  Options o;
  Chain chain;
  std::vector<std::string> labels;
  bool any_element = false;
  // Errors show the usage by default; label mistakes pass false and print only the error line.
  auto fail = [&](std::string message, bool usage = true) {
    *error = {std::move(message), usage};
    return std::nullopt;
  };
  auto close_chain = [&]() -> bool {
    // A chain of fewer than two elements is refused; clear leaves the moved-from vector empty for
    // the next chain.
    if (chain.size() < 2) return false;
    o.chains.push_back(std::move(chain));
    chain.clear();
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's seconds and advances i only when it parses.
    auto seconds = [&](double* out) {
      if (i + 1 >= args.size() || !parse_seconds(args[i + 1], out)) return false;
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
    } else if (a == "--duration" || a == "--timeout" || a == "--progress") {
      double* target = a == "--duration" ? &o.duration : a == "--timeout" ? &o.timeout : &o.progress;
      if (!seconds(target)) return fail(a + " needs a number of seconds above 0");
    } else if (a == "--set") {
      Setting setting;
      if (i + 1 >= args.size() || !parse_setting(args[i + 1], &setting))
        return fail("--set needs LABEL.NAME=VALUE, as in --set map.channels=2");
      o.settings.push_back(std::move(setting));
      ++i;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return fail("unknown option " + a);
    } else if (a == "+") {
      if (!close_chain())
        return fail("each chain needs at least two elements (before \"+\" at argument " +
                    std::to_string(i + 1) + ")");
    } else {
      Element e;
      e.text = a;
      any_element = true;
      // An empty argument reaches parse_new_filter, since a[0] of an empty string is '\0', and is
      // refused there.
      if (a[0] == '#') {
        if (!parse_reference(a, &e)) return fail("bad filter reference \"" + a + "\" (#LABEL or #LABEL.PIN)");
        // A reference must name a label given by an earlier argument, in this chain or an earlier
        // one.
        if (std::find(labels.begin(), labels.end(), e.label) == labels.end())
          return fail("no filter is labelled #" + e.label + " before \"" + a + "\"; " + label_list(labels),
                      false);
      } else {
        if (!parse_new_filter(a, &e)) return fail("bad filter argument \"" + a + "\"");
        if (!e.label.empty()) {
          if (std::find(labels.begin(), labels.end(), e.label) != labels.end())
            return fail("the label #" + e.label + " is given twice (\"" + a + "\")", false);
          labels.push_back(e.label);
        }
      }
      chain.push_back(std::move(e));
    }
  }
  // --list and --help skip the chain and label checks, so either works alone.
  if (o.list || o.help) return o;
  // Labels may be given after the settings that name them.
  for (const Setting& s : o.settings)
    if (std::find(labels.begin(), labels.end(), s.label) == labels.end())
      return fail("no filter is labelled #" + s.label + " for \"--set " + s.label + "." + s.name + "=" +
                      s.value + "\"; " + label_list(labels),
                  false);
  // With no chain closed yet, a single element or none gets this message.
  if (!any_element || (o.chains.empty() && chain.size() < 2)) return fail("name at least two filters");
  // Closes the last chain: a trailing "+" leaves it empty, and "a b + c" reports that the last one
  // has 1.
  if (!close_chain())
    return fail("each chain needs at least two elements (the last one has " + std::to_string(chain.size()) +
                ")");
  return o;
}

}  // namespace graphrun
