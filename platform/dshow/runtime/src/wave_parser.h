// Wave Parser (CLSID_WAVEParser): reads a RIFF/WAVE or RF64 file through the upstream pin's IAsyncReader
// and delivers its PCM or float samples, about a tenth of a second each, with times counted from
// the frames delivered. The header is read when the input connects, so a file that is not WAVE,
// holds another encoding or no data chunk, is refused there (VFW_E_INVALID_FILE_FORMAT,
// VFW_E_UNSUPPORTED_AUDIO). A file cut short plays its whole frames and ends; a read that fails
// ends the stream as if the file ended there.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <streams.h>

#include "wave_header.h"

namespace dshow::runtime {

class WaveParser;

class WaveInputPin final : public CBasePin {
 public:
  WaveInputPin(WaveParser* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // Takes the upstream pin's IAsyncReader (refused with that QueryInterface's result without one).
  HRESULT CheckConnect(IPin* pin) override;
  // Reads the header: a file that is not plain WAVE audio is refused here.
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  // Nothing is pushed to this pin: it pulls.
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  WaveParser* const parser_;
};

class WaveOutputPin final : public CBaseOutputPin {
 public:
  WaveOutputPin(WaveParser* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Nothing to offer before the input knows its file.
  HRESULT CheckConnect(IPin* pin) override;

 private:
  WaveParser* const parser_;
};

class WaveParser final : public CBaseFilter {
 public:
  WaveParser(LPUNKNOWN outer, HRESULT* phr);
  ~WaveParser() override;
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  // Pause from Stopped starts the pull thread; Stop ends it before returning.
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // Frames in one delivered sample: a tenth of a second, at least one.
  static LONG frames_per_sample(const WAVEFORMATEX& wave);

 private:
  friend class WaveInputPin;
  friend class WaveOutputPin;

  void stream();
  void join_stream();

  CCritSec lock_;
  WaveInputPin* input_ = nullptr;
  WaveOutputPin* output_ = nullptr;
  com::ComPtr<IAsyncReader> reader_;
  WaveHeader header_;
  bool have_header_ = false;
  std::mutex thread_lock_;  // taken after the filter lock, never before it
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace dshow::runtime
