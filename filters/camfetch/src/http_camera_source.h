// The IP camera HTTP source: a live push source with one output pin per stream that the camera
// sends, configured through IAVFileReader (or, for tools that only name a source, with the
// camera's URL through IFileSourceFilter).
#pragma once

#include <atomic>
#include <memory>

#include <gdiplus.h>
#include <streams.h>

#include "iav_file_reader.h"
#include "qj/av_file_reader.h"
#include "qj/http_av_file_reader.h"
#include "qj/log.h"
#include "qj/wininet_http_client.h"

namespace camfetch {

class CHttpCameraPin;

class CHttpCameraSource : public CSource, public IAVFileReader, public IFileSourceFilter {
 public:
  static constexpr int kDefaultPreBufferFrames = 5;

  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  explicit CHttpCameraSource(LPUNKNOWN pUnk);
  ~CHttpCameraSource() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IAVFileReader. VFW_E_NOT_STOPPED unless the filter is stopped.
  STDMETHODIMP SetParam(BOOL logToFile, LPCWSTR logFilePath, LPCWSTR url, int snapshotRefresh,
                        LPCWSTR userName, LPCWSTR password, int preBufferFrames, int reserved1, int reserved2,
                        AVFileReaderLogCallback logCallback) override;

  // IFileSourceFilter: the camera URL with the other settings kept (without a log callback, the
  // log goes to the debugger output). When the camera yields no stream: VFW_E_INVALID_FILE_FORMAT
  // when its parts were no pictures, VFW_E_TIMEOUT when it sent none in time, E_FAIL otherwise.
  // The media type is ignored.
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // The pins are made on first demand, by connecting to the camera.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  // A live source cannot cue: VFW_S_CANT_CUE while paused.
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;

  // For the pins' streaming threads.
  QJ::InterfaceAVFileReader* reader() const { return reader_; }
  QJ::InterfaceLog* log() const { return log_; }
  bool running() const { return running_.load(); }
  // Paused or running: a pin waits for frames only then.
  bool active() const { return active_.load(); }
  CCritSec* FilterLock() { return &m_cStateLock; }

  // The pin name for a codec id; null when no pin is made for it.
  static const WCHAR* PinName(int codecId);

 private:
  void CreateOutputPins();
  void WriteLog(const char* line);

  ULONG_PTR gdiplus_token_ = 0;
  Gdiplus::GdiplusStartupInput gdiplus_input_;
  Gdiplus::GdiplusStartupOutput gdiplus_output_;

  std::unique_ptr<QJ::LogFactory> log_factory_;
  std::unique_ptr<QJ::HTTPAVFileReaderFactory> reader_factory_;
  std::unique_ptr<QJ::WININETHTTPClientFactory> client_factory_;
  QJ::InterfaceLog* log_ = nullptr;
  QJ::InterfaceAVFileReader* reader_ = nullptr;

  int pre_buffer_frames_ = kDefaultPreBufferFrames;
  // The camera is asked once per configuration; later pin queries answer from what it said, so
  // that a graph enumerating the pins of an unreachable camera does not reconnect each time.
  bool probed_ = false;
  QJ::OperationResult probe_result_;  // of that one attempt
  // Written under the filter lock, read by the streaming threads without it.
  std::atomic<bool> running_{false};
  std::atomic<bool> active_{false};
};

}  // namespace camfetch
