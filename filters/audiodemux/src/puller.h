// CPuller: the input pin's pull thread. It takes buffers from the allocator the upstream reader
// hands out, has the parser fill them and passes them downstream. Commands: 0 pause, 1 run,
// 2 exit; each is answered before the thread acts on it.
#pragma once

#include <atomic>

#include <streams.h>

namespace audiodemux {

class CParserFilter;

class CPuller : public CAMThread {
 public:
  enum Command : DWORD { kPause = 0, kRun = 1, kExit = 2 };

  explicit CPuller(CParserFilter* filter);
  ~CPuller() override;

  // Takes the reader of the upstream output pin and agrees an allocator with it.
  HRESULT Connect(IPin* output);
  HRESULT Disconnect();
  HRESULT Active();
  HRESULT Pause();
  HRESULT Stop();
  // Halts the thread (flushing downstream when it was running) so that the parser may move its
  // position; Resume with the state returned sets it going again.
  int PauseForSeek();
  HRESULT Resume(int state);

  IAsyncReader* Reader() const { return reader_; }
  int State() const { return state_; }

 protected:
  DWORD ThreadProc() override;
  virtual HRESULT DecideAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* request);
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  // A failed read or delivery just ends the stream; there is nobody to tell.
  virtual void OnError(HRESULT) {}
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();

 private:
  void PullLoop();
  void DrainReader();
  void Release();

  CParserFilter* const filter_;
  IAsyncReader* reader_ = nullptr;      // referenced
  IMemAllocator* allocator_ = nullptr;  // referenced
  std::atomic<int> state_{kExit};
};

}  // namespace audiodemux
