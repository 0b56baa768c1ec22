/*
 * Implements the camera source filter. The constructor starts GDI+, creates the HTTP client,
 * reader and log factories, and points the reader's settings at the client factory and the log.
 * Configuration arrives through SetParam, or through Load, which reuses the stored settings with a
 * new URL. Both end in CreateOutputPins, which opens the reader once, makes a pin for each stream
 * whose codec has a pin name, and closes the connection again. Run starts a background open that
 * the pins' streaming threads read from, and Stop closes it. State changes happen under
 * m_cStateLock, and running_ and active_ are atomics so the streaming threads can read them
 * without that lock.
 */
#include "http_camera_source.h"

#include <new>
#include <string>

#include "http_camera_pin.h"
#include "qj/http_av_file_reader.h"

namespace camfetch {
namespace {

// Default callback for Load. The appended newline puts each log line on a line of its own in the
// debugger output.
void DebugOutputLog(const WCHAR* line) {
  OutputDebugStringW((std::u16string(line) + u"\n").c_str());
}

}  // namespace

// The nothrow new turns an allocation failure into a null result with E_OUTOFMEMORY instead of an
// exception. phr may be null.
CUnknown* WINAPI CHttpCameraSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* filter = new (std::nothrow) CHttpCameraSource(pUnk);
  if (phr) *phr = filter ? S_OK : E_OUTOFMEMORY;
  return filter;
}

CHttpCameraSource::CHttpCameraSource(LPUNKNOWN pUnk)
    : CSource(NAME("Tarrowmede IP HTTP Source"), pUnk, CLSID_TarrowmedeIPHTTPSource) {
  // The token is kept for the matching GdiplusShutdown, which is the destructor's last step.
  Gdiplus::GdiplusStartup(&gdiplus_token_, &gdiplus_input_, &gdiplus_output_);
  client_factory_ = std::make_unique<QJ::WININETHTTPClientFactory>();
  reader_factory_ = std::make_unique<QJ::HTTPAVFileReaderFactory>();
  log_factory_ = std::make_unique<QJ::LogFactory>();
  log_ = log_factory_->Create();
  // reader_ stays null when the factory fails, and the methods below check for that: SetParam
  // answers S_FALSE, Load E_OUTOFMEMORY and GetCurFile E_FAIL.
  reader_ = reader_factory_->Create();
  if (reader_) {
    reader_->GetSettings().clientFactory = client_factory_.get();
    reader_->GetSettings().log = log_;
  }
}

CHttpCameraSource::~CHttpCameraSource() {
  // The pins' streaming threads use the reader: they go first.
  running_ = false;
  active_ = false;
  while (m_iPins > 0) delete m_paStreams[m_iPins - 1];
  // The reader goes before the client factory and the log that its settings point at, and the log
  // goes before its own factory.
  if (reader_) reader_factory_->Destroy(reader_);
  if (log_) log_factory_->Destroy(log_);
  client_factory_.reset();
  reader_factory_.reset();
  log_factory_.reset();
  Gdiplus::GdiplusShutdown(gdiplus_token_);
}

// Adds the two configuration interfaces on top of what CSource answers. A null ppv is refused
// before any lookup.
STDMETHODIMP CHttpCameraSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAVFileReader) return GetInterface(static_cast<IAVFileReader*>(this), ppv);
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

void CHttpCameraSource::WriteLog(const char* line) {
  if (log_) log_->Write(line);
}

// Streams whose codec gets null here get no pin, because CreateOutputPins skips them.
const WCHAR* CHttpCameraSource::PinName(int codecId) {
  switch (codecId) {
    case QJ::kCodecMjpeg:
      return u"Motion JPEG Output";
    case QJ::kCodecH264:
      return u"H264 Output";
    case QJ::kCodecMpeg4:
      return u"MPEG4 Output";
    case QJ::kCodecG711Ulaw:
      return u"G711 PCM ULAW -> PCMOutput";
    case QJ::kCodecG711Alaw:
      return u"G711 PCM ALAW -> PCMOutput";
    case QJ::kCodecG726_40k:
      return u"G726 40k ADPCM -> PCM Output";
    case QJ::kCodecG726_32k:
      return u"G726 32k ADPCM -> PCM Output";
    case QJ::kCodecG726_24k:
      return u"G726 24k ADPCM -> PCM Output";
    case QJ::kCodecG726_16k:
      return u"G726 16k ADPCM -> PCM Output";
    case QJ::kCodecAac:
      return u"AAC Output";
    case QJ::kCodecYuv420p:
      return u"YUV 420 P Output";
    case QJ::kCodecRgb24:
      return u"RGB24 Output";
    case QJ::kCodecMp3:
      return u"MP3 Output";
    case QJ::kCodecPcm:
      return u"PCM Output";
    default:
      return nullptr;
  }
}

