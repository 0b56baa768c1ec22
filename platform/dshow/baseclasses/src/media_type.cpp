/*
 * Manages AM_MEDIA_TYPE values whose format block comes from CoTaskMemAlloc and whose pUnk holds a
 * COM reference. CopyMediaType is the deep-copy path: CreateMediaType, the CMediaType copy
 * constructors and Set all go through it, and FreeMediaType or DeleteMediaType undo it. CMediaType
 * wraps the plain struct as a value type that frees its block and reference on destruction. A move
 * takes the pointers and nulls them in the source. Helpers replace or resize the format block, and
 * types can be compared fully or against a partial pattern in which GUID_NULL fields match
 * anything.
 */
#include "baseclasses/media_type.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "baseclasses/fourcc_map.h"

void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  // Freed whenever a block is there, even with a zero length, so that none leaks.
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  // Length and pointer are reset even when nothing was allocated, leaving the struct ready to be
  // freed or copied into again.
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  // Use only for structs that themselves came from CoTaskMemAlloc, as CreateMediaType's do.
  CoTaskMemFree(pmt);
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtTarget || !pmtSource) return E_POINTER;
  // Copying onto itself would make two owners of one block.
  if (pmtTarget == pmtSource) return S_OK;
  *pmtTarget = *pmtSource;
  pmtTarget->cbFormat = 0;
  pmtTarget->pbFormat = nullptr;
  // A length without a block is read as no block rather than copied from null.
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (!block) {
      // On failure the target still holds the copied pUnk, so it takes its own reference. Freeing
      // the target with FreeMediaType then does not over-release the source's object.
      if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
      return E_OUTOFMEMORY;
    }
    std::memcpy(block, pmtSource->pbFormat, pmtSource->cbFormat);
    pmtTarget->pbFormat = block;
    pmtTarget->cbFormat = pmtSource->cbFormat;
  }
  if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (!pSrc) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  // The fresh struct is uninitialised, but CopyMediaType writes every field before reading any. On
  // failure it leaves the struct in a state DeleteMediaType can free.
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    DeleteMediaType(pmt);
    return nullptr;
  }
  return pmt;
}

HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat) {
  if (!pwfx || !pmt) return E_POINTER;
  FreeMediaType(*pmt);
  pmt->majortype = MEDIATYPE_Audio;
  // The extensible subformat GUID is used only when cbSize shows the extra fields are present;
  // otherwise FOURCCMap maps the format tag to a GUID.
  if (pwfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      pwfx->cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    pmt->subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pwfx)->SubFormat;
  } else {
    pmt->subtype = FOURCCMap(pwfx->wFormatTag);
  }
  pmt->formattype = FORMAT_WaveFormatEx;
  pmt->bFixedSizeSamples = TRUE;
  pmt->bTemporalCompression = FALSE;
  pmt->lSampleSize = pwfx->nBlockAlign;
  pmt->pUnk = nullptr;
  if (bSetFormat) {
    // The block holds the header plus cbSize trailing bytes; for example, cbSize 22 with the
    // 18-byte WAVEFORMATEX gives 40 bytes.
    const ULONG size = sizeof(WAVEFORMATEX) + pwfx->cbSize;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, pwfx, size);
    pmt->pbFormat = block;
    pmt->cbFormat = size;
  }
  return S_OK;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} {
  InitMediaType();
}

CMediaType::CMediaType(const GUID* majortype) : CMediaType() {
  if (majortype) this->majortype = *majortype;
}

// Starts zeroed, so a failed copy leaves an empty type. phr is written only on failure, and only
// if it is given.
CMediaType::CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr) : AM_MEDIA_TYPE{} {
  const HRESULT hr = CopyMediaType(this, &mt);
  if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& mt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(mt), phr) {}

// Takes the block and reference without copying. The moved-from object keeps its GUIDs but frees
// nothing when destroyed.
CMediaType::CMediaType(CMediaType&& mt) noexcept : AM_MEDIA_TYPE(mt) {
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  mt.pUnk = nullptr;
}

CMediaType::~CMediaType() {
  FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& mt) {
  Set(mt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
  Set(mt);
  return *this;
}

CMediaType& CMediaType::operator=(CMediaType&& mt) noexcept {
  if (this != &mt) {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = mt;
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    mt.pUnk = nullptr;
  }
  return *this;
}

HRESULT CMediaType::Set(const CMediaType& mt) {
  return Set(static_cast<const AM_MEDIA_TYPE&>(mt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
  // Self-assignment must return early, because freeing first would destroy the very block about to
  // be copied.
  if (&mt == this) return S_OK;
  FreeMediaType(*this);
  return CopyMediaType(this, &mt);
}

bool CMediaType::operator==(const CMediaType& mt) const {
  if (majortype != mt.majortype || subtype != mt.subtype || formattype != mt.formattype) return false;
  if (cbFormat != mt.cbFormat) return false;
  // With equal non-zero lengths, a null block on either side compares unequal. pUnk and the
  // sample-size fields are not compared.
  return cbFormat == 0 || (pbFormat && mt.pbFormat && std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0);
}

BOOL CMediaType::IsValid() const {
  return majortype != GUID_NULL;
}

ULONG CMediaType::GetSampleSize() const {
  return IsFixedSize() ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG sz) {
  // Zero means variable size; lSampleSize is left as it was, but GetSampleSize then reports 0.
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

void CMediaType::SetVariableSize() {
  bFixedSizeSamples = FALSE;
}

void CMediaType::SetTemporalCompression(BOOL bCompressed) {
  bTemporalCompression = bCompressed;
}

BOOL CMediaType::SetFormat(BYTE* pFormat, ULONG length) {
  if (length != 0 && !pFormat) return FALSE;
  if (length == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  // A source inside the present block must survive the block being replaced.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return FALSE;
  std::memcpy(block, pFormat, length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // A block of the same length is reused with its old contents rather than reallocated.
  if (pbFormat && cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  if (pbFormat && cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  // Copies the shorter of the old and new lengths: growing from 8 to 12 bytes copies 8, and
  // shrinking to 4 copies 4.
  if (pbFormat) std::memcpy(block, pbFormat, std::min(cbFormat, length));
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

void CMediaType::InitMediaType() {
  // The old block and reference are freed before the struct is zeroed, so re-initialising a used
  // type does not leak.
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!ppartial) return FALSE;
  // GUID_NULL in the pattern matches any value. A format type set in the pattern also requires an
  // identical format block.
  if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) return FALSE;
  if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) return FALSE;
  if (ppartial->formattype != GUID_NULL) {
    if (formattype != ppartial->formattype || cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 &&
        (!pbFormat || !ppartial->pbFormat || std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0))
      return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  // A null subtype alone does not make a type partial.
  return majortype == GUID_NULL || formattype == GUID_NULL;
}
