// The Wave Parser over any file: the runtime's file source hands the input to the parser's input
// pin, whose connection walks the RIFF chunks and reads the format; what it accepts must describe
// whole frames inside the file and a media type the output pin offers.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <streams.h>

#include "byte_source.h"
#include "file_source.h"
#include "wave_header.h"
#include "wave_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The header on its own, read straight from memory.
  const std::vector<BYTE> bytes(data, data + size);
  const auto length = static_cast<LONGLONG>(bytes.size());
  auto read = [&](LONGLONG position, LONG wanted, BYTE* buffer, LONG* got) -> HRESULT {
    const LONGLONG n = position >= length ? 0 : std::min<LONGLONG>(length - position, wanted);
    if (n > 0) std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
    *got = static_cast<LONG>(n);
    return n == wanted ? S_OK : S_FALSE;
  };
  dshow::runtime::WaveHeader header;
  if (SUCCEEDED(dshow::runtime::parse_wave_header(read, length, &header))) {
    const WAVEFORMATEX& w = header.wave();
    if (w.nBlockAlign == 0 || header.data_length % w.nBlockAlign != 0 || header.data_offset < 0 ||
        header.data_offset + header.data_length > length)
      std::abort();
  }

  // The same bytes through a connection, as a graph makes it.
  HRESULT hr = S_OK;
  auto* source = new dshow::runtime::FileSource(std::make_unique<dshow::runtime::MemoryByteSource>(bytes),
                                                CMediaType(&MEDIATYPE_Stream), &hr);
  com::ComPtr<IBaseFilter> source_ref(source);
  auto* parser = new dshow::runtime::WaveParser(nullptr, &hr);
  com::ComPtr<IBaseFilter> parser_ref(parser);
  IPin* out = source->GetPin(0);
  IPin* in = parser->GetPin(0);
  if (SUCCEEDED(out->Connect(in, nullptr))) {
    CMediaType offered;
    if (parser->GetPin(1)->GetMediaType(0, &offered) == S_OK &&
        parser->GetPin(1)->CheckMediaType(&offered) != S_OK)
      std::abort();
    out->Disconnect();
    in->Disconnect();
  }
  return 0;
}
