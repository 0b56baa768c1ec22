/*
 * Turns parsed Options into a running DirectShow graph and reports on it. run drives a fixed order
 * (build, apply_settings, connect_chains, start, wait) and stops at the first step that returns
 * false. Every failure goes through fail, which prints one error line and records the exit status
 * in status_. build fills nodes_ and chain_nodes_, which connect_chains walks pair by pair,
 * picking pins and wrapping consuming pins that lack counts in CountingPin. start gathers every
 * counted pin into counters_ just before Run, and wait polls events and the clock, printing
 * progress lines and a closing summary from those counters.
 */
#include "graph_runner.h"

#include <chrono>
#include <cinttypes>
#include <memory>

#include <win32/x11_connection.h>

#include "dshow_runtime/platform_filters.h"
#include "filter_settings.h"

namespace graphrun {
namespace {

using Clock = std::chrono::steady_clock;

// Win32 errors that reach the tool through HRESULT_FROM_WIN32.
const char* win32_name(HRESULT hr) {
  // Only failure HRESULTs of the Win32 facility are named: the high word must be 0x8007 and the
  // low word is the Win32 code, so 0x80070005 maps to ERROR_ACCESS_DENIED while 0x80040217 gives
  // null.
  if ((static_cast<ULONG>(hr) & 0xFFFF0000u) != 0x80070000u) return nullptr;
  switch (static_cast<ULONG>(hr) & 0xFFFF) {
    case 2:
      return "ERROR_FILE_NOT_FOUND";
    case 3:
      return "ERROR_PATH_NOT_FOUND";
    case 5:
      return "ERROR_ACCESS_DENIED";
    case 30:
      return "ERROR_READ_FAULT";
    case 112:
      return "ERROR_DISK_FULL";
    case 223:
      return "ERROR_FILE_TOO_LARGE";
    default:
      return nullptr;
  }
}

// The pin's name, or "?" when it cannot be queried.
std::string pin_name(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return "?";
  // QueryPinInfo hands back a reference to the owning filter; releasing it here keeps that
  // filter's count balanced.
  if (info.pFilter) info.pFilter->Release();
  return win32::to_utf8(info.achName);
}

// The first pin of `dir` that is not connected yet.
com::ComPtr<IPin> free_pin(IBaseFilter* filter, PIN_DIRECTION dir) {
  com::ComPtr<IEnumPins> e;
  // An enumeration that cannot be made yields null, which callers report as no free pin.
  if (FAILED(filter->EnumPins(e.GetAddressOf())) || !e) return nullptr;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    com::ComPtr<IPin> pin;
    // Attach takes over the reference Next returned, so each pin is released when the loop moves
    // on, except the one returned.
    pin.Attach(p);
    PIN_DIRECTION d;
    com::ComPtr<IPin> peer;
    // Only a pin whose ConnectedTo reports VFW_E_NOT_CONNECTED counts as free; for a connected
    // pin, `peer` releases the peer reference it was handed.
    if (SUCCEEDED(p->QueryDirection(&d)) && d == dir &&
        p->ConnectedTo(peer.GetAddressOf()) == VFW_E_NOT_CONNECTED)
      return pin;
  }
  return nullptr;
}

// Every pin of the filter in enumeration order, each owning its reference; empty when the pins
// cannot be enumerated.
std::vector<com::ComPtr<IPin>> all_pins(IBaseFilter* filter) {
  std::vector<com::ComPtr<IPin>> pins;
  com::ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.GetAddressOf())) || !e) return pins;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    com::ComPtr<IPin> pin;
    pin.Attach(p);
    pins.push_back(std::move(pin));
  }
  return pins;
}

// A filter that takes samples in and passes nothing on: a renderer or a sink.
bool consumes(IBaseFilter* filter) {
  com::ComPtr<IAMFilterMiscFlags> flags;
  if (SUCCEEDED(
          filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(flags.GetAddressOf()))) &&
      flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER))
    return true;
  // Without the renderer flag, one output pin is enough to rule the filter out; a filter with only
  // input pins, or none at all, counts as consuming.
  for (const auto& pin : all_pins(filter)) {
    PIN_DIRECTION d{};
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_OUTPUT) return false;
  }
  return true;
}

