/*
 * Implements the filter graph manager. It keeps the graph's filters with unique names, connects
 * pins directly or through registered intermediate filters, and drives Pause/Run/Stop through
 * every filter in downstream-first order. It also chooses the reference clock, queues events,
 * merges EC_COMPLETE from the renderers into one event, and forwards seeking to filters with
 * renderers first. state_lock_ (recursive) guards the filters, connections, clock and state;
 * event_lock_ guards the event queue and completion counters, and state code takes it only while
 * it already holds state_lock_. From Stopped, Run always pauses first so that the clock and
 * completion bookkeeping are set up.
 */
#include "filter_graph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "filter_mapper.h"
#include "graph_helpers.h"
#include "registry_key.h"
#include "system_clock.h"

namespace dshow::runtime {
namespace {

// Streams start a little after Run so that every filter has its start time before it matters.
constexpr REFERENCE_TIME kStartDelay = 100'000;  // 10 ms
// How deep intelligent connect goes through intermediate filters.
constexpr int kMaxIntermediates = 4;

// A bounded wait for the graph lock, polled with try_lock: a timed lock on the mutex would be
// invisible to ThreadSanitizer, and this wait is rare (a reconnect from a streaming thread).
bool try_lock_for(std::unique_lock<std::recursive_mutex>& lock, std::chrono::milliseconds limit) {
  // One deadline for the whole wait; after it passes the lock is left unowned and false is
  // returned.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The event codes that end WaitForCompletion; other events are consumed and discarded there.
bool ends_wait(LONG code) {
  return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
}

// Runs `ready` under `lock` until it holds or the time-out (ms; negative means no limit) ends.
template <class Pred>
bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, LONG ms, Pred ready) {
  // With no limit the predicate wait returns only once the predicate holds, so the result is
  // always true.
  if (ms < 0) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

}  // namespace

FilterGraph::FilterGraph() {
  // Manual-reset and initially unsignalled: it stays set while the queue holds events and is reset
  // when the queue is drained.
  event_handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// The order matters: stop first, break every connection from both ends, then detach clock and
// graph, and only then release the filters and free the strings held by queued events.
FilterGraph::~FilterGraph() {
  // Filters leave stopped and without a graph, so none calls back into a dead one.
  stop_locked();
  for (Entry& e : filters_) {
    for (const auto& pin : filter_pins(e.filter.Get())) {
      if (auto peer = connected_peer(pin.Get())) {
        peer->Disconnect();
        pin->Disconnect();
      }
    }
  }
  for (Entry& e : filters_) {
    e.filter->SetSyncSource(nullptr);
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
  filters_.clear();
  clock_.Reset();
  std::lock_guard<std::mutex> lock(event_lock_);
  for (const Event& e : events_) FreeEventParams(e.code, e.param1, e.param2);
  if (event_handle_) CloseHandle(event_handle_);
}

// IUnknown and the three graph-building IIDs all resolve to the IFilterGraph2 pointer.
STDMETHODIMP FilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder ||
      riid == IID_IFilterGraph2)
    return hand_out<IFilterGraph2>(this, ppv);
  if (riid == IID_IMediaControl) return hand_out<IMediaControl>(this, ppv);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) return hand_out<IMediaEventEx>(this, ppv);
  if (riid == IID_IMediaEventSink) return hand_out<IMediaEventSink>(this, ppv);
  if (riid == IID_IMediaSeeking) return hand_out<IMediaSeeking>(this, ppv);
  if (riid == IID_IMediaFilter || riid == IID_IPersist) return hand_out<IMediaFilter>(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// ---- building

FilterGraph::Entry* FilterGraph::find_entry(IBaseFilter* filter) {
  // Linear search by pointer identity; null when the filter is not in the graph.
  for (Entry& e : filters_)
    if (e.filter.Get() == filter) return &e;
  return nullptr;
}

// False when the pin's filter cannot be found or belongs to another graph.
bool FilterGraph::in_graph(IPin* pin) {
  auto filter = pin_filter(pin);
  return filter && find_entry(filter.Get());
}

// Without a requested name, the base is "Filter " plus 8 characters of the class GUID text after
// its first character. On a clash, a number is appended to the cut-down stem: a base "Src" already
// taken becomes "Src 0001", then "Src 0002" while those are taken. *renamed is set only when the
// caller's own name was changed.
std::u16string FilterGraph::unique_name(LPCWSTR requested, IBaseFilter* filter, bool* renamed) {
  *renamed = false;
  std::u16string base = requested && *requested ? std::u16string(requested) : std::u16string();
  if (base.empty()) {
    CLSID clsid{};
    base = SUCCEEDED(filter->GetClassID(&clsid)) ? u"Filter " + guid_text(clsid).substr(1, 8) : u"Filter";
  }
  // Room for the terminator and a " 0001" suffix.
  constexpr size_t kMax = MAX_FILTER_NAME - 1;
  if (base.size() > kMax) base.resize(kMax);
  auto taken = [this](const std::u16string& n) {
    return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == n; });
  };
  if (!taken(base)) return base;
  if (requested && *requested) *renamed = true;
  // The stem is shortened by five characters so that a " 0001" suffix still fits within kMax.
  std::u16string stem = base.substr(0, std::min(base.size(), kMax - 5));
  for (int i = 1;; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, " %04d", i % 10000);
    std::u16string candidate = stem + win32::to_utf16(digits);
    if (!taken(candidate)) return candidate;
  }
}

