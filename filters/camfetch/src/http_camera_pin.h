// One output pin of the IP camera source per camera stream: describes the stream as a media
// type, and on its streaming thread takes frames from the reader, decoding G.711 u-law and G.726
// audio to 16-bit PCM on the way.
#pragma once

#include <streams.h>

#include "codec/g711.h"
#include "codec/g726_audio_decoder.h"
#include "qj/av_file_reader.h"

namespace camfetch {

class CHttpCameraSource;

class CHttpCameraPin : public CSourceStream, public CSourceSeeking {
 public:
  static constexpr long kSampleBytes = 0x800000;
  static constexpr DWORD kPollMs = 10;
  static constexpr REFERENCE_TIME kFrameTime = 400000;  // 25 frames per second
  static constexpr DWORD kBitRate = 5760000;

  CHttpCameraPin(CHttpCameraSource* filter, HRESULT* phr, LPCWSTR name, const QJ::StreamInfo& stream,
                 CCritSec* seekingLock);
  ~CHttpCameraPin() override;

  // One identity with the filter: everything goes to the output pin's owner.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return CSourceStream::GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CSourceStream::GetOwner()->Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // Waits for the next frame of this pin's stream. S_OK with a filled sample; S_FALSE at the end
  // of the stream, also after EC_ERRORABORT with VFW_E_TIMEOUT when the camera's stream brought
  // no frame in time; kNoSampleYet when the wait ended without one.
  HRESULT FillBuffer(IMediaSample* pSample) override;

  // Quality messages are refused.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  void SetDuration(REFERENCE_TIME duration);
  const QJ::StreamInfo& stream() const { return stream_; }

 protected:
  HRESULT ChangeStart() override { return S_OK; }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }
  HRESULT OnThreadCreate() override { return S_OK; }
  HRESULT OnThreadDestroy() override { return S_OK; }
  HRESULT OnThreadStartPlay() override { return S_OK; }

 private:
  HRESULT VideoMediaType(int position, CMediaType* type);
  HRESULT AudioMediaType(int position, CMediaType* type);
  // True when the streaming thread has a request waiting; waits up to `ms` for one.
  bool RequestPending(DWORD ms);
  // Copies or decodes the frame into the sample. False when it does not fit (then dropped).
  bool PutFrame(const QJ::CachedFrame& frame, IMediaSample* sample);

  CHttpCameraSource* const filter_;
  const QJ::StreamInfo stream_;
  BITMAPINFOHEADER picture_{};

  QJ::G726AudioDecoder<2, 5> g726_40k_;
  QJ::G726AudioDecoder<2, 4> g726_32k_;
  QJ::G726AudioDecoder<2, 3> g726_24k_;
  QJ::G726AudioDecoder<2, 2> g726_16k_;
  QJ::G711AudioDecoder<0> ulaw_;
};

}  // namespace camfetch
