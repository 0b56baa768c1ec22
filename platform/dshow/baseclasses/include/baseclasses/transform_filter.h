// CTransformFilter: one input pin ("XForm In") and one output pin ("XForm Out"); each sample
// received is transformed into a new buffer from the output allocator and delivered. S_FALSE
// from Transform drops the sample (with one EC_QUALITY_CHANGE per run).
// Locks: m_csFilter (state, connections) before m_csReceive (streaming).
#pragma once

#include <dshow.h>

#include "baseclasses/base_filter.h"
#include "baseclasses/critical_section.h"
#include "baseclasses/media_type.h"

class CTransformInputPin;
class CTransformOutputPin;

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* pName, LPUNKNOWN pUnk, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override;
  // The pins are made on the first call; null for another index or when they cannot be made.
  CBasePin* GetPin(int n) override;
  // "In" and "Out" (the pins' ids).
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  // Stop ends streaming (StopStreaming) under the receive lock, after the input pin has stopped
  // taking samples. Pause from Stopped starts it (StartStreaming); with no input connection it
  // sends end of stream downstream instead.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // What derived classes provide.
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

  // Optional hooks.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  // S_FALSE: not handled here, pass the message upstream.
  virtual HRESULT AlterQuality(Quality /*q*/) { return S_FALSE; }
  virtual HRESULT SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*pmt*/) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION /*dir*/, IPin* /*pPin*/) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION /*dir*/) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*pReceivePin*/) { return S_OK; }

  // Streaming, called by the input pin.
  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  CCritSec* pStateLock() { return &m_csFilter; }

 protected:
  friend class CTransformInputPin;
  friend class CTransformOutputPin;

  // An output buffer carrying the input sample's times and flags.
  virtual HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

  BOOL m_bEOSDelivered = FALSE;
  BOOL m_bSampleSkipped = FALSE;
  BOOL m_bQualityChanged = FALSE;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
};