STDMETHODIMP CHttpCameraSource::SetParam(BOOL logToFile, LPCWSTR logFilePath, LPCWSTR url,
                                         int snapshotRefresh, LPCWSTR userName, LPCWSTR password,
                                         int preBufferFrames, int /*reserved1*/, int /*reserved2*/,
                                         AVFileReaderLogCallback logCallback) {
  // S_FALSE is a success code, so a caller checking only FAILED() will not notice that the reader
  // was never created.
  if (!reader_) {
    WriteLog("Filter SetParam S_FALSE");
    return S_FALSE;
  }
  // All four strings are checked before the lock is taken. Assigning a null LPCWSTR to the
  // settings strings would not be valid.
  if (!logFilePath || !url || !userName || !password) return E_POINTER;
  {
    CAutoLock lock(&m_cStateLock);
    // The reader's threads and the log read these settings while the graph runs.
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    QJ::ConnectionSettings& settings = reader_->GetSettings();
    settings.url = url;
    settings.snapshotRefresh = snapshotRefresh;
    settings.userName = userName;
    settings.password = password;
    pre_buffer_frames_ = preBufferFrames;
    // Clearing probed_ lets CreateOutputPins ask the camera again, but only while no pins exist,
    // since it returns early when m_iPins > 0.
    probed_ = false;
    if (log_) {
      QJ::LogSettings& log = log_->GetSettings();
      log.callback = logCallback;
      log.toFile = logToFile != FALSE;
      log.filePath = logFilePath;
    }
    // This re-enters m_cStateLock on the same thread, which a critical section allows. It blocks
    // while the camera is contacted.
    CreateOutputPins();
  }
  WriteLog("Filter SetParam S_OK");
  return S_OK;
}

STDMETHODIMP CHttpCameraSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* /*pmt*/) {
  if (!pszFileName) return E_POINTER;
  if (!reader_) return E_OUTOFMEMORY;
  std::u16string path;
  std::u16string user;
  std::u16string password;
  int refresh = 0;
  int frames = 0;
  BOOL to_file = FALSE;
  // Used only when no callback was set before.
  AVFileReaderLogCallback callback = &DebugOutputLog;
  {
    CAutoLock lock(&m_cStateLock);
    // The values are copied under the lock so that SetParam receives strings that do not point
    // into the settings it rewrites.
    const QJ::ConnectionSettings& settings = reader_->GetSettings();
    user = settings.userName;
    password = settings.password;
    refresh = settings.snapshotRefresh;
    frames = pre_buffer_frames_;
    if (log_) {
      path = log_->GetSettings().filePath;
      to_file = log_->GetSettings().toFile ? TRUE : FALSE;
      // A tool that names only the URL has no callback to give: the lines go to the debugger
      // output (on stderr with PLATFORM_DEBUG_OUTPUT set).
      if (log_->GetSettings().callback) callback = log_->GetSettings().callback;
    }
  }
  // Only the URL is new. SetParam still refuses the call unless the filter is stopped.
  const HRESULT hr = SetParam(to_file, path.c_str(), pszFileName, refresh, user.c_str(), password.c_str(),
                              frames, 0, 0, callback);
  if (FAILED(hr)) return hr;
  if (GetPinCount() > 0) return S_OK;
  // probe_result_ is written under this lock by CreateOutputPins. The rfind at position 0 is a
  // prefix test: a message starting with "no frame" that also contains "refused" gives
  // VFW_E_INVALID_FILE_FORMAT, one without "refused" gives VFW_E_TIMEOUT, and any other message
  // gives E_FAIL.
  CAutoLock lock(&m_cStateLock);
  // The cause is in the log; the code tells a camera that sent nothing usable from one not reached.
  if (probe_result_.message.rfind("no frame", 0) == 0)
    return probe_result_.message.find("refused") != std::string::npos ? VFW_E_INVALID_FILE_FORMAT : VFW_E_TIMEOUT;
  return E_FAIL;
}

