/*
 * Implements the RTSP sink filter. It owns a streaming server, one payload-handler prototype per
 * supported payload kind, its own reference clock and the input pins. Pause from stopped starts a
 * worker thread, which registers the connected pins that have a handler, sets the server up and
 * runs its event loop. Stop sets the stop event, wakes the handlers and joins that thread. The
 * configuration setters write the server's settings under its settings lock and only while the
 * filter is stopped, and the getters copy values out under the same lock.
 */
#include "rtsp_sink_filter.h"

#include <arpa/inet.h>
#include <wininet.h>

#include <cstring>

#include "aac_payload_handler.h"
#include "ac3_payload_handler.h"
#include "h264_payload_handler.h"
#include "mpa_payload_handler.h"
#include "mpeg4v_payload_handler.h"
#include "mpv_payload_handler.h"
#include "rtsp_input_pin.h"

namespace castpoint {
namespace {

// The URL splitter, loaded by name when a URL is set.
constexpr char16_t kWinINetLibrary[] = u"libplatform_wininet.so";
using CrackUrlFn = BOOL (*)(LPCSTR, DWORD, DWORD, LPURL_COMPONENTSA);

// Beside this module first: a bare name is searched from whichever library calls dlopen, which
// is not ours under a sanitizer's interceptors.
HMODULE LoadUrlSplitter() {
  HMODULE self = nullptr;
  WCHAR path[1024];
  // Finds this module's own file through the address of this function and swaps the file name for
  // the splitter's name. A path that fills the 1024-character buffer may be cut short, so that
  // case falls through to the bare name.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&LoadUrlSplitter), &self) &&
      GetModuleFileNameW(self, path, 1024) < 1024) {
    std::u16string beside(path);
    // When the path has no '/', rfind gives npos and npos + 1 wraps to 0, so the prefix is empty
    // and beside is just the bare name.
    beside = beside.substr(0, beside.rfind(u'/') + 1) + kWinINetLibrary;
    if (HMODULE library = LoadLibraryW(beside.c_str())) return library;
  }
  // The caller owns the returned handle and must free it with FreeLibrary.
  return LoadLibraryW(kWinINetLibrary);
}

// The highest RTP base port: both streams' RTP and RTCP ports must fit in 16 bits.
constexpr int kMaxRTPPort = 65535 - 3;
constexpr int kMaxPort = 65535;

// Callers null *out first, because it is written only on success; the memory comes from
// CoTaskMemAlloc and the caller frees it.
HRESULT CopyOut(std::u16string const& text, LPWSTR* out) {
  // The +1 counts the terminator: a 3-character string takes 8 bytes.
  size_t const bytes = (text.size() + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), bytes);
  *out = copy;
  return S_OK;
}

// Wide text into a settings field: "" for null, E_INVALIDARG when it does not fit.
HRESULT ToField(LPCWSTR text, size_t maxBytes, std::string* field) {
  // The limit counts UTF-8 bytes, not characters, so a character outside ASCII counts two or more.
  // A null text clears the field.
  std::string value = text ? win32::to_utf8(text) : std::string();
  if (value.size() > maxBytes) return E_INVALIDARG;
  *field = std::move(value);
  return S_OK;
}

bool IsMulticast(in_addr address) {
  uint32_t const host = ntohl(address.s_addr);
  return host >= 0xE0000000u && host <= 0xEFFFFFFFu;
}

}  // namespace

