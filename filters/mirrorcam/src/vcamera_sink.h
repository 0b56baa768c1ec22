// The writing half of the virtual camera: a renderer that puts every YUY2 sample it receives into
// the shared frame transport, where camera sources in any process pick it up.
#pragma once

#include <memory>

#include <streams.h>

#include "mirrorcam/shared_memory.h"

namespace mirrorcam {

// {AA6AB4DF-9670-4913-88BB-2CB381C19340}
DEFINE_GUID(CLSID_VCameraSink, 0xAA6AB4DF, 0x9670, 0x4913, 0x88, 0xBB, 0x2C, 0xB3, 0x81, 0xC1, 0x93, 0x40);
inline constexpr const WCHAR* kSinkName = u"Tarrowmede Virtual Camera Sink";

// Slots of a mapping the sink makes.
inline constexpr int kSinkSlotCount = 3;
// A mapping that does not fit the sink's format is tried again this often while frames are dropped.
inline constexpr DWORD kReopenIntervalMs = 100;

class CVCameraSink : public CBaseRenderer {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  ~CVCameraSink() override;

  HRESULT BeginFlush() override;
  HRESULT BreakConnect() override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // For tests: the attachment the frames go to.
  CSharedMemory& SharedMemory() { return *shared_; }

 private:
  CVCameraSink(LPUNKNOWN unk, HRESULT* phr);

  // Publishes the current format and attaches as the writer. A mapping left with another
  // geometry or type (a reader still holds it) is let go again, and frames are dropped until a
  // mapping that matches can be had.
  HRESULT OpenSharedMemory();
  // On the streaming thread: attaches again when the last try failed, at most every
  // kReopenIntervalMs.
  void ReopenIfDue();
  void CloseShared();

  std::unique_ptr<CSharedMemory> shared_;
  // Guards the format fields and the attachment's opening and closing; innermost of the filter's
  // locks.
  CCritSec share_lock_;
  LONG width_ = 0;
  LONG height_ = 0;
  REFERENCE_TIME frame_time_ = 0;
  REFERENCE_TIME last_stop_ = 0;
  bool want_open_ = false;  // connected: the attachment should be open
  DWORD last_open_try_ = 0;
};

}  // namespace mirrorcam
