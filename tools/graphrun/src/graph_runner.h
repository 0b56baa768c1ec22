// Builds, runs and reports a graph of one or more chains of filters. Every failure ends in one
// line on stderr, "graphrun: error: ...", naming the filter, the pin and the HRESULT.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <dshow.h>

#include "dshow_runtime/platform_filters.h"

#include "counting_pin.h"
#include "filter_catalog.h"
#include "options.h"

namespace graphrun {

// "VFW_E_CANNOT_CONNECT (0x80040217)".
std::string describe(HRESULT hr);

class GraphRunner {
 public:
  GraphRunner(const Options& options, FILE* out, FILE* err);

  // The process's exit status: 0 when the graph ran, 1 when it could not be built or run, 2 when
  // a pin named on the command line is not there.
  int run();

 private:
  struct Node {
    std::string name;
    std::string file;
    std::string label;
    com::ComPtr<IBaseFilter> filter;
  };
  struct PinCount {
    std::string label;
    com::ComPtr<IPinSampleStats> stats;
    LONGLONG last = 0;
  };
  // The end of one connection: a filter and, when the command line named one, its pin.
  struct End {
    Node* node = nullptr;
    const Element* element = nullptr;
    bool alone = false;  // its only connection in the chain: first or last element
  };

  bool build();
  // The --set settings, in order; a failure is a mistake on the command line (status 2).
  bool apply_settings();
  bool connect_chains();
  bool connect(const End& from, const End& to);
  // The pin an element names, or the first free one of `dir`; null after reporting why. `other`
  // names the far end for messages.
  com::ComPtr<IPin> pick_pin(const End& end, PIN_DIRECTION dir, const std::string& other);
  bool start();
  // 0: ended as asked (completed, the duration, the user closed a window); 1: an error or a
  // time-out, already reported.
  int wait();
  // Reports that the X display went away; 1.
  int display_lost(double elapsed);
  void progress(double elapsed, const char* state);
  void summary(double elapsed, const char* how);
  void collect_counters();
  int fail(const std::string& message, int status = 1);

  const Options& options_;
  FILE* out_;
  FILE* err_;
  FilterCatalog catalog_;
  com::ComPtr<IFilterGraph2> graph_;
  com::ComPtr<IMediaControl> control_;
  com::ComPtr<IMediaEventEx> events_;
  std::vector<Node> nodes_;
  // For each chain, the node of each element.
  std::vector<std::vector<Node*>> chain_nodes_;
  // Stand-ins that count for consuming pins without counts of their own, by the real pin.
  std::map<IPin*, com::ComPtr<CountingPin>> counting_;
  std::vector<PinCount> counters_;
  int status_ = 0;
};

}  // namespace graphrun
