#include "graph_runner.h"

#include <chrono>
#include <cinttypes>
#include <memory>

#include "dshow_runtime/platform_filters.h"

namespace graphrun {
namespace {

using Clock = std::chrono::steady_clock;

// Win32 errors that reach the tool through HRESULT_FROM_WIN32.
const char* win32_name(HRESULT hr) {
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
    default:
      return nullptr;
  }
}

std::string pin_name(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return "?";
  if (info.pFilter) info.pFilter->Release();
  return win32::to_utf8(info.achName);
}

// The first pin of `dir` that is not connected yet.
com::ComPtr<IPin> free_pin(IBaseFilter* filter, PIN_DIRECTION dir) {
  com::ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.GetAddressOf())) || !e) return nullptr;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    com::ComPtr<IPin> pin;
    pin.Attach(p);
    PIN_DIRECTION d;
    com::ComPtr<IPin> peer;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == dir &&
        p->ConnectedTo(peer.GetAddressOf()) == VFW_E_NOT_CONNECTED)
      return pin;
  }
  return nullptr;
}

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

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

std::string describe(HRESULT hr) {
  const char* name = dshow::hresult_name(hr);
  if (!name) name = win32_name(hr);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  return name ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

GraphRunner::GraphRunner(const Options& options, FILE* out, FILE* err)
    : options_(options), out_(out), err_(err) {}

int GraphRunner::fail(const std::string& message) {
  failed_ = true;
  std::fflush(out_);  // so that the error line comes last, after what was already said
  std::fprintf(err_, "graphrun: error: %s\n", message.c_str());
  return 1;
}

int GraphRunner::run() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                reinterpret_cast<void**>(graph_.GetAddressOf()));
  if (FAILED(hr)) return fail("cannot create the filter graph manager: " + describe(hr));
  graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control_.GetAddressOf()));
  graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events_.GetAddressOf()));
  int status = 1;
  if (build() && connect_chain() && start()) status = wait();
  if (control_) control_->Stop();
  return status;
}

bool GraphRunner::build() {
  for (const FilterArgument& argument : options_.filters) {
    Node node;
    node.file = argument.file;
    HRESULT hr = catalog_.create(argument.name, std::addressof(node.filter), &node.name);
    if (hr == REGDB_E_CLASSNOTREG && argument.name[0] != '{') {
      fail("no filter called \"" + argument.name +
           "\" is registered (graphrun --list shows them): " + describe(hr));
      return false;
    }
    if (FAILED(hr) || !node.filter) {
      fail("cannot create filter \"" + argument.name + "\": " + describe(FAILED(hr) ? hr : E_NOINTERFACE));
      return false;
    }
    // Names must be unique in a graph; the graph makes them so.
    hr = graph_->AddFilter(node.filter.Get(), win32::to_utf16(node.name).c_str());
    if (FAILED(hr)) {
      fail("cannot add filter \"" + node.name + "\" to the graph: " + describe(hr));
      return false;
    }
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
    nodes_.push_back(std::move(node));
  }
  return true;
}

bool GraphRunner::connect_chain() {
  for (size_t i = 0; i + 1 < nodes_.size(); ++i) {
    const Node& from = nodes_[i];
    const Node& to = nodes_[i + 1];
    auto out = free_pin(from.filter.Get(), PINDIR_OUTPUT);
    if (!out) {
      fail("filter \"" + from.name + "\" has no free output pin to connect to \"" + to.name +
           "\": " + describe(VFW_E_NOT_FOUND));
      return false;
    }
    auto in = free_pin(to.filter.Get(), PINDIR_INPUT);
    if (!in) {
      fail("filter \"" + to.name + "\" has no free input pin for \"" + from.name + "\" pin \"" +
           pin_name(out.Get()) + "\": " + describe(VFW_E_NOT_FOUND));
      return false;
    }
    const HRESULT hr = options_.direct ? graph_->ConnectDirect(out.Get(), in.Get(), nullptr)
                                       : graph_->Connect(out.Get(), in.Get());
    if (FAILED(hr)) {
      fail("cannot connect filter \"" + from.name + "\" pin \"" + pin_name(out.Get()) + "\" to filter \"" +
           to.name + "\" pin \"" + pin_name(in.Get()) + "\": " + describe(hr));
      return false;
    }
    if (!options_.quiet)
      std::fprintf(out_, "connected \"%s\" pin \"%s\" to \"%s\" pin \"%s\"\n", from.name.c_str(),
                   pin_name(out.Get()).c_str(), to.name.c_str(), pin_name(in.Get()).c_str());
  }
  return true;
}

void GraphRunner::collect_counters() {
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
      if (SUCCEEDED(p->QueryInterface(IID_IPinSampleStats, reinterpret_cast<void**>(stats.GetAddressOf()))) &&
          stats)
        counters_.push_back({win32::to_utf8(info.achName) + "/" + pin_name(p), stats, 0});
    }
  }
}

bool GraphRunner::start() {
  if (options_.no_clock) {
    com::ComPtr<IMediaFilter> media;
    graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(media.GetAddressOf()));
    if (media) media->SetSyncSource(nullptr);
  }
  collect_counters();
  const HRESULT hr = control_->Run();
  if (SUCCEEDED(hr)) return true;
  // The graph says only that it failed; find the filter that refuses, downstream first as the
  // graph itself goes, then leave them all stopped.
  std::string culprit;
  HRESULT why = hr;
  for (auto it = nodes_.rbegin(); it != nodes_.rend() && culprit.empty(); ++it) {
    const HRESULT paused = it->filter->Pause();
    if (FAILED(paused)) {
      culprit = it->name;
      why = paused;
    }
  }
  for (Node& n : nodes_) n.filter->Stop();
  if (culprit.empty()) return fail("the graph failed to start: " + describe(hr)), false;
  return fail("filter \"" + culprit + "\" failed to start: " + describe(why)), false;
}

void GraphRunner::progress(double elapsed, const char* state) {
  if (options_.quiet) return;
  std::string line;
  for (PinCount& c : counters_) {
    LONGLONG samples = 0;
    c.stats->GetSampleStats(&samples, nullptr, nullptr);
    char part[256];
    std::snprintf(part, sizeof part, "  %s: %" PRId64 " samples (%.1f/s)", c.label.c_str(),
                  static_cast<int64_t>(samples), static_cast<double>(samples - c.last) / options_.progress);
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
      next_progress +=
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.progress));
    }
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events_->GetEvent(&code, &p1, &p2, 20) != S_OK) continue;
    events_->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      summary(seconds_since(started), "completed");
      if (FAILED(static_cast<HRESULT>(p1)))
        return fail("a stream completed with an error: " + describe(static_cast<HRESULT>(p1)));
      return 0;
    }
    if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
      summary(seconds_since(started), "stopped by an error");
      return fail("streaming stopped: event " + std::to_string(code) + " with " +
                  describe(static_cast<HRESULT>(p1)));
    }
  }
}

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
    if (sink && !n.file.empty())
      std::fprintf(out_, "  output of \"%s\": %s\n", n.name.c_str(), n.file.c_str());
  }
  std::fflush(out_);
}

}  // namespace graphrun