// The same filter object twice gives E_INVALIDARG. JoinFilterGraph runs before the entry is
// stored, so a filter that refuses is never listed. A new filter gets the current clock at once.
STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  if (find_entry(pFilter)) return E_INVALIDARG;
  bool renamed = false;
  std::u16string name = unique_name(pName, pFilter, &renamed);
  if (HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str()); FAILED(hr)) return hr;
  if (clock_) pFilter->SetSyncSource(clock_.Get());
  filters_.push_back({com::ComPtr<IBaseFilter>(pFilter), std::move(name)});
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [&](const Entry& e) { return e.filter.Get() == pFilter; });
  if (it == filters_.end()) return VFW_E_NOT_FOUND;
  // This reference keeps the filter alive after erase drops the entry's reference.
  com::ComPtr<IBaseFilter> filter = it->filter;
  if (state_ != State_Stopped) filter->Stop();
  for (const auto& pin : filter_pins(filter.Get())) {
    if (auto peer = connected_peer(pin.Get())) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
  // A removed filter's clock must not stay the graph's clock.
  com::ComPtr<IReferenceClock> own_clock;
  // The clock is looked up before the filter is detached, so it can be compared with the graph
  // clock afterwards.
  filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(own_clock.GetAddressOf()));
  filter->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  filters_.erase(it);
  // Clearing clock_chosen_ makes the next Pause from Stopped pick a default clock again.
  if (own_clock && own_clock == clock_) {
    set_clock_locked(nullptr);
    clock_chosen_ = false;
  }
  return S_OK;
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  // The enumerator works on a snapshot, so later adds and removes do not change what it yields.
  std::vector<com::ComPtr<IBaseFilter>> items;
  for (const Entry& e : filters_) items.push_back(e.filter);
  *ppEnum = new SnapshotEnum<IEnumFilters, IBaseFilter>(std::move(items));
  return S_OK;
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  for (const Entry& e : filters_) {
    // Names are unique through unique_name, so the first match is the only one; CopyTo hands the
    // caller a reference.
    if (e.name == pName) return e.filter.CopyTo(ppFilter);
  }
  return VFW_E_NOT_FOUND;
}

// The checks run in this order (null, membership, stopped, direction), so a pin from another graph
// reports VFW_E_NOT_IN_GRAPH even while running. pmt is passed to the pin unchanged.
STDMETHODIMP FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  if (!in_graph(ppinOut) || !in_graph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (pin_direction(ppinOut) != PINDIR_OUTPUT || pin_direction(ppinIn) != PINDIR_INPUT)
    return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP FilterGraph::Reconnect(IPin* ppin) {
  return ReconnectEx(ppin, nullptr);
}

// Done at once rather than on a worker thread: the caller sees the result.
STDMETHODIMP FilterGraph::ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) {
  if (!ppin) return E_POINTER;
  // Filters call this from their streaming threads, which a Stop in progress may be waiting for
  // while it holds the graph: give up rather than wait for each other.
  std::unique_lock<std::recursive_mutex> lock(state_lock_, std::defer_lock);
  // Gives up after one second with VFW_E_WRONG_STATE.
  if (!try_lock_for(lock, std::chrono::seconds(1))) return VFW_E_WRONG_STATE;
  if (!in_graph(ppin)) return VFW_E_NOT_IN_GRAPH;
  auto peer = connected_peer(ppin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  IPin* out = ppin;
  IPin* in = peer.Get();
  // After the swap, out is always the output side, which is the side that drives Connect.
  if (pin_direction(ppin) == PINDIR_INPUT) std::swap(out, in);
  AM_MEDIA_TYPE old{};
  // The current type is copied so that a failed reconnect can restore the old connection.
  const bool had_type = SUCCEEDED(out->ConnectionMediaType(&old));
  out->Disconnect();
  in->Disconnect();
  HRESULT hr = out->Connect(in, pmt);
  // The result of the restore is ignored: the caller gets the new attempt's failure.
  if (FAILED(hr) && had_type) out->Connect(in, &old);  // put the old connection back
  // The copied type owns its format block and pUnk, and both are released here whether or not the
  // restore was made.
  if (had_type) {
    if (old.pbFormat) CoTaskMemFree(old.pbFormat);
    if (old.pUnk) old.pUnk->Release();
  }
  return hr;
}

STDMETHODIMP FilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  // Only this pin is disconnected; its peer keeps its own side.
  return ppin->Disconnect();
}

