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
  // A connection that has frames but fewer than asked still counts after this long.
  static constexpr unsigned kOpenWaitMs = 10000;
  static constexpr unsigned kReconnectIntervalMs = 1000;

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

  // Registers a stream, or updates a known video stream's size.
  void AddStream(StreamInfo info);
  void WriteLog(const std::string& line);
  // The receive thread reports the end of a streaming body.
  void RequestReconnect();

 private:
  // Connects and probes; for a stream starts the receive thread, for a still picture caches it.
  OperationResult Connect(int frames, bool* streaming);
  OperationResult WaitForFrames(int frames);
  OperationResult FetchSnapshot();
  // With `reconnect` the supervisor starts by retrying a connection that failed.
  void StartSupervisor(bool reconnect);
  void StopSupervisor();
  static DWORD WINAPI SupervisorThread(LPVOID self);
  void Supervise();
  // Aborts and lets go of the current client.
  void ReleaseClient();

  ConnectionSettings settings_;
  HTTPAVFileReaderHTTPClientCallback callback_;
  std::atomic<bool> still_picture_{false};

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
  std::atomic<bool> retry_first_after_interval_{false};
};

class HTTPAVFileReaderFactory : public InterfaceAVFileReaderFactory {
 public:
  InterfaceAVFileReader* Create() override;
  void Destroy(InterfaceAVFileReader*& reader) override;
};

}  // namespace QJ
