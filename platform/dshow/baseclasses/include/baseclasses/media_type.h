// Media types as filters handle them: CMediaType (an AM_MEDIA_TYPE that owns its format block and
// copies deeply), the CoTaskMem helpers for bare AM_MEDIA_TYPEs, and an owner for the ones that
// pins and enumerators hand out.
#pragma once

#include <memory>

#include <dshow.h>

// Frees the format block (CoTaskMemFree) and releases pUnk; the structure itself stays. Leaves it
// with no format block and no pUnk, so a second call does nothing.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the structure itself. Null is allowed.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMem copy of *pSrc with its own format block; null when pSrc is null or memory is short.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Overwrites *pmtTarget (whose old contents are not freed) with a deep copy of *pmtSource: a new
// format block and a new reference on pUnk. E_OUTOFMEMORY leaves the target without a format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// An audio type from a WAVEFORMATEX: major type audio, the tag's subtype, fixed-size samples of
// nBlockAlign bytes, and with bSetFormat a FORMAT_WaveFormatEx block holding the header and its
// cbSize extra bytes. pmt's old contents are freed first.
HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  // Fixed-size samples of 1 byte, everything else empty.
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  // Deep copies; *phr (when given) becomes E_OUTOFMEMORY if the format block cannot be copied.
  CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = nullptr);  // NOLINT: converts as AM_MEDIA_TYPE does
  CMediaType(const CMediaType& mt, HRESULT* phr = nullptr);
  CMediaType(CMediaType&& mt) noexcept;
  ~CMediaType();

  CMediaType& operator=(const CMediaType& mt);
  CMediaType& operator=(const AM_MEDIA_TYPE& mt);
  CMediaType& operator=(CMediaType&& mt) noexcept;

  // Same major type, subtype, format type and format bytes (sample sizes are not compared).
  bool operator==(const CMediaType& mt) const;
  bool operator!=(const CMediaType& mt) const { return !(*this == mt); }

  // Deep copy; E_OUTOFMEMORY leaves this type with no format block.
  HRESULT Set(const CMediaType& mt);
  HRESULT Set(const AM_MEDIA_TYPE& mt);

  // A major type is set.
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  // 0 for variable-size samples.
  ULONG GetSampleSize() const;
  // 0 means variable-size samples.
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed);

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }

  // Replaces the format block with a copy of length bytes at pFormat; FALSE when memory is short
  // (the old block then stays).
  BOOL SetFormat(BYTE* pFormat, ULONG length);
  // Frees the format block.
  void ResetFormatBuffer();
  // A format block of length bytes, contents unspecified: the present one when it already has that
  // size, else a new one replacing it. Null when memory is short (the old block then stays).
  BYTE* AllocFormatBuffer(ULONG length);
  // As AllocFormatBuffer, keeping the leading bytes the old and new blocks share.
  BYTE* ReallocFormatBuffer(ULONG length);

  // Frees what the type owns and resets it to the default-constructed state.
  void InitMediaType();

  // Every field the partial type specifies (major type, subtype, format type, and with a format
  // type the format bytes) matches this one; GUID_NULL fields match anything.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  // The major type or the format type is GUID_NULL.
  BOOL IsPartiallySpecified() const;
};

namespace dshow {

// Owns an AM_MEDIA_TYPE that came from CoTaskMemAlloc (IEnumMediaTypes::Next,
// IAMStreamConfig::GetFormat, IMediaSample::GetMediaType ...): DeleteMediaType when it goes.
struct MediaTypeDeleter {
  void operator()(AM_MEDIA_TYPE* pmt) const { DeleteMediaType(pmt); }
};
using MediaTypePtr = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

// Owns the contents of an AM_MEDIA_TYPE filled in place (IPin::ConnectionMediaType,
// IFileSourceFilter::GetCurFile): FreeMediaType when it goes.
class ScopedMediaType {
 public:
  ScopedMediaType() : mt_{} {}
  ~ScopedMediaType() { FreeMediaType(mt_); }
  ScopedMediaType(const ScopedMediaType&) = delete;
  ScopedMediaType& operator=(const ScopedMediaType&) = delete;

  AM_MEDIA_TYPE* get() { return &mt_; }
  const AM_MEDIA_TYPE* get() const { return &mt_; }
  AM_MEDIA_TYPE* operator->() { return &mt_; }
  const AM_MEDIA_TYPE* operator->() const { return &mt_; }
  AM_MEDIA_TYPE& operator*() { return mt_; }

 private:
  AM_MEDIA_TYPE mt_;
};

}  // namespace dshow