STDMETHODIMP FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  if (!in_graph(ppinOut) || !in_graph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (pin_direction(ppinOut) != PINDIR_OUTPUT || pin_direction(ppinIn) != PINDIR_INPUT)
    return VFW_E_INVALID_DIRECTION;
  return connect_through(ppinOut, ppinIn, 0);
}

// First tries a direct connection, then each registered filter that accepts one of out's types and
// has both an input and an output pin, recursing through try_intermediate. Example: at depth 4
// (kMaxIntermediates) the direct result is returned as is, so a chain holds at most four
// intermediates. chain_ holds the classes already in the chain being built and is popped after
// each try.
HRESULT FilterGraph::connect_through(IPin* out, IPin* in, int depth) {
  const HRESULT direct = out->Connect(in, nullptr);
  if (SUCCEEDED(direct) || direct == VFW_E_ALREADY_CONNECTED || depth >= kMaxIntermediates) return direct;
  FilterQuery query;
  query.min_merit = MERIT_DO_NOT_USE + 1;
  query.input_needed = true;
  query.output_needed = true;
  query.input_types = offered_types(out);
  const auto candidates = find_matching_filters(query);
  // With no candidates, the direct result, failure code included, goes back as is.
  if (candidates.empty()) return direct;
  auto target = pin_filter(in);
  CLSID target_clsid{};
  // If the target is null or GetClassID fails, target_clsid stays all zero and excludes nothing
  // that is registered.
  if (target) target->GetClassID(&target_clsid);
  for (const RegisteredFilter& c : candidates) {
    if (c.clsid == target_clsid) continue;  // the target itself is no intermediate
    // A class already in the chain being built would only lead round in a circle.
    if (std::find(chain_.begin(), chain_.end(), c.clsid) != chain_.end()) continue;
    chain_.push_back(c.clsid);
    const HRESULT hr = try_intermediate(out, in, c.clsid, c.friendly_name, depth);
    chain_.pop_back();
    if (SUCCEEDED(hr)) return S_OK;
  }
  // When nothing fits in between, a target that refused for a reason of its own (a file it
  // cannot read, say) tells the caller more than "cannot connect" does.
  const bool plain_refusal = direct == VFW_E_NO_ACCEPTABLE_TYPES || direct == VFW_E_TYPE_NOT_ACCEPTED ||
                             direct == VFW_E_CANNOT_CONNECT || direct == E_FAIL || direct == E_INVALIDARG;
  return plain_refusal ? VFW_E_CANNOT_CONNECT : direct;
}

// Creates and adds the candidate, then for each free input pin connects out to it and tries each
// free output pin onward to in. A failed path is undone on both ends of the first link, and a
// filter on which no path works is removed again. AddFilter and RemoveFilter take state_lock_
// again, which is allowed because the lock is recursive.
HRESULT FilterGraph::try_intermediate(IPin* out, IPin* in, const CLSID& clsid, const std::u16string& name,
                                      int depth) {
  com::ComPtr<IBaseFilter> filter;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(filter.GetAddressOf()))))
    return VFW_E_CANNOT_CONNECT;
  if (FAILED(AddFilter(filter.Get(), name.c_str()))) return VFW_E_CANNOT_CONNECT;
  for (const auto& pin_in : filter_pins(filter.Get())) {
    if (pin_direction(pin_in.Get()) != PINDIR_INPUT || connected_peer(pin_in.Get())) continue;
    if (FAILED(out->Connect(pin_in.Get(), nullptr))) continue;
    for (const auto& pin_out : filter_pins(filter.Get())) {
      if (pin_direction(pin_out.Get()) != PINDIR_OUTPUT || connected_peer(pin_out.Get())) continue;
      if (SUCCEEDED(connect_through(pin_out.Get(), in, depth + 1))) return S_OK;
    }
    out->Disconnect();
    pin_in->Disconnect();
  }
  RemoveFilter(filter.Get());
  return VFW_E_CANNOT_CONNECT;
}