// An element with no pin name; pick_pin passes it to fall back to the first free pin.
const Element kNoPin{};

// Any state other than stopped or paused, including State_Running, reads as "running".
const char* state_name(OAFilterState s) {
  switch (s) {
    case State_Stopped:
      return "stopped";
    case State_Paused:
      return "paused";
    default:
      return "running";
  }
}

// Names only the two abort events that wait reports; null for any other code.
const char* event_name(LONG code) {
  switch (code) {
    case EC_ERRORABORT:
      return "EC_ERRORABORT";
    case EC_STREAM_ERROR_STOPPED:
      return "EC_STREAM_ERROR_STOPPED";
    default:
      return nullptr;
  }
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

// Tries the DirectShow name first, then the Win32 one, and always appends the hex value; when
// neither knows the code, the result is the hex digits alone.
std::string describe(HRESULT hr) {
  const char* name = dshow::hresult_name(hr);
  if (!name) name = win32_name(hr);
  char hex[16];
  // "0x" and eight digits plus the terminator fit the 16-byte buffer; the cast prints a negative
  // HRESULT as its unsigned bit pattern.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  return name ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

GraphRunner::GraphRunner(const Options& options, FILE* out, FILE* err)
    : options_(options), out_(out), err_(err) {}

// Records `status` for run to return, then writes the line; it returns `status` so callers can end
// with `return fail(...)`.
int GraphRunner::fail(const std::string& message, int status) {
  status_ = status;
  std::fflush(out_);  // so that the error line comes last, after what was already said
  std::fprintf(err_, "graphrun: error: %s\n", message.c_str());
  return status;
}

int GraphRunner::run() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                reinterpret_cast<void**>(graph_.GetAddressOf()));
  if (FAILED(hr)) return fail("cannot create the filter graph manager: " + describe(hr));
  graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control_.GetAddressOf()));
  graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events_.GetAddressOf()));
  int status = 1;
  // The && chain stops at the first step that fails; only wait yields a status of its own, and a
  // failing step has already recorded its status through fail.
  if (build() && apply_settings() && connect_chains() && start()) status = wait();
  // Stop is called on every path once the graph exists, including after a failed build or
  // connection.
  if (control_) control_->Stop();
  // A status recorded by fail takes precedence; otherwise wait's result is the exit status.
  return status_ != 0 ? status_ : status;
}

