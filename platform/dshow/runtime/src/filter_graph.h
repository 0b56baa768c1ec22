// The filter graph manager (CLSID_FilterGraph).
//
// Locks: state_lock_ serialises building and state changes; event_lock_ guards the event queue
// and is the only one filters reach (through IMediaEventSink::Notify) from their threads, so it
// is always taken last and never held while calling out.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dshow.h>

#include "com_object.h"

namespace dshow::runtime {

// A single object serves every listed interface through the ComObject base. The paired overloads
// of RenderFile, AddSourceFilter, Run and GetState exist because IGraphBuilder and IMediaControl,
// and IMediaControl and IMediaFilter, declare methods with those names but different parameters.
// Each interface's entry therefore binds to the overload whose signature it declares.
class FilterGraph final : public ComObject<IFilterGraph2, IMediaControl, IMediaEventEx, IMediaEventSink,
                                           IMediaSeeking, IMediaFilter> {
 public:
  FilterGraph();
  ~FilterGraph() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;
  // IGraphBuilder
  STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
  STDMETHODIMP Render(IPin* ppinOut) override;
  STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
  STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                               IBaseFilter** ppFilter) override;
  STDMETHODIMP SetLogFile(DWORD_PTR hFile) override;
  STDMETHODIMP Abort() override;
  STDMETHODIMP ShouldOperationContinue() override;
  // IFilterGraph2
  STDMETHODIMP AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                         IBaseFilter** ppFilter) override;
  STDMETHODIMP ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) override;

  // IMediaControl
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
  STDMETHODIMP RenderFile(BSTR strFilename) override;
  STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
  STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override;
  STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override;
  STDMETHODIMP StopWhenReady() override;

  // IMediaEvent(Ex)
  STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;
  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
  STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaEventSink
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaSeeking: passed to the filters that expose it, renderers first.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  // IPersist / IMediaFilter (the graph as a whole)
  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

 private:
  // A member filter paired with the name it holds in this graph. The filter is held through a
  // ComPtr, so the entry keeps it referenced for as long as it stays in filters_.
  struct Entry {
    com::ComPtr<IBaseFilter> filter;
    std::u16string name;
  };
  // One queued notification, carrying the code and both parameters in the form Notify takes them
  // and GetEvent returns them.
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // Returns a pointer into filters_, which the vector invalidates when it reallocates or when an
  // entry is erased. Use it before the list changes.
  Entry* find_entry(IBaseFilter* filter);
  bool in_graph(IPin* pin);
  std::u16string unique_name(LPCWSTR requested, IBaseFilter* filter, bool* renamed);
  // Filters ordered so that each comes before every filter upstream of it.
  std::vector<com::ComPtr<IBaseFilter>> downstream_first();
  HRESULT connect_through(IPin* out, IPin* in, int depth);
  HRESULT try_intermediate(IPin* out, IPin* in, const CLSID& clsid, const std::u16string& name, int depth);
  HRESULT run_locked(REFERENCE_TIME start);
  HRESULT pause_locked();
  HRESULT stop_locked();
  HRESULT choose_default_clock_locked();
  void set_clock_locked(IReferenceClock* clock);
  REFERENCE_TIME clock_now_locked();
  void reset_completion();
  void post_locked(const Event& e);
  template <class F>
  HRESULT each_seeker(F&& f);

  // Recursive, so a thread that already holds it inside one graph method can enter another method
  // that locks it again without deadlocking.
  std::recursive_mutex state_lock_;
  std::vector<Entry> filters_;
  std::vector<CLSID> chain_;  // the intermediate classes of the Connect in progress
  // A new graph starts stopped.
  FILTER_STATE state_ = State_Stopped;
  com::ComPtr<IReferenceClock> clock_;
  bool clock_chosen_ = false;  // by the application (SetSyncSource) or by SetDefaultSyncSource
  REFERENCE_TIME start_time_ = 0;
  REFERENCE_TIME paused_at_ = 0;
  bool has_run_since_stop_ = false;
  // Starts as TIME_FORMAT_MEDIA_TIME, whose positions and durations are in 100-nanosecond units,
  // the same unit as the REFERENCE_TIME fields above.
  GUID time_format_ = TIME_FORMAT_MEDIA_TIME;

  // A plain std::mutex rather than a recursive one, because std::condition_variable waits only
  // with std::unique_lock<std::mutex>. Since it is never held while calling out, no path re-enters
  // it on the same thread.
  std::mutex event_lock_;
  // Waiters must re-check their condition after waking, since std::condition_variable can wake
  // spuriously; the predicate form of wait does this.
  std::condition_variable event_cv_;
  // A deque allows cheap insertion and removal at both ends without moving the other queued
  // events.
  std::deque<Event> events_;
  HANDLE event_handle_ = nullptr;
  LONG notify_flags_ = 0;
  bool default_complete_ = true;
  size_t renderers_ = 0;
  // A set, so the same LONG_PTR recorded twice is held only once, whereas anonymous_completions_
  // beside it is a plain count.
  std::set<LONG_PTR> completed_;
  size_t anonymous_completions_ = 0;
  HRESULT completion_status_ = S_OK;
  bool completion_posted_ = false;
  bool active_ = false;
  unsigned stops_ = 0;  // counts Stop calls, so that a WaitForCompletion in progress sees one  // paused or
                        // running: EC_COMPLETE counts
};

}  // namespace dshow::runtime