// Tries each registered renderer above MERIT_DO_NOT_USE in the order find_matching_filters gives.
// Each one is created, added and tried on every input pin through connect_through, and removed
// again if none connects. The first success wins.
STDMETHODIMP FilterGraph::Render(IPin* ppinOut) {
  if (!ppinOut) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  if (!in_graph(ppinOut)) return VFW_E_NOT_IN_GRAPH;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (pin_direction(ppinOut) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (connected_peer(ppinOut)) return VFW_E_ALREADY_CONNECTED;
  FilterQuery query;
  query.min_merit = MERIT_DO_NOT_USE + 1;
  query.render = true;
  for (const RegisteredFilter& c : find_matching_filters(query)) {
    com::ComPtr<IBaseFilter> renderer;
    if (FAILED(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(renderer.GetAddressOf()))))
      continue;
    if (FAILED(AddFilter(renderer.Get(), c.friendly_name.c_str()))) continue;
    for (const auto& pin : filter_pins(renderer.Get())) {
      if (pin_direction(pin.Get()) == PINDIR_INPUT && SUCCEEDED(connect_through(ppinOut, pin.Get(), 0)))
        return S_OK;
    }
    RemoveFilter(renderer.Get());
  }
  return VFW_E_CANNOT_RENDER;
}

STDMETHODIMP FilterGraph::RenderFile(LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::SetLogFile(DWORD_PTR) {
  return S_OK;
}
STDMETHODIMP FilterGraph::Abort() {
  return S_OK;
}
STDMETHODIMP FilterGraph::ShouldOperationContinue() {
  return S_OK;
}

// A failing AddFilter lets the ComPtr release the bound filter. On success the reference moves to
// the caller, and VFW_S_DUPLICATE_NAME is passed through.
STDMETHODIMP FilterGraph::AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx,
                                                    LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
  if (!pMoniker || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  com::ComPtr<IBaseFilter> filter;
  HRESULT hr =
      pMoniker->BindToObject(pCtx, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
  if (FAILED(hr)) return hr;
  hr = AddFilter(filter.Get(), lpcwstrFilterName);
  if (FAILED(hr)) return hr;
  *ppFilter = filter.Detach();
  return hr;
}

STDMETHODIMP FilterGraph::RenderEx(IPin* pPinOut, DWORD, DWORD*) {
  // The flags are ignored: this behaves exactly as Render.
  return Render(pPinOut);
}

// Depth-first post-order: a filter is appended only after every filter downstream of it. Example:
// filters_ [Source, Decoder, Renderer] connected in that order gives [Renderer, Decoder, Source].
// visiting breaks loops, peers outside the graph are skipped, and unconnected filters keep their
// filters_ order.
std::vector<com::ComPtr<IBaseFilter>> FilterGraph::downstream_first() {
  std::vector<com::ComPtr<IBaseFilter>> order;
  std::vector<IBaseFilter*> visiting;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (std::any_of(order.begin(), order.end(), [&](const auto& o) { return o.Get() == f; })) return;
    if (std::find(visiting.begin(), visiting.end(), f) != visiting.end()) return;  // a loop: ignore
    visiting.push_back(f);
    for (const auto& pin : filter_pins(f)) {
      if (pin_direction(pin.Get()) != PINDIR_OUTPUT) continue;
      auto peer = connected_peer(pin.Get());
      if (!peer) continue;
      auto down = pin_filter(peer.Get());
      if (down && find_entry(down.Get())) visit(down.Get());
    }
    visiting.pop_back();
    order.emplace_back(f);
  };
  for (const Entry& e : filters_) visit(e.filter.Get());
  return order;
}

// ---- state

REFERENCE_TIME FilterGraph::clock_now_locked() {
  // 0 when no clock is set.
  REFERENCE_TIME now = 0;
  if (clock_) clock_->GetTime(&now);
  return now;
}

void FilterGraph::set_clock_locked(IReferenceClock* clock) {
  clock_ = clock;
  // A null clock is passed to each filter as well, leaving all of them without a clock.
  for (const Entry& e : filters_) e.filter->SetSyncSource(clock);
}

// The order is: a clock from a filter flagged AM_FILTER_MISC_FLAGS_IS_SOURCE, then the first clock
// in downstream-first order (nearest the renderers), then a new system clock. clock_chosen_ is
// left to the callers.
HRESULT FilterGraph::choose_default_clock_locked() {
  const auto order = downstream_first();
  auto clock_of = [](IBaseFilter* f) {
    com::ComPtr<IReferenceClock> c;
    f->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(c.GetAddressOf()));
    return c;
  };
  // A live source's clock first, then the first clock from the renderers upstream.
  for (const auto& f : order) {
    com::ComPtr<IAMFilterMiscFlags> flags;
    f->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(flags.GetAddressOf()));
    if (flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_SOURCE)) {
      if (auto c = clock_of(f.Get())) {
        set_clock_locked(c.Get());
        return S_OK;
      }
    }
  }
  for (const auto& f : order) {
    if (auto c = clock_of(f.Get())) {
      set_clock_locked(c.Get());
      return S_OK;
    }
  }
  com::ComPtr<IReferenceClock> system;
  HRESULT hr = create_system_clock(system.GetAddressOf());
  if (FAILED(hr)) return hr;
  set_clock_locked(system.Get());
  return S_OK;
}