bool GraphRunner::build() {
  // Counting the new filters lets nodes_ be reserved once: members and chain_nodes_ keep pointers
  // to its elements, which a reallocation would leave dangling.
  size_t count = 0;
  for (const Chain& chain : options_.chains)
    for (const Element& e : chain) count += !e.reference;
  nodes_.reserve(count);  // chains point into it
  for (const Chain& chain : options_.chains) {
    std::vector<Node*> members;
    for (const Element& element : chain) {
      // A reference reuses the node made for its label instead of creating a filter; labels are
      // unique and non-empty, so at most one node matches and unlabelled nodes never do.
      if (element.reference) {
        // The command line made sure the label was given earlier.
        for (Node& n : nodes_)
          if (n.label == element.label) members.push_back(&n);
        continue;
      }
      Node node;
      node.file = element.file;
      node.label = element.label;
      HRESULT hr = catalog_.create(element.name, std::addressof(node.filter), &node.name);
      // An unregistered name gets the --list hint; an unregistered CLSID in braces falls through
      // to the general message below. element.name is never empty here, since parse_new_filter
      // refuses an empty name.
      if (hr == REGDB_E_CLASSNOTREG && element.name[0] != '{') {
        fail("no filter called \"" + element.name +
             "\" is registered (graphrun --list shows them): " + describe(hr));
        return false;
      }
      if (FAILED(hr) || !node.filter) {
        // A create call that succeeds but leaves no filter is reported as E_NOINTERFACE.
        fail("cannot create filter \"" + element.name + "\": " + describe(FAILED(hr) ? hr : E_NOINTERFACE));
        return false;
      }
      // Names must be unique in a graph; the graph makes them so.
      hr = graph_->AddFilter(node.filter.Get(), win32::to_utf16(node.name).c_str());
      if (FAILED(hr)) {
        fail("cannot add filter \"" + node.name + "\" to the graph: " + describe(hr));
        return false;
      }
      // The name the graph gave it ("... 0001" for a second of a kind), as the counts show it.
      FILTER_INFO info{};
      // QueryFilterInfo also returns a reference to the graph, released at once; an empty name
      // leaves the catalog's name in place.
      if (SUCCEEDED(node.filter->QueryFilterInfo(&info))) {
        if (info.pGraph) info.pGraph->Release();
        if (info.achName[0]) node.name = win32::to_utf8(info.achName);
      }
      // The file goes to the source interface when the filter has one, even if it is a sink as
      // well; a filter with neither is an error.
      if (!node.file.empty()) {
        const std::u16string file = win32::to_utf16(node.file);
        com::ComPtr<IFileSourceFilter> source;
        com::ComPtr<IFileSinkFilter> sink;
        node.filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(source.GetAddressOf()));
        node.filter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(sink.GetAddressOf()));
        if (source) {
          hr = source->Load(file.c_str(), nullptr);
          if (FAILED(hr)) {
            fail("filter \"" + node.name + "\" cannot read \"" + node.file + "\": " + describe(hr));
            return false;
          }
        } else if (sink) {
          hr = sink->SetFileName(file.c_str(), nullptr);
          if (FAILED(hr)) {
            fail("filter \"" + node.name + "\" cannot write \"" + node.file + "\": " + describe(hr));
            return false;
          }
        } else {
          fail("filter \"" + node.name +
               "\" takes no file (it has neither IFileSourceFilter nor IFileSinkFilter): " +
               describe(E_NOINTERFACE));
          return false;
        }
      }
      // With the vector reserved, this never reallocates, so &nodes_.back() stays valid for later
      // chains and references.
      nodes_.push_back(std::move(node));
      members.push_back(&nodes_.back());
    }
    chain_nodes_.push_back(std::move(members));
  }
  return true;
}

bool GraphRunner::apply_settings() {
  // The first refusal stops the run, and later settings are not tried.
  for (const Setting& s : options_.settings) {
    // The command line made sure the label was given.
    for (const Node& n : nodes_) {
      if (n.label != s.label) continue;
      const std::string error =
          apply_setting(n.filter.Get(), "filter \"" + n.name + "\" (#" + n.label + ")", s.name, s.value);
      if (!error.empty()) {
        fail(error, 2);
        return false;
      }
    }
  }
  return true;
}

bool GraphRunner::connect_chains() {
  // chain_nodes_[c] lines up element for element with options_.chains[c], so members[i] is the
  // node of chain[i].
  for (size_t c = 0; c < options_.chains.size(); ++c) {
    const Chain& chain = options_.chains[c];
    const auto& members = chain_nodes_[c];
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      // Only the first element is `alone` as a source and only the last as a target: in a chain of
      // three, pairs (0,1) and (1,2) give from.alone true then false, and to.alone false then
      // true.
      End from{members[i], &chain[i], i == 0};
      End to{members[i + 1], &chain[i + 1], i + 2 == chain.size()};
      if (!connect(from, to)) return false;
    }
  }
  return true;
}

