#include "qj/http_av_file_reader.h"

#include <algorithm>
#include <new>

#include "qj/clock.h"

namespace QJ {
namespace {

bool Contains(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace

HTTPAVFileReader::HTTPAVFileReader() : callback_(*this) {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

HTTPAVFileReader::~HTTPAVFileReader() {
  Close();
  if (wake_) CloseHandle(wake_);
}

void HTTPAVFileReader::WriteLog(const std::string& line) {
  if (settings_.log) settings_.log->Write(line);
}

void HTTPAVFileReader::AddStream(StreamInfo info) {
  if (info.frameRate == 0.0) info.frameRate = 25.0;
  std::lock_guard lock(streams_mutex_);
  for (StreamInfo& known : streams_) {
    if (known.codecId != info.codecId) continue;
    if (known.kind == StreamInfo::kVideo) {
      known.width = info.width;
      known.height = info.height;
    }
    return;
  }
  streams_.push_back(info);
}

std::vector<StreamInfo> HTTPAVFileReader::GetStreams() {
  std::lock_guard lock(streams_mutex_);
  return streams_;
}

void HTTPAVFileReader::MarkStart() {
  callback_.startStamp = NowMs();
}

OperationResult HTTPAVFileReader::Open(int frames) {
  // A reader opens one connection at a time: an earlier one is closed first, nothing leaks.
  Close();
  if (settings_.url.find(u"http:") == std::u16string::npos) return OperationResult::Success();
  bool streaming = false;
  attempts_ = 1;
  frames_at_attempt_ = callback_.frames_pushed();
  OperationResult result = Connect(frames, &streaming);
  if (!result.ok()) {
    WriteLog(result.message);
    // The camera may be restarting: keep trying in the background, as after a stream ends.
    reconnect_wanted_ = true;
    StartSupervisor();
    return result;
  }
  if (streaming) StartSupervisor();
  if (streaming && callback_.parse) {
    result = WaitForFrames(frames);
    if (!result.ok()) WriteLog(result.message);
  }
  return result;
}

OperationResult HTTPAVFileReader::OpenInBackground(int frames) {
  Close();
  if (settings_.url.find(u"http:") == std::u16string::npos) return OperationResult::Success();
  pre_buffer_frames_ = frames;
  pre_buffer_began_ = NowMs();
  pre_buffered_ = frames <= 0;
  reconnect_wanted_ = true;
  StartSupervisor();
  return OperationResult::Success();
}

bool HTTPAVFileReader::PreBuffered() {
  if (pre_buffered_) return true;
  const size_t cached = callback_.CachedFrames();
  // As Open's wait: the frames asked for, or whatever came within the wait.
  if (cached >= static_cast<size_t>(pre_buffer_frames_.load()) ||
      (cached > 0 && NowMs() - pre_buffer_began_.load() > kOpenWaitMs)) {
    pre_buffered_ = true;
  }
  return pre_buffered_;
}

OperationResult HTTPAVFileReader::StreamFailure() {
  std::lock_guard lock(failure_mutex_);
  return failure_;
}

OperationResult HTTPAVFileReader::Connect(int /*frames*/, bool* streaming) {
  *streaming = false;
  if (!settings_.clientFactory) return OperationResult::Failure("no HTTP client factory");
  std::lock_guard request(request_mutex_);
  InterfaceHTTPClientFactory* factory = settings_.clientFactory;
  InterfaceHTTPClient* raw = factory->Create();
  if (!raw) return OperationResult::Failure("cannot create the HTTP client");
  std::shared_ptr<InterfaceHTTPClient> client(raw,
                                              [factory](InterfaceHTTPClient* c) { factory->Destroy(c); });
  client->GetSettings().userName = settings_.userName;
  client->GetSettings().password = settings_.password;
  {
    std::lock_guard lock(client_mutex_);
    client_ = client;
    if (aborting_) client->Abort();  // a Close began meanwhile
  }
  callback_.ResetBuffer();

  HTTPResponseInfo response;
  OperationResult result = client->ProbeURL(response, settings_.url);
  if (!result.ok()) {
    ReleaseClient();
    return result;
  }
  const std::string& type = response.contentType;
  if (Contains(type, "multipart/x-mixed-replace")) {
    const size_t at = type.find("boundary=");
    if (at != std::string::npos && at + 9 < type.size()) callback_.SetBoundary(type.substr(at + 9));
    callback_.parse = true;
    still_picture_ = false;
    client->GetSettings().callback = &callback_;
    client->StreamURL(settings_.url);
    *streaming = true;
    return OperationResult::Success();
  }
  if (Contains(type, "video/h264")) {
    StreamInfo info;
    info.kind = StreamInfo::kVideo;
    info.codecId = kCodecH264;
    AddStream(info);
    callback_.parse = false;
    still_picture_ = false;
    client->GetSettings().callback = &callback_;
    client->StreamURL(settings_.url);
    *streaming = true;
    return OperationResult::Success();
  }
  if (Contains(type, "text/html")) {
    ReleaseClient();
    return OperationResult::Failure("return data was text/html not a static image type");
  }

  // A still picture: the first one now, later ones at each video frame taken (when asked).
  StreamInfo info;
  info.kind = StreamInfo::kVideo;
  info.codecId = kCodecRgb24;
  AddStream(info);
  callback_.parse = false;
  still_picture_ = true;
  pre_buffered_ = true;  // one picture is all there is until the next is fetched
  std::string body;
  const std::int64_t stamp = NowMs();
  result = client->ReadBodyURL(body, settings_.url);
  if (!result.ok()) return result;
  CachedFrame frame;
  frame.kind = CachedFrame::kVideo;
  frame.timestamp = stamp;
  if (callback_.DecodePicture(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                              &frame.payload, true)) {
    callback_.PushVideo(std::move(frame));
  }
  return OperationResult::Success();
}

OperationResult HTTPAVFileReader::WaitForFrames(int frames) {
  const std::int64_t began = NowMs();
  for (;;) {
    const size_t cached = callback_.CachedFrames();
    if (frames <= 0 || cached >= static_cast<size_t>(frames)) return OperationResult::Success();
    if (NowMs() - began > kOpenWaitMs) {
      // Streams that sent something are known; fewer frames than asked is not a failure.
      if (cached == 0) return NoFrame();
      return OperationResult::Success();
    }
    if (callback_.closing) return OperationResult::Failure("closed while waiting for frames");
    Sleep(10);
  }
}

OperationResult HTTPAVFileReader::NoFrame() const {
  std::string message = "no frame after 10 seconds";
  const size_t refused = callback_.refused_parts();
  if (refused > 0) message += ": " + std::to_string(refused) + " parts were refused, none was a picture";
  return OperationResult::Failure(message);
}

void HTTPAVFileReader::ReleaseClient() {
  std::shared_ptr<InterfaceHTTPClient> old;
  {
    std::lock_guard lock(client_mutex_);
    old.swap(client_);
  }
  if (old) old->Abort();
  // The last holder destroys it, which joins its receive thread; never the receive thread itself.
}

OperationResult HTTPAVFileReader::Close() {
  callback_.closing = true;
  aborting_ = true;
  StopSupervisor();
  ReleaseClient();
  aborting_ = false;
  callback_.closing = false;
  callback_.ClearCaches();
  callback_.parse = false;
  still_picture_ = false;
  reconnect_wanted_ = false;
  attempts_ = 0;
  backoff_ms_ = kReconnectIntervalMs;
  watching_first_frame_ = false;
  pre_buffered_ = true;
  snapshot_retry_at_ = 0;
  snapshot_backoff_ms_ = kReconnectIntervalMs;
  {
    std::lock_guard lock(failure_mutex_);
    failure_ = OperationResult::Success();
  }
  return OperationResult::Success();
}

OperationResult HTTPAVFileReader::GetVideoFrame(CachedFrame& frame) {
  OperationResult result;
  CachedFrame taken;
  if (!PreBuffered()) return OperationResult::Failure("pre-buffering");
  if (callback_.PopVideo(&taken)) {
    frame.kind = taken.kind;
    frame.payload = std::move(taken.payload);
    const std::int64_t relative = taken.timestamp - callback_.startStamp.load();
    frame.timestamp = relative < 0 ? 0 : relative;
  } else {
    result = OperationResult::Failure("cache is empty");
  }
  // Refreshing only makes sense for a camera that answers with still pictures; a stream keeps
  // the cache filled by itself.
  if (settings_.snapshotRefresh == 1 && still_picture_) FetchSnapshot();
  return result;
}

void HTTPAVFileReader::ReturnFrame(CachedFrame& frame) {
  if (frame.kind == CachedFrame::kVideo) callback_.ReturnSpareRows(std::move(frame.payload));
  frame.payload.clear();
}

OperationResult HTTPAVFileReader::GetAudioFrame(CachedFrame& frame) {
  CachedFrame taken;
  if (!PreBuffered()) return OperationResult::Failure("pre-buffering");
  if (!callback_.PopAudio(&taken)) return OperationResult::Failure("cache is empty");
  frame.kind = taken.kind;
  frame.payload = std::move(taken.payload);
  const std::int64_t relative = taken.timestamp - callback_.startStamp.load();
  frame.timestamp = relative < 0 ? 0 : relative;
  return OperationResult::Success();
}

OperationResult HTTPAVFileReader::FetchSnapshot() {
  std::unique_lock request(request_mutex_, std::try_to_lock);
  if (!request.owns_lock()) return OperationResult::Failure("connecting");
  std::shared_ptr<InterfaceHTTPClient> client;
  {
    std::lock_guard lock(client_mutex_);
    client = client_;
  }
  if (!client) return OperationResult::Failure("not connected");
  // Paced as reconnections are: the pin asks every poll, a failing camera is not asked that often.
  if (NowMs() < snapshot_retry_at_) return OperationResult::Failure("waiting to fetch again");
  HTTPResponseInfo response;
  OperationResult result = client->GetURL(response, settings_.url);
  const std::int64_t stamp = NowMs();
  CachedFrame frame;
  frame.kind = CachedFrame::kVideo;
  frame.timestamp = stamp;
  if (result.ok() && !callback_.DecodePicture(reinterpret_cast<const unsigned char*>(response.body.data()),
                                              response.body.size(), &frame.payload, true)) {
    result = OperationResult::Failure("snapshot does not decode");
  }
  if (!result.ok()) {
    WriteLog(result.message);
    const unsigned backoff = snapshot_backoff_ms_;
    snapshot_retry_at_ = stamp + backoff;
    snapshot_backoff_ms_ = std::min(backoff * 2, kMaxReconnectIntervalMs);
    return result;
  }
  snapshot_backoff_ms_ = kReconnectIntervalMs;
  callback_.PushVideo(std::move(frame));
  return OperationResult::Success();
}

void HTTPAVFileReader::RequestReconnect() {
  if (callback_.closing) return;
  reconnect_wanted_ = true;
  if (wake_) SetEvent(wake_);
}

void HTTPAVFileReader::StartSupervisor() {
  if (supervisor_ || !wake_) return;
  stop_supervisor_ = false;
  // A request made before the thread runs (a stream that ended at once) is kept, not reset.
  supervisor_ = CreateThread(nullptr, 0, &HTTPAVFileReader::SupervisorThread, this, 0, nullptr);
  if (supervisor_) SetEvent(wake_);
}

void HTTPAVFileReader::StopSupervisor() {
  if (!supervisor_) return;
  stop_supervisor_ = true;
  SetEvent(wake_);
  // A reconnection in progress fails at once once its client is aborted.
  {
    std::lock_guard lock(client_mutex_);
    if (client_) client_->Abort();
  }
  while (WaitForSingleObject(supervisor_, 10000) == WAIT_TIMEOUT) {
    std::lock_guard lock(client_mutex_);
    if (client_) client_->Abort();
  }
  CloseHandle(supervisor_);
  supervisor_ = nullptr;
}

DWORD WINAPI HTTPAVFileReader::SupervisorThread(LPVOID self) {
  static_cast<HTTPAVFileReader*>(self)->Supervise();
  return 0;
}

bool HTTPAVFileReader::PausePaced(unsigned ms) {
  // Other wake-ups (a late reconnect request) do not shorten the pause.
  const std::int64_t until = NowMs() + ms;
  for (;;) {
    if (stop_supervisor_) return false;
    const std::int64_t left = until - NowMs();
    if (left <= 0) return true;
    WaitForSingleObject(wake_, static_cast<DWORD>(left));
  }
}

DWORD HTTPAVFileReader::WatchFirstFrame() {
  if (!watching_first_frame_) return INFINITE;
  if (callback_.frames_pushed() != frames_at_attempt_) {
    watching_first_frame_ = false;
    return INFINITE;
  }
  const std::int64_t waited = NowMs() - connected_at_;
  if (waited < static_cast<std::int64_t>(kOpenWaitMs)) return static_cast<DWORD>(kOpenWaitMs - waited) + 1;
  watching_first_frame_ = false;
  const OperationResult failure = NoFrame();
  WriteLog(failure.message);
  std::lock_guard lock(failure_mutex_);
  failure_ = failure;
  return INFINITE;
}

bool HTTPAVFileReader::Reconnect() {
  // The ended stream's client is released here, off its own receive thread.
  ReleaseClient();
  if (attempts_ > 0) {
    // However the last attempt ended: a camera that accepts and closes at once is not hammered.
    if (callback_.frames_pushed() != frames_at_attempt_) backoff_ms_ = kReconnectIntervalMs;
    const unsigned pause = backoff_ms_;
    backoff_ms_ = std::min(backoff_ms_ * 2, kMaxReconnectIntervalMs);
    if (!PausePaced(pause)) return false;
  }
  const bool first = attempts_ == 0;
  ++attempts_;
  frames_at_attempt_ = callback_.frames_pushed();
  bool streaming = false;
  const OperationResult result = Connect(0, &streaming);
  if (stop_supervisor_) return false;
  if (!result.ok()) {
    WriteLog(result.message);
    WriteLog("HTTPAVFileReaderHTTPClientCallback Reconnect Failed");
    reconnect_wanted_ = true;
    return true;
  }
  if (!first) WriteLog("HTTPAVFileReaderHTTPClientCallback Reconnect Success");
  if (streaming && callback_.parse) {
    connected_at_ = NowMs();
    watching_first_frame_ = true;
  }
  return true;
}

void HTTPAVFileReader::Supervise() {
  while (!stop_supervisor_) {
    if (reconnect_wanted_.exchange(false)) {
      if (!Reconnect()) return;
      continue;
    }
    WaitForSingleObject(wake_, WatchFirstFrame());
  }
}

InterfaceAVFileReader* HTTPAVFileReaderFactory::Create() {
  return new (std::nothrow) HTTPAVFileReader;
}

void HTTPAVFileReaderFactory::Destroy(InterfaceAVFileReader*& reader) {
  delete reader;
  reader = nullptr;
}

}  // namespace QJ
