// The RTSP sink filter: up to two compressed input streams (at most one video) sent as
// multicast RTP with RTCP and announced by an RTSP server, run by a worker thread of the filter
// from Pause to Stop.
#pragma once

#include <streams.h>

#include <vector>

#include "payload_handler.h"
#include "rtsp_sink_config.h"
#include "streaming_server.h"

namespace castpoint {

class CRTSPInputPin;
class CRTSPSinkFilter;

// The filter's own clock, so that the graph may choose it.
class CRTSPClock : public CBaseReferenceClock {
 public:
  CRTSPClock(CRTSPSinkFilter* filter, HRESULT* phr)
      : CBaseReferenceClock(nullptr, nullptr, phr), fFilter(filter) {}
  ~CRTSPClock() override { ShutdownAdviseThread(); }

 private:
  CRTSPSinkFilter* fFilter;
};

class CRTSPSinkFilter : public CBaseFilter,
                        public CAMThread,
                        public IAMFilterMiscFlags,
                        public IRTSPSinkConfig,
                        public IFileSinkFilter,
                        public ISpecifyPropertyPages {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  CRTSPSinkFilter(const char* name, LPUNKNOWN pUnk, HRESULT* phr);
  ~CRTSPSinkFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // IRTSPSinkConfig
  STDMETHODIMP SetURL(LPCWSTR url) override;
  STDMETHODIMP GetURL(LPWSTR* url) override;
  STDMETHODIMP SetSessionInfo(LPCWSTR text) override;
  STDMETHODIMP GetSessionInfo(LPWSTR* text) override;
  STDMETHODIMP SetSessionDescription(LPCWSTR text) override;
  STDMETHODIMP GetSessionDescription(LPWSTR* text) override;
  STDMETHODIMP SetMulticastTTL(int ttl) override;
  STDMETHODIMP GetMulticastTTL(int* ttl) override;
  STDMETHODIMP SetSSM(int flag) override;
  STDMETHODIMP GetSSM(int* flag) override;
  STDMETHODIMP SetRTPPort(int port) override;
  STDMETHODIMP GetRTPPort(int* port) override;
  STDMETHODIMP SetRTSPPort(int port) override;
  STDMETHODIMP GetRTSPPort(int* port) override;
  STDMETHODIMP GetMulticastAddress(LPWSTR* text) override;
  STDMETHODIMP SetMulticastAddress(LPCWSTR text) override;

  // IFileSinkFilter
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // For the pins.
  CStreamingServer& Server() { return *fServer; }
  std::vector<CPayloadHandler*> const& Prototypes() const { return fPrototypes; }
  HANDLE StopEvent() const { return fStopEvent; }
  CCritSec& PinListLock() { return fPinListLock; }
  CRTSPInputPin* SeekingPin() const { return fSeekingPin; }
  void ClearSeekingPin(CRTSPInputPin* pin);
  std::vector<CRTSPInputPin*> Pins();  // a copy, under the pin-list lock
  bool SingleVideo() const { return fSingleVideo != 0; }
  int MaxPins() const { return fMaxPins; }
  HRESULT AddInputPin();
  // A pin reached its end: EC_COMPLETE once every pin is unconnected or at its end.
  void NotifyEndOfStream();
  REFERENCE_TIME StartTime() const { return m_tStart; }
  bool IsRunningOrPaused() const { return m_State != State_Stopped; }

 protected:
  DWORD ThreadProc() override;

 private:
  // Order of the checks every setter makes after its argument: stopped, or VFW_E_WRONG_STATE.
  HRESULT CheckStopped();

  CStreamingServer* fServer = nullptr;
  std::vector<CRTSPInputPin*> fPins;
  CCritSec fPinListLock;
  CRTSPInputPin* fSeekingPin = nullptr;
  CRTSPClock* fClock = nullptr;
  CAMEvent fStartedEvent{FALSE};
  CAMEvent fStopEvent{TRUE};
  std::vector<CPayloadHandler*> fPrototypes;
  CCritSec fFilterLock;
  int fSingleVideo = 1;
  int fMaxPins = 2;
};

}  // namespace castpoint
