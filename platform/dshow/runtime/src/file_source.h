// File Source (Async) (CLSID_AsyncReader): IFileSourceFilter on the filter, IAsyncReader on its
// one output pin. Requests are queued by Request and read, in order, by the WaitForNext that
// collects them; a read cut short by the end of the data answers S_FALSE. A sample's times give
// its byte range (bytes x 10,000,000), as the interface documents.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <streams.h>

#include "byte_source.h"

namespace dshow::runtime {

class FileSource;

class AsyncOutputPin final : public CBasePin, public IAsyncReader {
 public:
  AsyncOutputPin(FileSource* filter, CCritSec* lock, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pin) override;
  // IPin and IAsyncReader share these two names: on an output pin only the reader's meaning
  // matters (nothing flushes an output pin through IPin), so both reach the reader's flush.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // IAsyncReader
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

 private:
  struct Pending {
    IMediaSample* sample;  // referenced
    DWORD_PTR user;
  };
  // Reads a sample's byte range into it: S_OK, S_FALSE when the end cut it short, or a failure.
  HRESULT read_into(IMediaSample* sample);

  FileSource* const source_;
  std::mutex queue_lock_;
  std::condition_variable queue_cv_;
  std::deque<Pending> queue_;
  bool flushing_ = false;
};

class FileSource final : public CBaseFilter, public IFileSourceFilter {
 public:
  FileSource(LPUNKNOWN outer, HRESULT* phr);
  // A source over bytes in memory, for tests; `type` is its output type.
  FileSource(std::unique_ptr<ByteSource> bytes, const CMediaType& type, HRESULT* phr);
  ~FileSource() override;
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // IFileSourceFilter. Load fails with the open's HRESULT; a second Load is refused
  // (E_UNEXPECTED) so that a connected pin never changes what it reads.
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

 private:
  friend class AsyncOutputPin;

  CCritSec lock_;
  AsyncOutputPin* pin_ = nullptr;
  std::unique_ptr<ByteSource> bytes_;
  std::u16string file_name_;
  CMediaType type_;
};

}  // namespace dshow::runtime