STDMETHODIMP FilterGraph::SetDefaultSyncSource() {
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  HRESULT hr = choose_default_clock_locked();
  // Once set, Pause no longer replaces the clock with a default.
  if (SUCCEEDED(hr)) clock_chosen_ = true;
  return hr;
}

// Null is accepted: the graph then runs without a clock, and Run() uses start time 0.
STDMETHODIMP FilterGraph::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  set_clock_locked(pClock);
  clock_chosen_ = true;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  *pClock = nullptr;
  // With no clock, *pClock stays null and the call still returns S_OK.
  if (clock_) clock_.CopyTo(pClock);
  return S_OK;
}

// Callers hold event_lock_; Notify reads these same fields under that lock.
void FilterGraph::reset_completion() {
  completed_.clear();
  anonymous_completions_ = 0;
  completion_status_ = S_OK;
  completion_posted_ = false;
}

// From Stopped, chooses a clock if none was chosen, counts the renderers expected to report
// EC_COMPLETE, and opens completion counting (active_) before any filter pauses. Filters pause
// downstream first. A failure stops the whole graph and returns that error; any other success code
// from a filter makes the result S_FALSE.
HRESULT FilterGraph::pause_locked() {
  if (state_ == State_Stopped) {
    if (!clock_chosen_) {
      if (HRESULT hr = choose_default_clock_locked(); FAILED(hr)) return hr;
    }
    size_t renderers = 0;
    // A renderer nothing feeds will never finish its stream: it does not count.
    for (const Entry& e : filters_)
      if (is_renderer(e.filter.Get()) && has_connected_input(e.filter.Get())) ++renderers;
    std::lock_guard<std::mutex> lock(event_lock_);
    reset_completion();
    renderers_ = renderers;
    active_ = true;
  }
  // Clock time at the pause, which Run uses to continue stream time from where it left off.
  if (state_ == State_Running) paused_at_ = clock_now_locked();
  HRESULT result = S_OK;
  // Downstream first: each filter is already paused before the filter upstream of it starts
  // delivering.
  for (const auto& f : downstream_first()) {
    const HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      stop_locked();
      return hr;
    }
    if (hr != S_OK) result = S_FALSE;
  }
  state_ = State_Paused;
  return result;
}

HRESULT FilterGraph::run_locked(REFERENCE_TIME start) {
  start_time_ = start;
  HRESULT result = S_OK;
  // Every filter gets the same start time, in the same downstream-first order as Pause.
  for (const auto& f : downstream_first()) {
    const HRESULT hr = f->Run(start);
    if (FAILED(hr)) {
      stop_locked();
      return hr;
    }
    if (hr != S_OK) result = S_FALSE;
  }
  state_ = State_Running;
  has_run_since_stop_ = true;
  return result;
}

// Every filter is stopped even after a failure, and the first failure is returned. Bumping stops_
// and notifying the condition variable wakes WaitForCompletion, which then returns
// VFW_E_WRONG_STATE.
HRESULT FilterGraph::stop_locked() {
  HRESULT result = S_OK;
  for (const auto& f : downstream_first()) {
    const HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  state_ = State_Stopped;
  has_run_since_stop_ = false;
  std::lock_guard<std::mutex> lock(event_lock_);
  reset_completion();
  active_ = false;
  ++stops_;
  event_cv_.notify_all();
  return result;
}

STDMETHODIMP FilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  if (state_ == State_Running) return S_OK;
  HRESULT paused = S_OK;
  if (state_ == State_Stopped) {
    paused = pause_locked();
    if (FAILED(paused)) return paused;
  }
  REFERENCE_TIME start = 0;
  if (clock_) {
    const REFERENCE_TIME now = clock_now_locked();
    // Resuming keeps stream time where the pause left it.
    start = has_run_since_stop_ ? start_time_ + (now - paused_at_) : now + kStartDelay;
  }
  const HRESULT hr = run_locked(start);
  // An S_FALSE from the pause step is kept even when Run itself gave S_OK.
  return FAILED(hr) ? hr : (paused == S_OK ? hr : S_FALSE);
}

// Unlike Run(), there is no early return when already running: each filter is given the new start
// time again.
STDMETHODIMP FilterGraph::Run(REFERENCE_TIME tStart) {
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  if (state_ == State_Stopped) {
    if (HRESULT hr = pause_locked(); FAILED(hr)) return hr;
  }
  return run_locked(tStart);
}

STDMETHODIMP FilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  if (state_ == State_Paused) return S_OK;
  return pause_locked();
}

STDMETHODIMP FilterGraph::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  return stop_locked();
}

