#include "puller.h"

#include "parser_filter.h"

namespace audiodemux {

CPuller::CPuller(CParserFilter* filter) : filter_(filter) {}

CPuller::~CPuller() {
  Disconnect();
}

void CPuller::Release() {
  if (reader_) reader_->Release();
  if (allocator_) allocator_->Release();
  reader_ = nullptr;
  allocator_ = nullptr;
}

HRESULT CPuller::Connect(IPin* output) {
  CAutoLock lock(&m_AccessLock);
  if (!output) return E_POINTER;
  if (reader_) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = output->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader_));
  if (FAILED(hr)) {
    reader_ = nullptr;
    return hr;
  }
  hr = DecideAllocator(nullptr, nullptr);
  if (FAILED(hr)) Disconnect();
  return hr;
}

HRESULT CPuller::DecideAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES wanted{};
  if (!request) {
    const HRESULT hr = filter_->DecideBufferSize(nullptr, &wanted);
    if (FAILED(hr)) return hr;
    request = &wanted;
  }
  if (allocator_) {
    allocator_->Release();
    allocator_ = nullptr;
  }
  const HRESULT hr = reader_->RequestAllocator(preferred, request, &allocator_);
  if (FAILED(hr)) allocator_ = nullptr;
  return hr;
}

HRESULT CPuller::Disconnect() {
  CAutoLock lock(&m_AccessLock);
  Stop();
  Release();
  return S_OK;
}

HRESULT CPuller::Active() {
  CAutoLock lock(&m_AccessLock);
  if (!reader_ || !allocator_) return E_UNEXPECTED;
  if (!ThreadExists()) {
    HRESULT hr = allocator_->Commit();
    if (FAILED(hr)) return hr;
    if (!Create()) {
      allocator_->Decommit();
      return E_FAIL;
    }
  }
  state_ = kRun;
  return static_cast<HRESULT>(CallWorker(kRun));
}

HRESULT CPuller::Pause() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return E_UNEXPECTED;
  HRESULT hr = reader_->BeginFlush();
  if (FAILED(hr)) return hr;
  state_ = kPause;
  hr = static_cast<HRESULT>(CallWorker(kPause));
  reader_->EndFlush();
  return hr;
}

HRESULT CPuller::Stop() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return S_FALSE;
  HRESULT hr = reader_->BeginFlush();
  if (FAILED(hr)) return hr;
  // A thread waiting for a free buffer (all of them held downstream) is released here rather
  // than left to hold up Stop.
  allocator_->Decommit();
  state_ = kExit;
  CallWorker(kExit);
  reader_->EndFlush();
  Close();
  return S_OK;
}

int CPuller::PauseForSeek() {
  CAutoLock lock(&m_AccessLock);
  const int state = state_;
  if (state == kRun) {
    // Downstream lets go of what it holds first, so that the thread is free to take the command.
    BeginFlush();
    Pause();
    EndFlush();
  }
  return state;
}

HRESULT CPuller::Resume(int state) {
  CAutoLock lock(&m_AccessLock);
  return state == kRun ? Active() : S_OK;
}

DWORD CPuller::ThreadProc() {
  for (;;) {
    const DWORD command = GetRequest();
    if (command == kExit) break;
    Reply(S_OK);
    if (command == kRun) PullLoop();
    DrainReader();
  }
  Reply(S_OK);
  return 0;
}

// Requests nobody collected would otherwise come back after a restart; this parser reads
// synchronously, so there are normally none.
void CPuller::DrainReader() {
  reader_->BeginFlush();
  IMediaSample* sample = nullptr;
  DWORD_PTR user = 0;
  while (reader_->WaitForNext(0, &sample, &user), sample) {
    sample->Release();
    sample = nullptr;
  }
  reader_->EndFlush();
}

void CPuller::PullLoop() {
  bool first = true;
  DWORD pending = 0;
  while (!CheckRequest(&pending)) {
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      OnError(hr);
      return;
    }
    hr = filter_->FillSample(reader_, sample);
    if (FAILED(hr)) {
      sample->Release();
      OnError(hr);
      return;
    }
    const bool last = hr == 1;
    // After a restart the stream does not follow on from what went before.
    if (first) sample->SetDiscontinuity(TRUE);
    first = false;
    long filled = sample->GetActualDataLength();
    // An empty last sample (nothing left to play) is not worth delivering.
    hr = last && filled == 0 ? S_OK : Receive(sample);
    sample->Release();
    if (hr == S_OK) {
      if (last) {
        EndOfStream();
        return;
      }
      continue;
    }
    if (FAILED(hr)) OnError(hr);
    return;
  }
}

HRESULT CPuller::Receive(IMediaSample* sample) {
  return filter_->Deliver(sample);
}

HRESULT CPuller::EndOfStream() {
  return filter_->EndOfStream();
}

HRESULT CPuller::BeginFlush() {
  return filter_->BeginFlush();
}

HRESULT CPuller::EndFlush() {
  return filter_->EndFlush();
}

}  // namespace audiodemux