com::ComPtr<IPin> GraphRunner::pick_pin(const End& end, PIN_DIRECTION dir, const std::string& other) {
  // Indexed by PIN_DIRECTION, where PINDIR_INPUT is 0 and PINDIR_OUTPUT is 1.
  const char* const kDir[] = {"input", "output"};
  IBaseFilter* filter = end.node->filter.Get();
  // With no pin named, the first free pin of `dir` is used; not finding one gives status 1, unlike
  // a bad pin name, which gives 2.
  if (end.element->pin.empty()) {
    auto pin = free_pin(filter, dir);
    if (!pin) {
      fail(dir == PINDIR_OUTPUT ? "filter \"" + end.node->name + "\" has no free output pin to connect to " +
                                      other + ": " + describe(VFW_E_NOT_FOUND)
                                : "filter \"" + end.node->name + "\" has no free input pin for " + other +
                                      ": " + describe(VFW_E_NOT_FOUND));
    }
    return pin;
  }
  const std::string& wanted = end.element->pin;
  com::ComPtr<IPin> found;
  std::string pins;
  // Lists every pin with its direction for the messages below and keeps the first whose name
  // matches exactly.
  for (const auto& pin : all_pins(filter)) {
    PIN_DIRECTION d{};
    pin->QueryDirection(&d);
    const std::string name = pin_name(pin.Get());
    pins += (pins.empty() ? "\"" : ", \"") + name + "\" (" + kDir[d] + ")";
    if (!found && name == wanted) found = pin;
  }
  const std::string which = "filter \"" + end.node->name + "\" (#" + end.element->label + ")";
  if (!found) {
    fail(which + " has no pin \"" + wanted + "\"; its pins: " + (pins.empty() ? "none" : pins), 2);
    return nullptr;
  }
  PIN_DIRECTION d{};
  found->QueryDirection(&d);
  if (d != dir) {
    // In the middle of a chain the named pin serves the one side, the first free pin the other.
    if (!end.alone) return pick_pin({end.node, &kNoPin, end.alone}, dir, other);
    fail(which + " pin \"" + wanted + "\" is an " + kDir[d] + " pin where an " + kDir[dir] +
             " pin is needed; its pins: " + pins,
         2);
    return nullptr;
  }
  com::ComPtr<IPin> peer;
  // A named pin that is already in use fails with status 1.
  if (found->ConnectedTo(peer.GetAddressOf()) != VFW_E_NOT_CONNECTED) {
    fail(which + " pin \"" + wanted + "\" is connected already: " + describe(VFW_E_ALREADY_CONNECTED));
    return nullptr;
  }
  return found;
}

bool GraphRunner::connect(const End& from, const End& to) {
  // The output pin is picked first so that the input side's messages can name it.
  auto out = pick_pin(from, PINDIR_OUTPUT, "\"" + to.node->name + "\"");
  if (!out) return false;
  auto in = pick_pin(to, PINDIR_INPUT, "\"" + from.node->name + "\" pin \"" + pin_name(out.Get()) + "\"");
  if (!in) return false;
  // A consuming pin without counts of its own is reached through a stand-in that counts.
  com::ComPtr<CountingPin> counting;
  com::ComPtr<IPinSampleStats> own;
  // A pin that reports its own counts is used as it is; otherwise a pin of a consuming filter is
  // wrapped by CountingPin, and the graph connects to the wrapper instead.
  in->QueryInterface(IID_IPinSampleStats, reinterpret_cast<void**>(own.GetAddressOf()));
  if (!own && consumes(to.node->filter.Get())) counting = CountingPin::wrap(in.Get());
  IPin* target = counting ? static_cast<IPin*>(counting.Get()) : in.Get();
  // --direct joins exactly these two pins with no media type given; Connect may place other
  // filters in between, and collect_counters finds those too.
  const HRESULT hr = options_.direct ? graph_->ConnectDirect(out.Get(), target, nullptr)
                                     : graph_->Connect(out.Get(), target);
  if (FAILED(hr)) {
    fail("cannot connect filter \"" + from.node->name + "\" pin \"" + pin_name(out.Get()) +
         "\" to filter \"" + to.node->name + "\" pin \"" + pin_name(in.Get()) + "\": " + describe(hr));
    return false;
  }
  // The wrapper is kept only once the connection holds, keyed by the real pin so collect_counters
  // can find it; on failure `counting` releases it.
  if (counting) counting_[in.Get()] = counting;
  if (!options_.quiet)
    std::fprintf(out_, "connected \"%s\" pin \"%s\" to \"%s\" pin \"%s\"\n", from.node->name.c_str(),
                 pin_name(out.Get()).c_str(), to.node->name.c_str(), pin_name(in.Get()).c_str());
  return true;
}