// The filter list is copied and the lock released before waiting, so slow filters do not hold up
// the graph. *pfs is the graph's own state_, whatever the filters report. Example: with 100 ms, a
// first filter that takes 70 ms leaves 30 ms for the rest. A negative time-out waits without
// limit, and VFW_S_STATE_INTERMEDIATE outranks VFW_S_CANT_CUE.
STDMETHODIMP FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  std::vector<com::ComPtr<IBaseFilter>> filters;
  {
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    *pfs = state_;
    for (const Entry& e : filters_) filters.push_back(e.filter);
  }
  // One deadline for the whole graph, not one per filter.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
  HRESULT result = S_OK;
  for (const auto& f : filters) {
    DWORD wait = INFINITE;
    if (msTimeout >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<DWORD>(std::max<long long>(0, left.count()));
    }
    FILTER_STATE fs;
    const HRESULT hr = f->GetState(wait, &fs);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE)
      result = VFW_S_STATE_INTERMEDIATE;
    else if (hr == VFW_S_CANT_CUE && result == S_OK)
      result = VFW_S_CANT_CUE;
  }
  return result;
}

STDMETHODIMP FilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  OAFilterState fs = State_Stopped;
  // INFINITE maps to -1, which means no limit.
  const HRESULT hr =
      GetState(dwMilliSecsTimeout == INFINITE ? -1 : static_cast<LONG>(dwMilliSecsTimeout), &fs);
  *State = static_cast<FILTER_STATE>(fs);
  return hr;
}

// Pauses so that filters can cue, waits up to 5000 ms while ignoring the outcome, then stops. The
// graph lock stays held throughout.
STDMETHODIMP FilterGraph::StopWhenReady() {
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  HRESULT hr = pause_locked();
  if (FAILED(hr)) return hr;
  OAFilterState fs;
  GetState(static_cast<LONG>(5000), &fs);
  return stop_locked();
}

STDMETHODIMP FilterGraph::RenderFile(BSTR) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::AddSourceFilter(BSTR, IDispatch**) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_FilterCollection(IDispatch**) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_RegFilterCollection(IDispatch**) {
  return E_NOTIMPL;
}

STDMETHODIMP FilterGraph::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = CLSID_FilterGraph;
  return S_OK;
}

// ---- events

void FilterGraph::post_locked(const Event& e) {
  if (notify_flags_ & AM_MEDIAEVENT_NONOTIFY) {
    FreeEventParams(e.code, e.param1, e.param2);
    return;
  }
  events_.push_back(e);
  if (event_handle_) SetEvent(event_handle_);
  event_cv_.notify_all();
}

// When default handling is on, EC_COMPLETE is counted rather than forwarded. Param2 names the
// renderer, so repeats from one renderer count once, while a zero Param2 counts on every call.
// Example: with two renderers, A reporting twice counts 1, and B then makes 2, which posts one
// EC_COMPLETE carrying the first failing status. Completions arriving while stopped or after the
// post are dropped. With no renderers counted, the first report posts.
STDMETHODIMP FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  std::lock_guard<std::mutex> lock(event_lock_);
  if (EventCode == EC_COMPLETE && default_complete_) {
    // One EC_COMPLETE for the application once every renderer has finished; a renderer that
    // reports twice counts once.
    if (!active_ || completion_posted_) return S_OK;
    if (EventParam2)
      completed_.insert(EventParam2);
    else
      ++anonymous_completions_;
    if (FAILED(static_cast<HRESULT>(EventParam1)) && SUCCEEDED(completion_status_))
      completion_status_ = static_cast<HRESULT>(EventParam1);
    if (completed_.size() + anonymous_completions_ >= std::max<size_t>(renderers_, 1)) {
      completion_posted_ = true;
      post_locked({EC_COMPLETE, completion_status_, 0});
    }
    return S_OK;
  }
  post_locked({EventCode, EventParam1, EventParam2});
  return S_OK;
}

// The handle is signalled while at least one event is queued.
STDMETHODIMP FilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (!hEvent) return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(event_handle_);
  return S_OK;
}

// The outputs are zeroed first, so a time-out (E_ABORT) leaves them zero. The caller owns the
// returned parameters and frees them with FreeEventParams.
STDMETHODIMP FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  *lEventCode = 0;
  *lParam1 = *lParam2 = 0;
  std::unique_lock<std::mutex> lock(event_lock_);
  if (!wait_for(event_cv_, lock, msTimeout, [this] { return !events_.empty(); })) return E_ABORT;
  const Event e = events_.front();
  events_.pop_front();
  if (events_.empty() && event_handle_) ResetEvent(event_handle_);
  *lEventCode = e.code;
  *lParam1 = e.param1;
  *lParam2 = e.param2;
  return S_OK;
}