STDMETHODIMP CHttpCameraSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  // The out pointer was cleared first, so callers see null on this failure path too.
  if (!reader_) return E_FAIL;
  std::u16string url;
  {
    CAutoLock lock(&m_cStateLock);
    url = reader_->GetSettings().url;
  }
  // An empty type with no format block, so the caller has nothing extra to free.
  if (pmt) *pmt = AM_MEDIA_TYPE{};
  return AMGetWideString(url.c_str(), ppszFileName);
}

void CHttpCameraSource::CreateOutputPins() {
  CAutoLock lock(&m_cStateLock);
  // Probing while running would close the connection that Run opened.
  if (m_iPins > 0 || probed_ || !reader_ || m_State != State_Stopped) return;
  // Set before the open, so a failed attempt is not repeated until SetParam clears the flag.
  probed_ = true;
  // Pins describe what the camera sends, so ask it; the connection is closed again until Run.
  probe_result_ = reader_->Open(pre_buffer_frames_);
  const std::vector<QJ::StreamInfo> streams = reader_->GetStreams();
  double start = 0.0;
  double end = 0.0;
  reader_->GetDuration(start, end);
  reader_->Close();
  for (const QJ::StreamInfo& stream : streams) {
    const WCHAR* name = PinName(stream.codecId);
    if (!name) continue;
    HRESULT hr = S_OK;
    // The pin adds itself to the filter's list, which owns it from then on.
    auto* pin = new (std::nothrow) CHttpCameraPin(this, &hr, name, stream, &m_cStateLock);
    // Out of memory ends the loop, and the pins made so far are kept.
    if (!pin) break;
    if (FAILED(hr)) {
      // Deleting the pin also takes it back out of the filter's list, which it joined in its
      // constructor.
      delete pin;
      continue;
    }
    // The span is taken as seconds and scaled to 100 ns units: 2.5 s gives 2.5 × 1000 × 10000 =
    // 25,000,000.
    pin->SetDuration(static_cast<REFERENCE_TIME>((end - start) * 1000 * 10000));
  }
}

int CHttpCameraSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  // The first query probes the camera. After that, probed_ keeps later queries from reconnecting,
  // even when no pin was made.
  if (m_iPins == 0) CreateOutputPins();
  return m_iPins;
}

CBasePin* CHttpCameraSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (m_iPins == 0) CreateOutputPins();
  // Out-of-range indexes give null rather than reading past the pin array.
  if (n < 0 || n >= m_iPins) return nullptr;
  return m_paStreams[n];
}

STDMETHODIMP CHttpCameraSource::Pause() {
  CAutoLock lock(&m_cStateLock);
  // Set while paused as well, so that a pin waits for frames then too.
  active_ = true;
  return CSource::Pause();
}

STDMETHODIMP CHttpCameraSource::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_cStateLock);
  // A Run after a Pause from running finds running_ still set and does not reopen the connection.
  if (!running_) {
    // The pins start taking frames only once the connection has its pre-buffer.
    // Connecting and filling it happen on the reader's thread: Run and a Stop after it never
    // wait for the camera.
    if (reader_) {
      // MarkStart is called before the background open is started.
      reader_->MarkStart();
      reader_->OpenInBackground(pre_buffer_frames_);
    }
    running_ = true;
  }
  active_ = true;
  WriteLog("Filter Run");
  return CSource::Run(tStart);
}

STDMETHODIMP CHttpCameraSource::Stop() {
  CAutoLock lock(&m_cStateLock);
  // The flags are cleared and the reader closed before the base Stop stops the pins' threads, so a
  // thread waiting for a frame sees active() false instead of waiting on the camera.
  running_ = false;
  active_ = false;
  if (reader_) reader_->Close();
  WriteLog("Filter Stop");
  return CSource::Stop();
}

// The timeout is unused because the state is reported at once.
STDMETHODIMP CHttpCameraSource::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  CAutoLock lock(&m_cStateLock);
  *State = m_State;
  return m_State == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

}  // namespace camfetch