void GraphRunner::collect_counters() {
  // Walks every filter the graph holds, not only nodes_, so filters added while connecting are
  // listed too when their pins report counts.
  com::ComPtr<IEnumFilters> filters;
  graph_->EnumFilters(filters.GetAddressOf());
  IBaseFilter* f = nullptr;
  while (filters && filters->Next(1, &f, nullptr) == S_OK) {
    com::ComPtr<IBaseFilter> filter;
    filter.Attach(f);
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    com::ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.GetAddressOf());
    IPin* p = nullptr;
    while (pins && pins->Next(1, &p, nullptr) == S_OK) {
      com::ComPtr<IPin> pin;
      pin.Attach(p);
      com::ComPtr<IPinSampleStats> stats;
      p->QueryInterface(IID_IPinSampleStats, reinterpret_cast<void**>(stats.GetAddressOf()));
      // A pin without counts of its own may still have a wrapper recorded by connect.
      if (!stats)
        if (auto it = counting_.find(p); it != counting_.end()) stats = it->second;
      // Labels read "FILTER/PIN"; `last` starts at 0 for the first progress rate.
      if (stats) counters_.push_back({win32::to_utf8(info.achName) + "/" + pin_name(p), stats, 0});
    }
  }
}

bool GraphRunner::start() {
  // --no-clock removes the reference clock, so samples are not held back to presentation times.
  if (options_.no_clock) {
    com::ComPtr<IMediaFilter> media;
    graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(media.GetAddressOf()));
    if (media) media->SetSyncSource(nullptr);
  }
  // Counters are gathered after every connection is made and before Run, so the first progress
  // line already lists all of them.
  collect_counters();
  const HRESULT hr = control_->Run();
  if (SUCCEEDED(hr)) return true;
  // The graph says only that it failed; find the filter that refuses, downstream first as the
  // graph itself goes, then leave them all stopped.
  std::string culprit;
  HRESULT why = hr;
  // Walks nodes_ from the last-created filter back and stops at the first Pause that fails;
  // filters the graph added on its own are not tried.
  for (auto it = nodes_.rbegin(); it != nodes_.rend() && culprit.empty(); ++it) {
    const HRESULT paused = it->filter->Pause();
    if (FAILED(paused)) {
      culprit = it->name;
      why = paused;
    }
  }
  // Downstream first, as the graph does: a renderer that holds a sample until Run lets go of it,
  // so that the streaming thread that delivered it can end.
  for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) it->filter->Stop();
  // The comma expression discards fail's status and returns false, while status_ keeps 1 for run.
  if (culprit.empty()) return fail("the graph failed to start: " + describe(hr)), false;
  return fail("filter \"" + culprit + "\" failed to start: " + describe(why)), false;
}

void GraphRunner::progress(double elapsed, const char* state) {
  if (options_.quiet) return;
  std::string line;
  for (PinCount& c : counters_) {
    LONGLONG samples = 0, bytes = 0;
    c.stats->GetSampleStats(&samples, &bytes, nullptr);
    char part[512];
    std::snprintf(part, sizeof part, "  %s: %" PRId64 " samples (%.1f/s), %" PRId64 " bytes", c.label.c_str(),
                  static_cast<int64_t>(samples), static_cast<double>(samples - c.last) / options_.progress,
                  static_cast<int64_t>(bytes));
    c.last = samples;
    line += part;
  }
  std::fprintf(out_, "[%6.1f s] %s%s\n", elapsed, state, line.c_str());
  std::fflush(out_);
}