// Only valid while running. Queued events are taken and freed here until one of EC_COMPLETE,
// EC_ERRORABORT or EC_USERABORT arrives, so they are no longer available to GetEvent. A Stop
// during the wait gives VFW_E_WRONG_STATE. A negative time-out waits without limit, and the
// deadline does not move on spurious wake-ups.
STDMETHODIMP FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    if (state_ != State_Running) return VFW_E_WRONG_STATE;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
  std::unique_lock<std::mutex> lock(event_lock_);
  // A Stop ends the wait: the graph will not complete any more.
  const unsigned stops = stops_;
  auto wake = [&] { return !events_.empty() || stops_ != stops; };
  for (;;) {
    while (!events_.empty()) {
      const Event e = events_.front();
      events_.pop_front();
      if (events_.empty() && event_handle_) ResetEvent(event_handle_);
      FreeEventParams(e.code, e.param1, e.param2);
      if (ends_wait(e.code)) {
        *pEvCode = e.code;
        return S_OK;
      }
    }
    if (msTimeout < 0) {
      event_cv_.wait(lock, wake);
    } else if (!event_cv_.wait_until(lock, deadline, wake)) {
      return E_ABORT;
    }
    if (stops_ != stops) return VFW_E_WRONG_STATE;
  }
}

// Only EC_COMPLETE changes anything; EC_REPAINT answers S_OK without effect, and other codes
// answer S_FALSE.
STDMETHODIMP FilterGraph::CancelDefaultHandling(LONG lEvCode) {
  std::lock_guard<std::mutex> lock(event_lock_);
  if (lEvCode == EC_COMPLETE) {
    default_complete_ = false;
    return S_OK;
  }
  return lEvCode == EC_REPAINT ? S_OK : S_FALSE;
}

STDMETHODIMP FilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  std::lock_guard<std::mutex> lock(event_lock_);
  if (lEvCode == EC_COMPLETE) {
    default_complete_ = true;
    return S_OK;
  }
  return lEvCode == EC_REPAINT ? S_OK : S_FALSE;
}

// SysFreeString ignores null, so events posted without strings are harmless here.
STDMETHODIMP FilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) {
  // The events whose parameters are strings the queue owns.
  if (lEvCode == EC_OLE_EVENT || lEvCode == EC_STATUS) {
    SysFreeString(reinterpret_cast<BSTR>(lParam1));
    SysFreeString(reinterpret_cast<BSTR>(lParam2));
  } else if (lEvCode == EC_ERRORABORTEX) {
    SysFreeString(reinterpret_cast<BSTR>(lParam2));
  }
  return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyWindow(OAHWND, LONG, LONG_PTR) {
  return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  // Any bit other than AM_MEDIAEVENT_NONOTIFY is refused.
  if (lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(event_lock_);
  notify_flags_ = lNoNotifyFlags;
  // Turning notification off also discards what is already queued and clears the handle.
  if (notify_flags_ & AM_MEDIAEVENT_NONOTIFY) {
    for (const Event& e : events_) FreeEventParams(e.code, e.param1, e.param2);
    events_.clear();
    if (event_handle_) ResetEvent(event_handle_);
  }
  return S_OK;
}

STDMETHODIMP FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  std::lock_guard<std::mutex> lock(event_lock_);
  *lplNoNotifyFlags = notify_flags_;
  return S_OK;
}

// ---- seeking

// Calls f on each filter exposing IMediaSeeking, renderers first, until f returns false.
// E_NOTIMPL when no filter exposes it.
template <class F>
HRESULT FilterGraph::each_seeker(F&& f) {
  // The order is copied under the lock; the seeker calls themselves hold state_lock_ only when the
  // caller already does.
  std::vector<com::ComPtr<IBaseFilter>> order;
  {
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    order = downstream_first();
  }
  bool any = false;
  for (const auto& filter : order) {
    com::ComPtr<IMediaSeeking> s;
    if (FAILED(filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(s.GetAddressOf()))) || !s)
      continue;
    any = true;
    if (!f(s.Get())) break;
  }
  // E_NOTIMPL only when no filter has IMediaSeeking; f reports its own results through its
  // captures.
  return any ? S_OK : E_NOTIMPL;
}

STDMETHODIMP FilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  // Starts with every bit set so that the first answer is kept as is. Example: 0b0111 & 0b0101
  // leaves 0b0101, the capabilities every answering seeker shares.
  DWORD caps = ~0u;
  bool answered = false;
  HRESULT hr = each_seeker([&](IMediaSeeking* s) {
    DWORD c = 0;
    if (SUCCEEDED(s->GetCapabilities(&c))) {
      caps &= c;
      answered = true;
    }
    return true;
  });
  if (FAILED(hr) || !answered) return E_NOTIMPL;
  *pCapabilities = caps;
  return S_OK;
}

