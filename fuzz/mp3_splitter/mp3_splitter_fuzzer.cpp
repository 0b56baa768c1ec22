// The MP3 splitter over any file: the runtime's file source hands the input to the splitter's
// input pin, whose connection scans for the first frame (past an ID3v2 tag) and indexes the stream
// frame by frame; then the indexed frames are read into samples as the pull thread would.
#include <cstdint>
#include <memory>
#include <vector>

#include <streams.h>

#include "byte_source.h"
#include "file_source.h"
#include "mp3_splitter.h"

namespace {

// Fills samples from the index until the splitter reports the last one (or a fault).
void Deliver(audiodemux::CMP3Splitter* splitter, IPin* source_pin) {
  com::ComPtr<IAsyncReader> reader;
  if (FAILED(source_pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(reader.GetAddressOf()))))
    return;
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator("fuzz allocator", nullptr, &hr);
  com::ComPtr<IMemAllocator> held(allocator);
  ALLOCATOR_PROPERTIES wanted{}, actual{};
  wanted.cBuffers = 1;
  wanted.cbBuffer = audiodemux::kOutputBufferSize;
  wanted.cbAlign = 1;
  if (FAILED(allocator->SetProperties(&wanted, &actual)) || FAILED(allocator->Commit())) return;
  IMediaSample* sample = nullptr;
  if (SUCCEEDED(allocator->GetBuffer(&sample, nullptr, nullptr, 0)) && sample) {
    // Each call takes at least one frame, so the index bounds the calls.
    for (std::size_t i = 0; i <= splitter->Index().size(); ++i) {
      if (splitter->FillSample(reader.Get(), sample) != S_OK) break;
    }
    sample->Release();
  }
  allocator->Decommit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HRESULT hr = S_OK;
  CMediaType type;
  type.SetType(&MEDIATYPE_Stream);
  type.SetSubtype(&MEDIASUBTYPE_MPEG1Audio);
  auto bytes =
      std::make_unique<dshow::runtime::MemoryByteSource>(std::vector<std::uint8_t>(data, data + size));
  auto* source = new dshow::runtime::FileSource(std::move(bytes), type, &hr);
  com::ComPtr<IBaseFilter> source_ref(source);
  auto* splitter = new audiodemux::CMP3Splitter(nullptr, &hr);
  com::ComPtr<IBaseFilter> splitter_ref(splitter);
  IPin* out = source->GetPin(0);
  IPin* in = splitter->GetPin(0);
  if (SUCCEEDED(out->Connect(in, nullptr))) {
    splitter->Duration();
    CMediaType output;
    splitter->GetMediaType(0, &output);
    Deliver(splitter, out);
    out->Disconnect();
    in->Disconnect();
  }
  return 0;
}
