// What a display backend offers the DXGI objects: the adapters and outputs as they are now, device
// and duplication creation (where faults are injected), and frames with the pointer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dxgi/display_backend.h"
#include "dxgi/dxgi1_2_interfaces.h"

namespace dxgi::detail {

struct OutputRecord {
  std::u16string name;
  RECT desktop{};
  bool attached = true;
  DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
  HMONITOR monitor = nullptr;
  bool primary = false;
};

struct AdapterRecord {
  std::u16string description;
  std::vector<OutputRecord> outputs;
};

// Pixels of a desktop surface: 32-bit B, G, R, X, rows `pitch` bytes apart. `keep` holds whatever
// the bytes live in (a vector, a shared-memory segment).
struct Surface {
  UINT width = 0;
  UINT height = 0;
  UINT pitch = 0;
  const BYTE* bits = nullptr;
  std::shared_ptr<const void> keep;
};

struct AcquiredFrame {
  DXGI_OUTDUPL_FRAME_INFO info{};
  std::shared_ptr<const Surface> surface;
};

class DuplicationSource {
 public:
  virtual ~DuplicationSource() = default;
  virtual DXGI_OUTDUPL_DESC Desc() = 0;
  // S_OK with a frame, DXGI_ERROR_WAIT_TIMEOUT, DXGI_ERROR_ACCESS_LOST (for good), or another failure.
  virtual HRESULT Acquire(UINT timeout_ms, AcquiredFrame* frame) = 0;
  virtual HRESULT PointerShape(UINT buffer_size, void* buffer, UINT* required,
                               DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) = 0;
};

struct MonitorRecord {
  HMONITOR handle = nullptr;
  RECT rect{};
  bool primary = false;
  std::u16string name;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual DisplayBackend Kind() const = 0;
  virtual HRESULT CreateFactory() = 0;
  virtual HRESULT CreateImagingFactory() { return S_OK; }
  // Increases whenever adapters or outputs come, go or move.
  virtual unsigned long long Generation() = 0;
  virtual std::vector<AdapterRecord> Adapters() = 0;
  virtual HRESULT CreateDevice(size_t adapter) = 0;
  virtual HRESULT Duplicate(size_t adapter, size_t output, std::unique_ptr<DuplicationSource>* source) = 0;
  // Displays attached to the desktop, in enumeration order.
  std::vector<MonitorRecord> Monitors();
};

// The backend in use now, chosen on first use (see dxgi/display_backend.h).
std::shared_ptr<Backend> CurrentBackend();
void SetBackend(std::shared_ptr<Backend> backend);

std::shared_ptr<Backend> MakeSimulatedBackend();
std::shared_ptr<Backend> MakeX11Backend();  // null when no display can be opened

// Row pitch of the surfaces we hand out: rounded up, as drivers do, so callers must honour it.
inline UINT AlignedPitch(UINT width) {
  return (width * 4 + 255) & ~255u;
}

}  // namespace dxgi::detail
