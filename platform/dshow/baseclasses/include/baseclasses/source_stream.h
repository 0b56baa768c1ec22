// CSourceStream: an output pin with a streaming thread of its own. The thread starts when the
// filter pauses (Active) and ends when it stops (Inactive); while running or paused it loops
// GetDeliveryBuffer, FillBuffer, Deliver. S_FALSE from FillBuffer ends the stream with
// DeliverEndOfStream; an error also reports EC_ERRORABORT to the graph; kNoSampleYet drops the
// buffer and asks again.
#pragma once

#include <dshow.h>

#include "baseclasses/am_thread.h"
#include "baseclasses/base_output_pin.h"

class CSource;

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

  // The pin's number in its filter, from 1, as a decimal string.
  STDMETHODIMP QueryId(LPWSTR* Id) override;

  // FillBuffer's answer when it has no sample to give yet: its wait for one ended early (the
  // thread has a request to answer, the source is not flowing). Neither the end of the stream nor
  // an error: the loop releases the buffer undelivered, waits up to kNoSampleWaitMs for a request,
  // and asks again unless one came.
  static constexpr HRESULT kNoSampleYet = hresult(0x00040A01);
  static constexpr DWORD kNoSampleWaitMs = 10;

 protected:
  // Fills a buffer with the next sample: S_OK to deliver it, S_FALSE at the end of the stream,
  // kNoSampleYet when there is none to give now.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;

  // Called on the streaming thread: when it starts, before it ends, and each time the loop
  // begins after a Run or Pause.
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // Starts the thread (from Stopped) / ends it (on Stop).
  HRESULT Active() override;
  HRESULT Inactive() override;

 public:
  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  using CBaseOutputPin::Run;
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

 protected:
  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom) {
    DWORD param = 0;
    const BOOL pending = CAMThread::CheckRequest(&param);
    if (pending && pCom) *pCom = static_cast<Command>(param);
    return pending;
  }

  // The single type by default: GetMediaType(CMediaType*) at position 0.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  virtual HRESULT GetMediaType(CMediaType* pMediaType);

  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  // The owning filter, as a CSource.
  CSource* m_pFilter;
};