int GraphRunner::wait() {
  const auto started = Clock::now();
  auto next_progress =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.progress));
  // --duration, when given, replaces the timeout as the limit, and reaching it counts as success,
  // not failure.
  const double limit = options_.duration > 0 ? options_.duration : options_.timeout;
  for (;;) {
    const double elapsed = seconds_since(started);
    if (elapsed >= limit) {
      if (options_.duration > 0) {
        summary(elapsed, "stopped after the duration asked for");
        return 0;
      }
      summary(elapsed, "timed out");
      return fail("the graph did not complete within " + std::to_string(static_cast<long>(options_.timeout)) +
                  " s (use --duration to run a graph without end)");
    }
    if (Clock::now() >= next_progress) {
      OAFilterState state = State_Running;
      control_->GetState(0, &state);
      progress(elapsed, state_name(state));
      // The next line is scheduled from the previous one, not from now, so the spacing stays even
      // when a line comes late.
      next_progress +=
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.progress));
    }
    // X11 allows no further use of a broken connection: the graph ends, whoever noticed first.
    if (win32::AnyX11ConnectionLost()) return display_lost(elapsed);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Asleep until an event, the next progress line or the end: a streaming graph costs this
    // thread nothing.
    const double to_progress = std::chrono::duration<double>(next_progress - Clock::now()).count();
    const double until = std::min(limit - elapsed, to_progress);
    // The wait is kept within 1 to 1000 ms: 0.4 ms left becomes 1 ms and 3 s left becomes 1000 ms,
    // so the loop checks the X11 connection and the limit at least once a second.
    const LONG wait_ms = static_cast<LONG>(std::clamp(until * 1000, 1.0, 1000.0));
    // A wait that ends with no event goes back to check the time.
    if (events_->GetEvent(&code, &p1, &p2, wait_ms) != S_OK) continue;
    // The parameters are freed before use; for the events handled below, p1 is read only as an
    // HRESULT value.
    events_->FreeEventParams(code, p1, p2);
    // On EC_COMPLETE, a failure HRESULT in p1 turns completion into status 1 after the summary.
    if (code == EC_COMPLETE) {
      summary(seconds_since(started), "completed");
      if (FAILED(static_cast<HRESULT>(p1)))
        return fail("a stream completed with an error: " + describe(static_cast<HRESULT>(p1)));
      return 0;
    }
    if (code == EC_USERABORT) {
      // A renderer's window that went with the display is no user's choice.
      if (win32::AnyX11ConnectionLost()) return display_lost(seconds_since(started));
      summary(seconds_since(started), "stopped: the user closed the window (EC_USERABORT)");
      return 0;
    }
    // Both abort events end with status 1; any other event code is ignored and the loop waits
    // again.
    if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
      summary(seconds_since(started), "stopped by an error");
      return fail(std::string("streaming stopped: ") + event_name(code) + " with " +
                  describe(static_cast<HRESULT>(p1)));
    }
  }
}

// Reached from the wait loop and from EC_USERABORT, so a lost display always ends with status 1.
int GraphRunner::display_lost(double elapsed) {
  summary(elapsed, "stopped: the connection to the X display was lost");
  return fail("the connection to the X display was lost (the server ended or dropped this client)");
}

// Prints how the run ended, the last counts of each counted pin with end of stream when it is set,
// and the file of each sink that was given one.
void GraphRunner::summary(double elapsed, const char* how) {
  std::fprintf(out_, "graphrun: %s after %.2f s\n", how, elapsed);
  for (PinCount& c : counters_) {
    LONGLONG samples = 0, bytes = 0;
    BOOL eos = FALSE;
    c.stats->GetSampleStats(&samples, &bytes, &eos);
    std::fprintf(out_, "  %s: %" PRId64 " samples, %" PRId64 " bytes%s\n", c.label.c_str(),
                 static_cast<int64_t>(samples), static_cast<int64_t>(bytes), eos ? ", end of stream" : "");
  }
  for (const Node& n : nodes_) {
    com::ComPtr<IFileSinkFilter> sink;
    n.filter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(sink.GetAddressOf()));
    // A source's input file is not repeated here; only sinks given a file are listed.
    if (sink && !n.file.empty())
      std::fprintf(out_, "  output of \"%s\": %s\n", n.name.c_str(), n.file.c_str());
  }
  std::fflush(out_);
}

}  // namespace graphrun
