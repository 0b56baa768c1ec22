// The Sample Writer (CLSID_PlatformSampleWriter): records every sample it receives.
//   <file>               the samples' bytes, one after another; a file whose name ends in
//                        ".wav" and takes PCM or float audio is a WAVE file of them
//   <file>.samples.tsv   one line per sample: index, start and stop (100 ns units, "-" when
//                        unset), flags (sync, preroll, discontinuity; "-" for none), length
//   <file without its extension>-NNNNNN.png
//                        each frame, when the connection is uncompressed RGB video; drawn on
//                        a thread of their own (PictureQueue): when drawing falls behind a
//                        graph that runs on a clock, pictures are skipped (never samples) and
//                        stderr says how many; without a clock the stream waits for them
// It takes every type; a pin that is pulled from (IAsyncReader) is read from start to end.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "picture_queue.h"
#include "renderer_filter.h"
#include "wave_file.h"

namespace dshow::runtime {

class SampleWriter final : public RendererFilter, public IFileSinkFilter {
 public:
  SampleWriter(LPUNKNOWN outer, HRESULT* phr);
  ~SampleWriter() override;
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSinkFilter. The name is used from the next time the filter leaves Stopped.
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

 protected:
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT RenderSample(IMediaSample* sample) override;
  // Opens the files: E_UNEXPECTED without a file name, the open's failure otherwise.
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  void OnEndOfStream() override;

 private:
  void close_files();
  // Ends the pictures of this run: drops those still waiting and says how many were skipped.
  void end_pictures();

  std::u16string file_name_;
  FILE* data_ = nullptr;
  FILE* log_ = nullptr;
  LONGLONG index_ = 0;
  bool pictures_ = false;
  bool failed_ = false;
  std::string picture_stem_;
  std::unique_ptr<PictureQueue> picture_queue_;  // while streaming with pictures
  LONGLONG picture_frames_ = 0;                  // frames of this run that were to be drawn
  std::optional<WaveFile> wave_;
};

}  // namespace dshow::runtime
