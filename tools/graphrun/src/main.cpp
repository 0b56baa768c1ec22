// graphrun: builds chains of DirectShow filters, runs it and reports what went through it.
#include <cstdio>
#include <string>
#include <vector>

#include "filter_catalog.h"
#include "filter_settings.h"
#include "graph_runner.h"
#include "options.h"

namespace {

// Prints each category, with its CLSID unless that is GUID_NULL, and under it each filter's name
// padded to 40 columns and its CLSID; it always returns 0.
int list_filters() {
  graphrun::FilterCatalog catalog;
  for (const graphrun::Category& c : catalog.categories()) {
    if (c.clsid == GUID_NULL)
      std::printf("%s\n", c.name.c_str());
    else
      std::printf("%s %s\n", c.name.c_str(), graphrun::guid_string(c.clsid).c_str());
    for (const graphrun::CatalogEntry& f : c.filters)
      std::printf("  %-40s %s\n", f.name.c_str(), graphrun::guid_string(f.clsid).c_str());
  }
  return 0;
}

}  // namespace

// A bad command line exits with 2, and --help prints the usage and the settings table; both happen
// before COM is initialized.
int main(int argc, char** argv) {
  // Progress is read as it comes, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  graphrun::ParseError error;
  const auto options = graphrun::parse_options(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    if (error.show_usage)
      std::fprintf(stderr, "graphrun: %s\n\n%s", error.message.c_str(), graphrun::kUsage);
    else
      std::fprintf(stderr, "graphrun: error: %s\n", error.message.c_str());
    return 2;
  }
  if (options->help) {
    std::printf("%s\nsettings (--set LABEL.NAME=VALUE), for the filters that have them:\n%s",
                graphrun::kUsage, graphrun::settings_help().c_str());
    return 0;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The GraphRunner is a temporary, destroyed at the end of this statement, so its COM references
  // are released before CoUninitialize.
  int status = options->list ? list_filters() : graphrun::GraphRunner(*options, stdout, stderr).run();
  CoUninitialize();
  return status;
}
