/*
 * Implements a reference-counted media sample that wraps one buffer it does not allocate, plus the
 * timing, flag and media-type state a stream attaches to it. Most state lives in the m_dwFlags bit
 * set. Each setter turns a bit on or off, and the matching getter reports the stored value only
 * while its bit is on. The media type is held as a private copy made with CreateMediaType and
 * freed with DeleteMediaType. When the last reference goes, Release clears flags, type and stream
 * id and hands the sample back to its allocator through ReleaseBuffer, so the object is reused
 * rather than deleted.
 */
#include "baseclasses/media_sample.h"

#include <cstddef>
#include <cstring>

#include "baseclasses/base_allocator.h"
#include "baseclasses/media_type.h"

// Buffer pointer and size are stored as given; a negative length only reports
// VFW_E_BUFFER_OVERFLOW through phr, and only when phr is non-null.
CMediaSample::CMediaSample(const char* /*pName*/, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer,
                           LONG length)
    : m_pBuffer(pBuffer), m_cbBuffer(length), m_pAllocator(pAllocator) {
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
  // The type is the sample's own copy; DeleteMediaType returns at once on null, so a sample that
  // never had a type is handled.
  DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // All three interfaces resolve to the same IMediaSample2 pointer, and a successful lookup adds a
  // reference the caller must release.
  if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
  return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  const LONG ref = --m_cRef;
  if (ref == 0) {
    // Back to a blank sample before the allocator may hand it out again.
    if (m_dwFlags & Sample_TypeChanged) SetMediaType(nullptr);
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    // At a count of zero the allocator takes the sample back instead of the sample deleting
    // itself, which is why the fields above are reset first.
    m_pAllocator->ReleaseBuffer(this);
  }
  // A count driven below zero by extra Release calls is reported as 0.
  return static_cast<ULONG>(ref < 0 ? 0 : ref);
}

// Unlike the constructor, a new buffer also marks the whole of it as valid data, so m_lActual
// equals cBytes.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (!ptr) return E_POINTER;
  if (cBytes < 0) return E_INVALIDARG;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() {
  return m_cbBuffer;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  // Start and stop have separate validity bits; a start may exist without a stop, but SetTime only
  // sets the stop bit together with the start bit.
  if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (m_dwFlags & Sample_StopValid) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // A null start clears both times, and the end pointer is then ignored.
  if (!pTimeStart) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= Sample_TimeValid;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
  } else {
    m_dwFlags &= ~Sample_StopValid;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() {
  return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint)
    m_dwFlags |= Sample_SyncPoint;
  else
    m_dwFlags &= ~Sample_SyncPoint;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() {
  return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll)
    m_dwFlags |= Sample_Preroll;
  else
    m_dwFlags &= ~Sample_Preroll;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() {
  return m_lActual;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lLen) {
  // Valid lengths run from 0 to the buffer size inclusive; with a 4096-byte buffer, 4096 is
  // accepted and 4097 fails without changing m_lActual.
  if (lLen < 0 || lLen > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lLen;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  // S_FALSE means no type change. A stored type is reported only while Sample_TypeChanged is set,
  // and the caller always gets its own copy to free.
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  // Null clears the type and the type-changed flag together, so the flag is set only while a type
  // is held.
  if (!pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
  }
  // The copy is made before the old type is freed, so running out of memory leaves the current
  // type in place.
  AM_MEDIA_TYPE* copy = CreateMediaType(pMediaType);
  if (!copy) return E_OUTOFMEMORY;
  DeleteMediaType(m_pMediaType);
  m_pMediaType = copy;
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
  return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  if (bDiscontinuity)
    m_dwFlags |= Sample_Discontinuity;
  else
    m_dwFlags &= ~Sample_Discontinuity;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  // Unlike SetTime, media times are all-or-nothing: a start without an end is rejected and the old
  // values stay.
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  // Callers may ask for a prefix of the structure. The first cbProperties bytes of a fully built
  // copy are written, so cbData echoes the size asked for.
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES props{};
  props.cbData = cbProperties;
  props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  // The media-time bit is never reported through the properties.
  props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
  props.lActual = m_lActual;
  props.tStart = m_Start;
  props.tStop = m_End;
  props.dwStreamId = m_dwStreamId;
  // The type stays the sample's: callers must not free it.
  props.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
  props.pbBuffer = m_pBuffer;
  props.cbBuffer = m_cbBuffer;
  std::memcpy(pbProperties, &props, cbProperties);
  return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES props{};
  std::memcpy(&props, pbProperties, cbProperties);
  // A field is applied only if it lies wholly inside the first cbProperties bytes. For example, a
  // size ending right after lActual updates the flags and the length but leaves the times, stream
  // id and type alone.
  const auto covers = [cbProperties](std::size_t offset, std::size_t size) {
    return cbProperties >= offset + size;
  };
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG))) {
    // The length is checked before anything is written, so a bad length rejects the whole call and
    // leaves the sample untouched.
    if (props.lActual < 0 || props.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  }
  // A new type must be taken before anything changes, so that running short of memory leaves the
  // sample as it was.
  AM_MEDIA_TYPE* newType = nullptr;
  const bool typeGiven = covers(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(AM_MEDIA_TYPE*));
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD)) &&
      (props.dwSampleFlags & Sample_TypeChanged) && typeGiven && props.pMediaType &&
      props.pMediaType != m_pMediaType) {
    newType = CreateMediaType(props.pMediaType);
    if (!newType) return E_OUTOFMEMORY;
  }
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD)))
    m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD))) {
    const DWORD keepMediaTime = m_dwFlags & Sample_MediaTimeValid;
    // Only bits in Sample_ValidFlags are taken from the caller, and the media-time bit keeps its
    // present value whatever the caller sent.
    m_dwFlags = (props.dwSampleFlags & Sample_ValidFlags & ~Sample_MediaTimeValid) | keepMediaTime;
    // Clearing Sample_TypeChanged drops the stored type. Setting it either swaps in the new copy,
    // keeps the present type, or is undone when there is no type to report.
    if (!(m_dwFlags & Sample_TypeChanged)) {
      DeleteMediaType(m_pMediaType);
      m_pMediaType = nullptr;
    } else if (newType) {
      DeleteMediaType(m_pMediaType);
      m_pMediaType = newType;
    } else if (!m_pMediaType) {
      m_dwFlags &= ~Sample_TypeChanged;  // flagged but no type given: nothing to report
    }
  }
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG))) m_lActual = props.lActual;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStart), sizeof(REFERENCE_TIME))) m_Start = props.tStart;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStop), sizeof(REFERENCE_TIME))) m_End = props.tStop;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), sizeof(DWORD))) m_dwStreamId = props.dwStreamId;
  return S_OK;
}
