/*
 * A renderer that records every sample it receives: the bytes go to a data file, and a
 * tab-separated line per sample goes to a log beside it. For a ".wav" name with PCM or float
 * audio, WaveFile puts a header round the bytes; for picture connections each frame is handed to a
 * PictureQueue to be written as a PNG. OnStartStreaming opens the files and resets per-run state,
 * RenderSample writes, OnEndOfStream drains pictures and patches and flushes, and OnStopStreaming
 * drops waiting pictures and closes everything. After the first failure, failed_ makes every later
 * sample return S_FALSE until the next start.
 */
#include "sample_writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>

#include "png_frame.h"

namespace dshow::runtime {
namespace {

// Reads errno as the failed fopen left it, so it must run before any other call that may change
// errno. A missing path maps to path-not-found (3), a permission or read-only error to access
// denied, and anything else to E_FAIL.
HRESULT open_failure() {
  if (errno == ENOENT || errno == ENOTDIR) return HRESULT_FROM_WIN32(3);  // ERROR_PATH_NOT_FOUND
  if (errno == EACCES || errno == EPERM || errno == EROFS) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  return E_FAIL;
}

// Gives "-" for an unset time, otherwise the decimal count, e.g. 333333.
std::string time_text(bool set, REFERENCE_TIME t) {
  return set ? std::to_string(t) : "-";
}

}  // namespace

SampleWriter::SampleWriter(LPUNKNOWN outer, HRESULT* phr)
    : RendererFilter("Sample Writer", outer, CLSID_PlatformSampleWriter, phr) {}

SampleWriter::~SampleWriter() {
  close_files();
}

CUnknown* WINAPI SampleWriter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new SampleWriter(outer, phr);
}

// Only IFileSinkFilter is answered here; every other interface goes to the renderer base.
STDMETHODIMP SampleWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  return RendererFilter::NonDelegatingQueryInterface(riid, ppv);
}

// A null pointer gives E_POINTER and an empty name gives E_INVALIDARG. Files already open keep the
// name they were opened with.
STDMETHODIMP SampleWriter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  if (!pszFileName) return E_POINTER;
  if (!*pszFileName) return E_INVALIDARG;
  CAutoLock lock(&filter_lock_);
  file_name_ = pszFileName;
  return S_OK;
}

// With no name set this gives E_FAIL and leaves *ppszFileName null; otherwise the caller receives
// a newly allocated copy of the name.
STDMETHODIMP SampleWriter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  CAutoLock lock(&filter_lock_);
  *ppszFileName = nullptr;
  if (file_name_.empty()) return E_FAIL;
  HRESULT hr = AMGetWideString(file_name_.c_str(), ppszFileName);
  if (SUCCEEDED(hr) && pmt) {
    CBasePin* pin = GetPin(0);
    if (pin->IsConnected()) {
      hr = CopyMediaType(pmt, &pin->CurrentMediaType());
    } else {
      // With pin 0 unconnected, the caller gets an all-zero type: GUID_NULL types and no format
      // block.
      std::memset(pmt, 0, sizeof *pmt);
    }
  }
  return hr;
}

// Every non-null type is accepted, so the writer connects to any output.
HRESULT SampleWriter::CheckMediaType(const CMediaType* pmt) {
  return pmt ? S_OK : E_POINTER;
}

