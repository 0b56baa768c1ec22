// The virtual camera's shared mapping as another process may have left it: the input is the whole
// mapping (header, media type block, slots). A reader attaches, takes its type and every frame it is
// offered; a writer attaches beside it and commits one frame. Geometry the mapping cannot hold must
// be refused, never followed past the mapping's end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <windows.h>

#include "mirrorcam/shared_memory.h"

namespace {

using namespace mirrorcam;

constexpr const WCHAR* kStream = u"FuzzStream";
volatile std::uint8_t g_sink;

void ReadFrames(CSharedMemory& reader) {
  for (int i = 0; i < 2 * kMaxSlotCount; ++i) {
    CSharedStream* slot = nullptr;
    if (reader.GetReadSlot(&slot, kSlotTryOnce) != S_OK || !slot) return;
    BYTE* bytes = nullptr;
    const LONGLONG length = slot->GetActualDataLength();
    if (slot->GetPointer(&bytes) == S_OK && bytes && length > 0)
      g_sink = static_cast<std::uint8_t>(bytes[0] + bytes[length - 1]);
    LONGLONG start = 0, stop = 0;
    slot->GetTime(&start, &stop);
    WORD flags = 0;
    slot->GetFlags(&flags);
    slot->Release();
  }
}

void WriteFrame(CSharedMemory& writer) {
  CSharedStream* slot = nullptr;
  if (writer.GetWriteSlot(&slot, kSlotTryOnce) != S_OK || !slot) return;
  static const BYTE frame[64] = {1, 2, 3};
  UINT written = 0;
  slot->Write(frame, sizeof frame, &written);
  slot->SetTime(0, 333333);
  slot->SetFlags(kFlagSyncPoint);
  slot->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Named objects of this process only, whatever else runs beside it.
  static const bool named = [] {
    const std::string prefix = "fuzz" + std::to_string(::getpid()) + ".";
    return ::setenv("PLATFORM_OBJECT_PREFIX", prefix.c_str(), 1) == 0;
  }();
  (void)named;
  const std::u16string name = std::u16string(u"X86") + kStream;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(size ? size : 1), name.c_str());
  if (!mapping) return 0;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  if (view && size) std::memcpy(view, data, size);

  {
    CSharedMemory reader;
    if (reader.OpenExisting(kStream) == S_OK) {
      AM_MEDIA_TYPE* type = nullptr;
      if (reader.GetSharedType(&type) == S_OK && type) {
        CoTaskMemFree(type->pbFormat);
        CoTaskMemFree(type);
      }
      reader.GetSlotSize();
      reader.GetSlotCount();
      reader.IsWriterPresent();
      reader.HasFreeSlot();
      ReadFrames(reader);
      CSharedMemory writer;
      if (writer.Open(kStream, 0, 0, kOpenMayOpenExisting | kOpenWriter) == S_OK) {
        WriteFrame(writer);
        ReadFrames(reader);
        writer.DiscardUnread();
        writer.Close();
      }
      reader.HasUnreadFrame();
      reader.Close();
    }
  }
  if (view) UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}
