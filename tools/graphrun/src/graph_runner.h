// Builds, runs and reports one chain of filters. Every failure ends in one line on stderr,
// "graphrun: error: ...", naming the filter, the pin and the HRESULT.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <dshow.h>

#include "dshow_runtime/platform_filters.h"

#include "filter_catalog.h"
#include "options.h"

namespace graphrun {

// "VFW_E_CANNOT_CONNECT (0x80040217)".
std::string describe(HRESULT hr);

class GraphRunner {
 public:
  GraphRunner(const Options& options, FILE* out, FILE* err);

  // The process's exit status: 0 when the graph ran, 1 when it could not be built or run.
  int run();

 private:
  struct Node {
    std::string name;
    std::string file;
    com::ComPtr<IBaseFilter> filter;
  };
  struct PinCount {
    std::string label;
    com::ComPtr<IPinSampleStats> stats;
    LONGLONG last = 0;
  };

  bool build();
  bool connect_chain();
  bool start();
  // 0: ended as asked; 1: an error or a time-out, already reported.
  int wait();
  void progress(double elapsed, const char* state);
  void summary(double elapsed, const char* how);
  void collect_counters();
  int fail(const std::string& message);

  const Options& options_;
  FILE* out_;
  FILE* err_;
  FilterCatalog catalog_;
  com::ComPtr<IFilterGraph2> graph_;
  com::ComPtr<IMediaControl> control_;
  com::ComPtr<IMediaEventEx> events_;
  std::vector<Node> nodes_;
  std::vector<PinCount> counters_;
  bool failed_ = false;
};

}  // namespace graphrun