STDMETHODIMP FilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD caps = 0;
  if (HRESULT hr = GetCapabilities(&caps); FAILED(hr)) return hr;
  const DWORD asked = *pCapabilities;
  *pCapabilities = asked & caps;
  if (*pCapabilities == asked) return S_OK;
  // Example: asking 0b0011 against 0b0001 returns 0b0001 with S_FALSE, and asking 0b0010 returns 0
  // with E_FAIL.
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP FilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  // Media time is always supported; another format is supported if any seeker answers S_OK, and
  // the search stops there.
  if (*pFormat == TIME_FORMAT_MEDIA_TIME) return S_OK;
  HRESULT answer = S_FALSE;
  each_seeker([&](IMediaSeeking* s) {
    if (s->IsFormatSupported(pFormat) == S_OK) answer = S_OK;
    return answer != S_OK;
  });
  return answer;
}

STDMETHODIMP FilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  *pFormat = time_format_;
  return S_OK;
}

STDMETHODIMP FilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  return *pFormat == time_format_ ? S_OK : S_FALSE;
}

STDMETHODIMP FilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  // time_format_ changes only when no seeker failed; the search stops at the first failure, whose
  // code is returned.
  if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
  HRESULT result = S_OK;
  each_seeker([&](IMediaSeeking* s) {
    result = s->SetTimeFormat(pFormat);
    return SUCCEEDED(result);
  });
  if (SUCCEEDED(result)) time_format_ = *pFormat;
  return result;
}

namespace {

// The first answer of a getter from the seekers, renderers first.
template <class Each, class Get>
HRESULT first_answer(Each&& each, Get&& get) {
  // E_NOTIMPL with no seekers, the first success otherwise, or the last failure when none
  // succeeded.
  HRESULT result = E_NOTIMPL;
  each([&](IMediaSeeking* s) {
    result = get(s);
    return FAILED(result);
  });
  return result;
}

}  // namespace

STDMETHODIMP FilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  LONGLONG longest = 0;
  bool answered = false;
  each_seeker([&](IMediaSeeking* s) {
    LONGLONG d = 0;
    if (SUCCEEDED(s->GetDuration(&d))) {
      // The longest duration among the seekers that answered; seekers that fail are skipped.
      longest = answered ? std::max(longest, d) : d;
      answered = true;
    }
    return true;
  });
  if (!answered) return E_NOTIMPL;
  *pDuration = longest;
  return S_OK;
}

// Wraps each_seeker in a lambda because a member template cannot be passed as a callable. `call`
// is expanded inside a lambda that captures the caller's output pointers by reference.
#define PASS_FIRST(call)                                                               \
  first_answer([this](auto&& f) { return each_seeker(std::forward<decltype(f)>(f)); }, \
               [&](IMediaSeeking* s) { return s->call; })

STDMETHODIMP FilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  return PASS_FIRST(GetStopPosition(pStop));
}

STDMETHODIMP FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  return PASS_FIRST(GetCurrentPosition(pCurrent));
}

STDMETHODIMP FilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                            const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  // A null format means the graph's current one. When both sides match, Source is copied without
  // asking any filter.
  const GUID target = pTargetFormat ? *pTargetFormat : time_format_;
  const GUID source = pSourceFormat ? *pSourceFormat : time_format_;
  if (target == source) {
    *pTarget = Source;
    return S_OK;
  }
  return PASS_FIRST(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}

STDMETHODIMP FilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                       DWORD dwStopFlags) {
  HRESULT result = S_OK;
  HRESULT hr = each_seeker([&](IMediaSeeking* s) {
    result = s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    return SUCCEEDED(result);
  });
  // A failure here means no filter has IMediaSeeking; otherwise the first failing seeker's code,
  // or S_OK, is returned.
  if (FAILED(hr)) return hr;
  // Only a flag inside AM_SEEKING_PositioningBitsMask counts as a new current position; a change
  // to the stop position alone keeps the completion counts.
  if (SUCCEEDED(result) && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask)) {
    // A new position starts the streams again: their end-of-stream is forgotten.
    std::lock_guard<std::mutex> lock(event_lock_);
    reset_completion();
  }
  return result;
}

STDMETHODIMP FilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return PASS_FIRST(GetPositions(pCurrent, pStop));
}

STDMETHODIMP FilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return PASS_FIRST(GetAvailable(pEarliest, pLatest));
}

STDMETHODIMP FilterGraph::SetRate(double dRate) {
  // Zero is refused before any filter sees it; otherwise the first failing seeker's code is
  // returned.
  if (dRate == 0.0) return E_INVALIDARG;
  HRESULT result = S_OK;
  HRESULT hr = each_seeker([&](IMediaSeeking* s) {
    result = s->SetRate(dRate);
    return SUCCEEDED(result);
  });
  return FAILED(hr) ? hr : result;
}

STDMETHODIMP FilterGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  return PASS_FIRST(GetRate(pdRate));
}

STDMETHODIMP FilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  return PASS_FIRST(GetPreroll(pllPreroll));
}

#undef PASS_FIRST

}  // namespace dshow::runtime