HRESULT SampleWriter::OnStartStreaming() {
  if (file_name_.empty()) return E_UNEXPECTED;
  const std::string path = win32::to_utf8(file_name_);
  // Files left open from an earlier run are closed first, so their handles are not lost.
  close_files();
  data_ = std::fopen(path.c_str(), "wb");
  if (!data_) return open_failure();
  // The log name is the full data path plus a suffix, e.g. "out.wav" gives "out.wav.samples.tsv".
  log_ = std::fopen((path + ".samples.tsv").c_str(), "w");
  if (!log_) {
    // The error is taken before close_files, because fclose could change errno.
    const HRESULT hr = open_failure();
    close_files();
    return hr;
  }
  std::fputs("# index\tstart\tstop\tflags\tlength\n", log_);
  // Per-run state is reset: indices restart at 0 and a previous run's failure is cleared.
  index_ = 0;
  failed_ = false;
  pictures_ = frame_is_picture(GetPin(0)->CurrentMediaType());
  wave_.reset();
  // The WAVE header must come before any sample bytes, because begin writes it at the current
  // (start) position; a failed header write is reported as disk full.
  if (WaveFile::wanted(path, GetPin(0)->CurrentMediaType())) {
    wave_.emplace();
    if (!wave_->begin(data_, GetPin(0)->CurrentMediaType())) {
      close_files();
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    }
  }
  // The pictures share the data path minus its extension, e.g. "/tmp/clip.avi" gives pictures
  // "/tmp/clip-000000.png" and so on.
  std::filesystem::path stem(path);
  stem.replace_extension();
  picture_stem_ = stem.string();
  picture_frames_ = 0;
  if (pictures_) {
    try {
      // Any std::exception from making the queue closes the files and ends the start with
      // E_OUTOFMEMORY.
      picture_queue_ = std::make_unique<PictureQueue>();
    } catch (const std::exception&) {
      close_files();
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

HRESULT SampleWriter::RenderSample(IMediaSample* sample) {
  // No file or an earlier failure: the sample is refused without a second error event.
  if (!data_ || failed_) return S_FALSE;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT times = sample->GetTime(&start, &stop);
  char flags[64];
  std::snprintf(flags, sizeof flags, "%s%s%s", sample->IsSyncPoint() == S_OK ? "sync," : "",
                sample->IsPreroll() == S_OK ? "preroll," : "",
                sample->IsDiscontinuity() == S_OK ? "discontinuity," : "");
  // The list is built with a trailing comma, which is then cut: sync plus discontinuity gives
  // "sync,discontinuity", and no flag gives "-". The longest list, 27 characters, fits the buffer.
  if (const size_t n = std::strlen(flags))
    flags[n - 1] = '\0';
  else
    std::snprintf(flags, sizeof flags, "-");

  HRESULT hr = S_OK;
  // A zero-length sample writes nothing but is still logged; a short write counts as disk full.
  if (length > 0 && std::fwrite(data, 1, static_cast<size_t>(length), data_) != static_cast<size_t>(length))
    hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  // The WAVE data size grows only by bytes that were written whole.
  if (SUCCEEDED(hr) && wave_) wave_->add(length);
  // The log line is written even when the data write failed. The start prints for any successful
  // GetTime, but the stop only for S_OK, since a success code other than S_OK means no stop time.
  std::fprintf(log_, "%" PRId64 "\t%s\t%s\t%s\t%d\n", static_cast<int64_t>(index_),
               time_text(SUCCEEDED(times), start).c_str(), time_text(times == S_OK, stop).c_str(), flags,
               static_cast<int>(length));
  if (SUCCEEDED(hr) && picture_queue_) {
    // A failure from drawing an earlier picture on the queue's thread comes out here, on the next
    // sample.
    hr = picture_queue_->failure();
    if (SUCCEEDED(hr)) {
      char number[16];
      std::snprintf(number, sizeof number, "-%06" PRId64 ".png", static_cast<int64_t>(index_));
      ++picture_frames_;
      // A graph without a clock runs as fast as its filters go: nothing is live there, and the
      // stream may wait for its pictures rather than lose them.
      const bool live = m_pClock != nullptr;
      try {
        picture_queue_->push(picture_stem_ + number, GetPin(0)->CurrentMediaType(), data, length, !live);
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
    }
  }
  // The index advances for every sample, including the one that failed, so log lines and picture
  // numbers stay in step.
  ++index_;
  if (FAILED(hr)) {
    // Reported once; the stream is refused from here on.
    failed_ = true;
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

void SampleWriter::OnEndOfStream() {
  // Every picture of the stream is there once the end is reported (at most PictureQueue::kDepth
  // were waiting).
  if (picture_queue_) {
    // A drain failure raises the abort event only if none was raised already in this run.
    const HRESULT hr = picture_queue_->drain();
    if (FAILED(hr) && !failed_) {
      failed_ = true;
      NotifyEvent(EC_ERRORABORT, hr, 0);
    }
  }
  // The file plays from here on, also while the graph is still running.
  if (data_ && wave_) wave_->finish(data_, false);
  // Flushing puts all bytes of the run into the files even though they stay open until Stop.
  if (data_) std::fflush(data_);
  if (log_) std::fflush(log_);
}

HRESULT SampleWriter::OnStopStreaming() {
  // Waiting pictures are dropped and the skip count reported before the files close; Stop always
  // returns S_OK, even when closing fails.
  end_pictures();
  close_files();
  return S_OK;
}

void SampleWriter::end_pictures() {
  if (!picture_queue_) return;
  // Stop does not wait for pictures beyond the one being written.
  picture_queue_->discard();
  // The skip count must be taken before the queue is destroyed just below.
  const uint64_t skipped = picture_queue_->take_skipped();
  picture_queue_.reset();
  // Nothing is printed when every picture was drawn; otherwise the count is given out of
  // picture_frames_ for this run.
  if (skipped > 0)
    std::fprintf(stderr,
                 "Platform Sample Writer: %" PRIu64 " of %" PRId64
                 " pictures skipped: drawing them fell behind the stream (%s has every sample)\n",
                 skipped, static_cast<int64_t>(picture_frames_), win32::to_utf8(file_name_).c_str());
}

// With last set to true, finish adds the pad byte that an odd data length needs before the file
// closes. Both pointers are nulled, so calling this again does nothing.
void SampleWriter::close_files() {
  if (data_ && wave_) wave_->finish(data_, true);
  wave_.reset();
  if (data_) std::fclose(data_);
  if (log_) std::fclose(log_);
  data_ = log_ = nullptr;
}

}  // namespace dshow::runtime