CUnknown* WINAPI CRTSPSinkFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  std::string const name = win32::to_utf8(u"Tarrowmede RTSP Sink Filter");
  auto* filter = new (std::nothrow) CRTSPSinkFilter(name.c_str(), pUnk, phr);
  // When allocation fails, the factory returns null and reports E_OUTOFMEMORY if phr was given.
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CRTSPSinkFilter::CRTSPSinkFilter(const char* name, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(name, pUnk, &fFilterLock, CLSID_RTSPSinkFilter, phr), CAMThread(phr) {
  // The filter holds a non-delegating reference from here until the destructor releases it.
  fClock = new CRTSPClock(this, phr);
  fClock->NonDelegatingAddRef();
  // The event starts signalled to mean stopped. Pause resets it before starting the worker, and
  // Stop, the destructor and failed starts set it again.
  fStopEvent.Set();
  fServer = new CStreamingServer(fStopEvent);
  // From the worker, once the last packet of every stream has gone out.
  fServer->SetCompletionHandler([this] {
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  });
  live::UsageEnvironment& env = fServer->Env();
  // Pins reach these prototypes through Prototypes(). The destructor closes them before it deletes
  // the server they were built with.
  fPrototypes = {new CMPAPayloadHandler(env, fServer),  new CAC3PayloadHandler(env, fServer),
                 new CAACPayloadHandler(env, fServer),  new CMPVPayloadHandler(env, fServer),
                 new CH264PayloadHandler(env, fServer), new CMPEG4VPayloadHandler(env, fServer)};
}

CRTSPSinkFilter::~CRTSPSinkFilter() {
  // A graph releases its filters stopped; make sure of it all the same.
  fStopEvent.Set();
  if (ThreadExists()) {
    // Waking the handlers ends any wait inside them before Close joins the worker thread.
    fServer->WakeHandlers();
    Close();
  }
  // Teardown runs even when no worker exists. Then the pins go, then the prototypes, and only
  // after them the server, since each handler holds fServer.
  fServer->Teardown();
  for (CRTSPInputPin* pin : fPins) delete pin;
  fPins.clear();
  for (CPayloadHandler* prototype : fPrototypes) live::Medium::close(prototype);
  fPrototypes.clear();
  delete fServer;
  // Drops the reference taken in the constructor.
  fClock->NonDelegatingRelease();
}

STDMETHODIMP CRTSPSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Seeking is answered by one pin: the cached fSeekingPin, else the first connected pin whose
  // PositionQueryInterface succeeds. That pin stays cached until ClearSeekingPin drops it.
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    CAutoLock lock(&fPinListLock);
    if (fSeekingPin) return fSeekingPin->PositionQueryInterface(riid, ppv);
    for (CRTSPInputPin* pin : fPins) {
      if (pin->IsConnected() && SUCCEEDED(pin->PositionQueryInterface(riid, ppv))) {
        fSeekingPin = pin;
        return S_OK;
      }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  if (riid == IID_IRTSPSinkConfig) return GetInterface(static_cast<IRTSPSinkConfig*>(this), ppv);
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  // The clock object answers this itself, so the pointer refers to the clock, not to the filter.
  if (riid == IID_IReferenceClock) return fClock->NonDelegatingQueryInterface(riid, ppv);
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- pins ------------------------------------------------------------------------------------

int CRTSPSinkFilter::GetPinCount() {
  CAutoLock lock(&fPinListLock);
  // The first pin is created lazily on the first count; if AddInputPin fails, the count stays at
  // zero.
  if (fPins.empty()) AddInputPin();
  return static_cast<int>(fPins.size());
}

CBasePin* CRTSPSinkFilter::GetPin(int n) {
  CAutoLock lock(&fPinListLock);
  // An out-of-range n, negative included, gives null; no reference is added to the pin returned.
  return n >= 0 && n < static_cast<int>(fPins.size()) ? fPins[static_cast<size_t>(n)] : nullptr;
}

std::vector<CRTSPInputPin*> CRTSPSinkFilter::Pins() {
  CAutoLock lock(&fPinListLock);
  // Callers get a copy, so they can iterate without holding the pin-list lock.
  return fPins;
}

HRESULT CRTSPSinkFilter::AddInputPin() {
  CAutoLock lock(&fPinListLock);
  WCHAR name[50];
  // Names are 1-based ("Input 1"), while the stream index passed next is 0-based and chooses the
  // pin's ports.
  wsprintfW(name, u"Input %d", static_cast<int>(fPins.size()) + 1);
  HRESULT hr = S_OK;
  // Every pin shares the filter lock as its state lock.
  auto* pin = new (std::nothrow) CRTSPInputPin(static_cast<int>(fPins.size()), name, this, &fFilterLock, &hr);
  if (!pin) return E_OUTOFMEMORY;
  // A pin whose constructor reported failure is deleted and never listed.
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  fPins.push_back(pin);
  // Signals that the set of pins changed, so pin enumerators see it.
  IncrementPinVersion();
  return S_OK;
}

void CRTSPSinkFilter::ClearSeekingPin(CRTSPInputPin* pin) {
  CAutoLock lock(&fPinListLock);
  // The cache is cleared only when this pin is the cached one, so another pin leaving keeps the
  // current seeking pin.
  if (fSeekingPin == pin) fSeekingPin = nullptr;
}

void CRTSPSinkFilter::NotifyEndOfStream() {
  std::vector<CRTSPInputPin*> pins = Pins();
  size_t done = 0;
  // Unconnected pins count as finished. With two pins, one unconnected and one at end of stream,
  // done is 2 and completion goes ahead.
  for (CRTSPInputPin* pin : pins) done += !pin->IsConnected() || pin->ReachedEndOfStream();
  if (done != pins.size()) return;
  // Up to two seconds of media may still be queued: complete when it has been sent.
  if (ThreadExists()) {
    fServer->RequestCompletion();
  } else {
    // With no worker thread there is no event loop to report completion, so the filter sends
    // EC_COMPLETE directly.
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  }
}

// ---- state -----------------------------------------------------------------------------------

STDMETHODIMP CRTSPSinkFilter::Pause() {
  CAutoLock lock(&fFilterLock);
  // Only the step from stopped with no worker starts one; any other Pause goes straight to the
  // base class.
  if (m_State == State_Stopped && !ThreadExists()) {
    // Both events are reset before Create, so the wait below sees only this start's signals.
    fStopEvent.Reset();
    fStartedEvent.Reset();
    if (!Create()) {
      // Restores the stopped signal that was reset above.
      fStopEvent.Set();
      return E_UNEXPECTED;
    }
    // Waits for the first of three events. Index 0 is the worker announcing it plays. The others
    // are a stop, or the thread handle signalling its exit, as when Setup fails and fStartedEvent
    // is never set.
    HANDLE const events[] = {fStartedEvent, fStopEvent, m_hThread};
    if (WaitForMultipleObjects(3, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      // The worker has ended (or is ending): take its handle so that the next Pause tries again.
      fStopEvent.Set();
      Close();
      return E_FAIL;
    }
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CRTSPSinkFilter::Stop() {
  CAutoLock lock(&fFilterLock);
  // Before the pins go inactive: a Receive waiting at the clock gate or on a full cache holds
  // the pin's receive lock, which Inactive takes.
  fStopEvent.Set();
  for (CRTSPInputPin* pin : Pins())
    if (pin->handler) pin->handler->Wake();
  HRESULT const hr = CBaseFilter::Stop();
  // Close blocks until the worker has left its loop and ended, then releases the thread handle.
  // Setting the event a second time does no harm.
  if (ThreadExists()) {
    fStopEvent.Set();
    fServer->WakeHandlers();
    Close();
  }
  return hr;
}

DWORD CRTSPSinkFilter::ThreadProc() {
  // Only pins that are connected and have a handler become server streams; any other pin is left
  // out.
  for (CRTSPInputPin* pin : Pins())
    if (pin->IsConnected() && pin->handler) fServer->AddStream(pin);
  fServer->AlignBaseTimes();
  HRESULT const hr = fServer->Setup();
  // On a Setup failure fStartedEvent is never set, so the thread's exit wakes Pause, which returns
  // E_FAIL.
  if (SUCCEEDED(hr)) {
    // Playing before Pause returns: the handlers are prepared before the first sample arrives.
    fServer->StartPlaying();
    fStartedEvent.Set();
    // Returns only when the event loop ends. Stop sets fStopEvent, which the server was built
    // with, before it joins this thread.
    fServer->doEventLoop();
  }
  // Both paths tear down and clear the streams, so the next Pause starts from an empty stream
  // list.
  fServer->Teardown();
  fServer->ClearStreams();
  // The HRESULT becomes the thread's exit code.
  return static_cast<DWORD>(hr);
}

// ---- IRTSPSinkConfig -------------------------------------------------------------------------

HRESULT CRTSPSinkFilter::CheckStopped() {
  CAutoLock lock(&fFilterLock);
  // Reads the state under the filter lock, the lock Pause and Stop hold while they change it.
  return m_State == State_Stopped ? S_OK : VFW_E_WRONG_STATE;
}

STDMETHODIMP CRTSPSinkFilter::SetURL(LPCWSTR url) {
  // Null gives E_POINTER and empty gives E_INVALIDARG, both before the state check.
  if (!url) return E_POINTER;
  if (!*url) return E_INVALIDARG;
  if (HRESULT hr = CheckStopped(); FAILED(hr)) return hr;

  // The splitter library is loaded for this call only and freed on every path once loaded.
  HMODULE library = LoadUrlSplitter();
  if (!library) return HRESULT_FROM_WIN32(GetLastError());
  auto crack = reinterpret_cast<CrackUrlFn>(GetProcAddress(library, "InternetCrackUrlA"));
  if (!crack) {
    HRESULT const hr = HRESULT_FROM_WIN32(GetLastError());
    FreeLibrary(library);
    return hr;
  }
  std::string const text = win32::to_utf8(url);
  // Text longer than the 2048-byte path buffer below is refused before splitting.
  if (text.size() > 2048) {
    FreeLibrary(library);
    return E_INVALIDARG;
  }
  char scheme[32], host[256], user[128], password[128], path[2048], extra[260];
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszScheme = scheme;
  parts.dwSchemeLength = sizeof scheme;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  parts.lpszUserName = user;
  parts.dwUserNameLength = sizeof user;
  parts.lpszPassword = password;
  parts.dwPasswordLength = sizeof password;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  // Each length gives the splitter its buffer size. If a part does not fit, the call fails and its
  // error is returned.
  BOOL const cracked = crack(text.c_str(), 0, 0, &parts);
  HRESULT const crackError = cracked ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  FreeLibrary(library);
  if (!cracked) return crackError;

  std::string address;
  in_addr parsed{};
  if (strcasecmp(host, "@") != 0 && ::inet_pton(AF_INET, host, &parsed) == 1 && IsMulticast(parsed)) {
    address = host;
  }
  // A leading '/' is dropped, so path "/live" gives "live". An empty name keeps the stream name
  // already set.
  std::string name = path[0] == '/' ? path + 1 : path;
  if (name.size() > ServerSettings::kFieldMax) return E_INVALIDARG;
  // The splitter reports port 0 when the URL gives none.
  int const rtspPort = parts.nPort ? parts.nPort : 554;
  // The RTP ports follow ten above the RTSP port and must stay in range too.
  if (rtspPort + 10 > kMaxRTPPort) return E_INVALIDARG;

  // All four fields change under one settings lock, so getters see either the old URL's values or
  // the new ones.
  std::lock_guard lock(fServer->SettingsLock());
  ServerSettings& settings = fServer->Settings();
  settings.multicastAddress = address;
  if (!name.empty()) settings.streamName = name;
  settings.rtspPort = rtspPort;
  // For example, RTSP port 8554 gives RTP base 8564. The highest RTSP port accepted is 65522,
  // whose RTP base is 65532.
  settings.rtpPort = rtspPort + 10;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetURL(LPWSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  std::lock_guard lock(fServer->SettingsLock());
  ServerSettings const& settings = fServer->Settings();
  // A URL the server published takes precedence. Otherwise one is built from this machine's
  // address, leaving ":554" out.
  if (!settings.publishedURL.empty()) return CopyOut(settings.publishedURL, url);
  // With no stream name or no positive RTSP port there is nothing to build: E_FAIL, with *url left
  // null.
  if (settings.streamName.empty() || settings.rtspPort <= 0) return E_FAIL;
  std::string const address = live::addressString(live::ourIPAddress(fServer->Env()));
  std::string text =
      settings.rtspPort == 554
          ? "rtsp://" + address + "/" + settings.streamName
          : "rtsp://" + address + ":" + std::to_string(settings.rtspPort) + "/" + settings.streamName;
  // Capped at 2047 UTF-8 bytes before conversion.
  if (text.size() > 2047) text.resize(2047);
  return CopyOut(win32::to_utf16(text), url);
}

STDMETHODIMP CRTSPSinkFilter::SetSessionInfo(LPCWSTR text) {
  std::string value;
  // The argument is checked first, then the state, so oversize text is E_INVALIDARG even while
  // running.
  if (HRESULT hr = ToField(text, ServerSettings::kFieldMax, &value); FAILED(hr)) return hr;
  if (HRESULT hr = CheckStopped(); FAILED(hr)) return hr;
  std::lock_guard lock(fServer->SettingsLock());
  fServer->Settings().sessionInfo = std::move(value);
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetSessionInfo(LPWSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  std::lock_guard lock(fServer->SettingsLock());
  return CopyOut(win32::to_utf16(fServer->Settings().sessionInfo), text);
}

STDMETHODIMP CRTSPSinkFilter::SetSessionDescription(LPCWSTR text) {
  std::string value;
  if (HRESULT hr = ToField(text, ServerSettings::kDescriptionMax, &value); FAILED(hr)) return hr;
  if (HRESULT hr = CheckStopped(); FAILED(hr)) return hr;
  std::lock_guard lock(fServer->SettingsLock());
  fServer->Settings().sessionDescription = std::move(value);
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetSessionDescription(LPWSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  std::lock_guard lock(fServer->SettingsLock());
  return CopyOut(win32::to_utf16(fServer->Settings().sessionDescription), text);
}

STDMETHODIMP CRTSPSinkFilter::SetMulticastTTL(int ttl) {
  // A TTL must fit in a byte, 0 to 255.
  if (ttl < 0 || ttl > 255) return E_INVALIDARG;
  if (HRESULT hr = CheckStopped(); FAILED(hr)) return hr;
  std::lock_guard lock(fServer->SettingsLock());
  fServer->Settings().ttl = ttl;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetMulticastTTL(int* ttl) {
  if (!ttl) return E_POINTER;
  std::lock_guard lock(fServer->SettingsLock());
  *ttl = fServer->Settings().ttl;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::SetSSM(int flag) {
  if (HRESULT hr = CheckStopped(); FAILED(hr)) return hr;
  std::lock_guard lock(fServer->SettingsLock());
  // Any int is stored, and GetSSM returns it unchanged.
  fServer->Settings().ssm = flag;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetSSM(int* flag) {
  if (!flag) return E_POINTER;
  std::lock_guard lock(fServer->SettingsLock());
  *flag = fServer->Settings().ssm;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::SetRTPPort(int port) {
  // At the highest base, 65532, stream 0 uses ports 65532 and 65533 and stream 1 uses 65534 and
  // 65535.
  if (port <= 0 || port > kMaxRTPPort) return E_INVALIDARG;
  if (HRESULT hr = CheckStopped(); FAILED(hr)) return hr;
  std::lock_guard lock(fServer->SettingsLock());
  fServer->Settings().rtpPort = port;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetRTPPort(int* port) {
  if (!port) return E_POINTER;
  std::lock_guard lock(fServer->SettingsLock());
  *port = fServer->Settings().rtpPort;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::SetRTSPPort(int port) {
  if (port <= 0 || port > kMaxPort) return E_INVALIDARG;
  if (HRESULT hr = CheckStopped(); FAILED(hr)) return hr;
  std::lock_guard lock(fServer->SettingsLock());
  // Unlike SetURL, this leaves the RTP base port where it is.
  fServer->Settings().rtspPort = port;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetRTSPPort(int* port) {
  if (!port) return E_POINTER;
  std::lock_guard lock(fServer->SettingsLock());
  *port = fServer->Settings().rtspPort;
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetMulticastAddress(LPWSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  std::lock_guard lock(fServer->SettingsLock());
  std::string const& address = fServer->Settings().multicastAddress;
  // An empty address stands for the default group, and that group is what is reported.
  return CopyOut(win32::to_utf16(address.empty() ? kDefaultGroup : address), text);
}

STDMETHODIMP CRTSPSinkFilter::SetMulticastAddress(LPCWSTR text) {
  std::string value;
  if (HRESULT hr = ToField(text, ServerSettings::kFieldMax, &value); FAILED(hr)) return hr;
  in_addr parsed{};
  // Empty clears the address to the default group. Any other text must parse as a dotted IPv4
  // address, multicast or not.
  if (!value.empty() && ::inet_pton(AF_INET, value.c_str(), &parsed) != 1) return E_INVALIDARG;
  if (HRESULT hr = CheckStopped(); FAILED(hr)) return hr;
  std::lock_guard lock(fServer->SettingsLock());
  fServer->Settings().multicastAddress = std::move(value);
  return S_OK;
}

// ---- IFileSinkFilter, ISpecifyPropertyPages --------------------------------------------------

STDMETHODIMP CRTSPSinkFilter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  if (!pszFileName) return E_POINTER;
  // The file name is taken as an RTSP URL; the media type is not used.
  return SetURL(pszFileName);
}

STDMETHODIMP CRTSPSinkFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  GetURL(ppszFileName);
  if (pmt) {
    // The media type is zeroed, and only its major type is set to stream.
    std::memset(pmt, 0, sizeof *pmt);
    pmt->majortype = MEDIATYPE_Stream;
  }
  return S_OK;
}

STDMETHODIMP CRTSPSinkFilter::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  // The filter has a single page. The caller frees pElems with CoTaskMemFree; if allocation fails,
  // the count goes back to 0.
  pPages->cElems = 1;
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pPages->pElems) {
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pPages->pElems[0] = CLSID_RTSPSinkPropertyPage;
  return S_OK;
}

}  // namespace castpoint
