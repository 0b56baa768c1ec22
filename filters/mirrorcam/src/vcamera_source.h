// The reading half of the virtual camera: a capture source that shows the frames a sink writes
// into the shared frame transport, in this process or any other. A reader thread copies the newest
// shared frame into a staging buffer, a worker scales it into one of four frame buffers, and the
// pin's streaming thread turns the oldest ready buffer into each sample.
//
// Locks, outermost first: the filter's state lock, the staging lock, the buffer-list lock; the
// transport's own mutexes are taken by its calls inside any of them.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <streams.h>

#include "kq_virtual_camera_source.h"
#include "mirrorcam/shared_memory.h"
#include "output_converters.h"

namespace mirrorcam {

// {AA4DA14E-644B-487A-A7CB-517A390B4BB8}
DEFINE_GUID(CLSID_VCameraSource, 0xAA4DA14E, 0x644B, 0x487A, 0xA7, 0xCB, 0x51, 0x7A, 0x39, 0x0B, 0x4B, 0xB8);
inline constexpr const WCHAR* kSourceName = u"Tarrowmede Virtual Camera";
inline constexpr const WCHAR* kSettingsKey = u"SOFTWARE\\Tarrowmede\\Lanternglass";
inline constexpr REFERENCE_TIME kDefaultFrameTime = 500000;  // 20 frames per second

class CVCameraSourcePin;

// A frame buffer: capacity bytes from the COM task allocator.
class CBuffer {
 public:
  explicit CBuffer(std::size_t capacity);
  ~CBuffer();
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;
  BYTE* data = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

// The filter's own clock: samples are paced by it, not by the graph's.
class CCAMClock : public CBaseReferenceClock {
 public:
  explicit CCAMClock(HRESULT* phr) : CBaseReferenceClock("CCAMClock", nullptr, phr) {}
  ~CCAMClock() override { ShutdownAdviseThread(); }
};

class CVCameraSource : public CSource,
                       public CAMThread,
                       public IAMFilterMiscFlags,
                       public IKQVirtualCameraSource {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  ~CVCameraSource() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  // IKQVirtualCameraSource. SetInputSize refuses a size no frame can have (E_INVALIDARG).
  STDMETHODIMP SetInputSize(int width, int height) override;
  STDMETHODIMP SetInputFlag() override;

  // For the pin.
  HRESULT FillFromSource(IMediaSample* sample);
  HRESULT ApplyOutputFormat(const AM_MEDIA_TYPE* pmt);
  REFERENCE_TIME FrameTime() const { return frame_time_.load(); }
  bool FormatLocked();
  void SetFormatLocked(bool locked);
  CCAMClock* Clock() { return clock_; }
  CVCameraSourcePin* Pin() { return pin_; }
  FILTER_STATE State() const { return m_State.load(); }

  // For tests: the attachment frames come from, and the settings read at construction.
  CSharedMemory& SharedMemory() { return *shared_; }
  const std::u16string& BackgroundPath() const { return background_path_; }
  const std::u16string& StartupPath() const { return startup_path_; }

 private:
  CVCameraSource(LPUNKNOWN unk, HRESULT* phr);

  // The reader thread (CAMThread).
  DWORD ThreadProc() override;
  // Takes the shared type of a new attachment; false when it cannot be read.
  bool TakeSharedType(DWORD* poll_ms);
  // Copies every frame waiting in the shared memory into the staging buffer; true when one came.
  bool ReadSharedFrames();

  static DWORD WINAPI ScalerThreadProc(LPVOID self);
  void ScalerThread();

  // Under the buffer-list lock.
  void ClearToBlack(CBuffer& buffer) const;
  void ClearAllToBlack();
  // The writer is gone: once its frames are all shown, the picture turns black (true).
  bool ShowWriterGone();
  // One line on stderr: the stream refuses this reader, it has as many as it takes.
  void ReportNoRoomForReader();
  // Output and input of different aspect ratios: bars (or stretching) differ by more than a pixel.
  bool MarginsAboveOnePixel(double aspect) const;
  void StopThreads();
  void FreeBuffers();

  CVCameraSourcePin* pin_ = nullptr;
  HANDLE stop_event_ = nullptr;
  HANDLE frame_ready_ = nullptr;
  std::unique_ptr<CSharedMemory> shared_;
  std::u16string stream_name_;
  CCAMClock* clock_ = nullptr;
  ULONG_PTR gdiplus_token_ = 0;
  bool gdiplus_started_ = false;

  // Output side: written under the buffer-list lock.
  OutputConverter converter_ = nullptr;
  std::atomic<REFERENCE_TIME> frame_time_{kDefaultFrameTime};
  int yuv_ = 1;
  int out_width_ = 0;
  int out_height_ = 0;
  int out_bits_ = 16;
  int out_row_pixels_ = 0;
  int top_down_ = 1;
  LONGLONG out_row_bytes_ = 0;

  // Staging side: under the staging lock.
  CCritSec staging_lock_;
  std::vector<BYTE> staging_;
  std::vector<BYTE> incoming_;  // a frame being read, staged once its slot proves still ours
  int in_width_ = 0;
  int in_height_ = 0;
  bool staging_filled_ = false;
  bool staged_pending_ = false;  // staged, not yet taken by the worker
  int format_locked_ = 0;

  CCritSec buffer_lock_;
  std::unique_ptr<CBuffer> current_;
  std::list<std::unique_ptr<CBuffer>> free_;
  std::list<std::unique_ptr<CBuffer>> ready_;
  std::vector<BYTE> scratch_;

  HANDLE worker_ = nullptr;
  // The reader has tried to attach once since the last Pause: before that, "no writer" means
  // nothing yet.
  std::atomic<bool> reader_tried_{false};
  bool refused_reported_ = false;  // said that the stream has no room for this reader

  std::u16string background_path_;
  std::u16string startup_path_;
  std::vector<BYTE> background_;
  int background_width_ = 0;
  int background_height_ = 0;
};

}  // namespace mirrorcam
