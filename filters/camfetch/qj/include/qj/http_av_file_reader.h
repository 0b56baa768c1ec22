// The camera reader over HTTP: probes the camera, reads a multipart or bare H.264 stream on the
// client's receive thread, or fetches still pictures, and reconnects when a stream ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "qj/av_file_reader.h"
#include "qj/http_av_file_reader_http_client_callback.h"

namespace QJ {

class HTTPAVFileReader : public InterfaceAVFileReader {
 public:
  // A connection that has frames but fewer than asked still counts after this long; one that has
  // none by then has failed.
  static constexpr unsigned kOpenWaitMs = 10000;
  // Between connection attempts, whatever ended the last one: this long, doubling while the
  // camera keeps failing up to the maximum, and this long again once a frame came.
  static constexpr unsigned kReconnectIntervalMs = 1000;
  static constexpr unsigned kMaxReconnectIntervalMs = 10000;

  HTTPAVFileReader();
  ~HTTPAVFileReader() override;
  HTTPAVFileReader(const HTTPAVFileReader&) = delete;
  HTTPAVFileReader& operator=(const HTTPAVFileReader&) = delete;

  ConnectionSettings& GetSettings() override { return settings_; }
  OperationResult Open(int frames) override;
  OperationResult Close() override;
  bool IsEndOfStream() override { return false; }
  OperationResult GetVideoFrame(CachedFrame& frame) override;
  OperationResult GetAudioFrame(CachedFrame& frame) override;
  std::vector<StreamInfo> GetStreams() override;
  void MarkStart() override;
  void GetDuration(double& /*start*/, double& /*end*/) override {}
  void ReturnFrame(CachedFrame& frame) override;
  OperationResult OpenInBackground(int frames) override;
  OperationResult StreamFailure() override;

  // Registers a stream, or updates a known video stream's size.
  void AddStream(StreamInfo info);
  void WriteLog(const std::string& line);
  // The receive thread reports the end of a streaming body.
  void RequestReconnect();

 private:
  // Connects and probes; for a stream starts the receive thread, for a still picture caches it.
  OperationResult Connect(int frames, bool* streaming);
  OperationResult WaitForFrames(int frames);
  // The failure of a wait that saw no frame, with what was refused meanwhile.
  OperationResult NoFrame() const;
  OperationResult FetchSnapshot();
  // Starts the supervisor unless it runs; a connection it is asked for, before or after, is made.
  void StartSupervisor();
  void StopSupervisor();
  static DWORD WINAPI SupervisorThread(LPVOID self);
  void Supervise();
  // One paced attempt on the supervisor's thread; false when stopped meanwhile.
  bool Reconnect();
  // Waits up to `ms` unless the supervisor is told to stop; false when it is.
  bool PausePaced(unsigned ms);
  // While a new connection has brought no frame: fails the stream after kOpenWaitMs. Answers how
  // long the supervisor may sleep before looking again.
  DWORD WatchFirstFrame();
  bool PreBuffered();
  // Aborts and lets go of the current client.
  void ReleaseClient();

  ConnectionSettings settings_;
  HTTPAVFileReaderHTTPClientCallback callback_;
  std::atomic<bool> still_picture_{false};

  // Held while the client is asked something: a connection (its probe and first picture) or a
  // snapshot refresh. A client takes one request at a time; a refresh that finds a connection
  // under way is left for the next frame rather than wait for it.
  std::mutex request_mutex_;
  std::mutex client_mutex_;  // guards client_ against Close's abort from another thread
  // Shared with a snapshot refresh in progress; the last holder destroys it through the factory.
  std::shared_ptr<InterfaceHTTPClient> client_;
  std::atomic<bool> aborting_{false};

  std::mutex streams_mutex_;
  std::vector<StreamInfo> streams_;

  // One supervisor per reader: it replaces a client whose stream ended, on its own thread.
  HANDLE supervisor_ = nullptr;
  HANDLE wake_ = nullptr;  // auto-reset: a reconnect is wanted or the supervisor must stop
  std::atomic<bool> stop_supervisor_{false};
  std::atomic<bool> reconnect_wanted_{false};
  // Touched by the supervisor only (and by Open and Close while none runs).
  int attempts_ = 0;
  unsigned backoff_ms_ = kReconnectIntervalMs;
  std::uint64_t frames_at_attempt_ = 0;
  std::int64_t connected_at_ = 0;
  bool watching_first_frame_ = false;

  // Frames are held back until the pre-buffer of the open in the background is there.
  std::atomic<bool> pre_buffered_{true};
  std::atomic<int> pre_buffer_frames_{0};
  std::atomic<std::int64_t> pre_buffer_began_{0};

  // Snapshot refreshes run on the video pin's thread; Close resets them from another.
  std::atomic<std::int64_t> snapshot_retry_at_{0};
  std::atomic<unsigned> snapshot_backoff_ms_{kReconnectIntervalMs};

  std::mutex failure_mutex_;
  OperationResult failure_;
};

class HTTPAVFileReaderFactory : public InterfaceAVFileReaderFactory {
 public:
  InterfaceAVFileReader* Create() override;
  void Destroy(InterfaceAVFileReader*& reader) override;
};

}  // namespace QJ
