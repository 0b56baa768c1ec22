// The network side of the RTSP sink: a task scheduler of its own, run by the filter's worker
// thread, with one usage environment per server. For each stream it opens an RTP and an RTCP
// multicast socket, has the stream's handler create its RTP sink, runs RTCP and an RTSP server
// that announces all streams as one multicast session, and between network events hands queued
// packets to the sinks. It also holds the settings IRTSPSinkConfig edits.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <BasicUsageEnvironment.hh>
#include <liveMedia.hh>

#include "payload_handler.h"
#include "rtsp_stream.h"

namespace castpoint {

inline constexpr char kDefaultGroup[] = "239.255.42.42";

struct ServerSettings {
  // Limits of the text fields, in bytes without the terminator.
  static constexpr size_t kFieldMax = 255;
  static constexpr size_t kDescriptionMax = 1023;

  std::string multicastAddress;  // empty: kDefaultGroup
  std::string streamName = "stream";
  std::string sessionInfo = "media";
  std::string sessionDescription = "Session streamed by \"Castwell\"";
  int rtpPort = 6666;
  int rtspPort = 8554;
  int ttl = 1;
  int ssm = 0;
  std::u16string publishedURL;  // empty until the session is announced
};

class CStreamingServer : public live::BasicTaskScheduler, public IPayloadHost {
 public:
  explicit CStreamingServer(HANDLE stopEvent);
  ~CStreamingServer() override;
  CStreamingServer(CStreamingServer const&) = delete;
  CStreamingServer& operator=(CStreamingServer const&) = delete;

  live::UsageEnvironment& Env() { return *fEnv; }

  // The stream list: filled by the worker before set-up, emptied after teardown.
  void AddStream(CRTSPStream* stream);
  void ClearStreams();

  // One run, on the worker thread: Setup, StartPlaying, the event loop, Teardown.
  virtual HRESULT Setup();
  virtual HRESULT Teardown();
  virtual HRESULT StartPlaying();
  // Any thread: every stream's handler lets a blocked producer go and drops later samples.
  virtual HRESULT WakeHandlers();
  // Streams flushed at different moments continue on one time line.
  virtual HRESULT AlignBaseTimes();
  // Worker thread only: S_FALSE while some handler is not ready.
  virtual HRESULT CreateSession();
  // Until the stop event is set or *watchVariable becomes non-zero.
  void doEventLoop(char volatile* watchVariable = nullptr) override;

  // Every input has ended (any thread): once each playing stream has sent its last packet the
  // worker calls the completion handler, once. A flush cancels the request.
  void SetCompletionHandler(std::function<void()> handler) { fCompletionHandler = std::move(handler); }
  void RequestCompletion();
  void CancelCompletion() { fCompletionRequested = false; }

  // A handler became ready (upstream thread): the worker creates the session on its next turn.
  void OnHandlerReady(CPayloadHandler& handler) override;

  bool SessionCreated() const { return fSessionCreated.load(); }
  // Why the last Setup failed (also written to the standard error); empty after a success.
  std::string const& SetupError() const { return fSetupError; }
  REFERENCE_TIME ClockLead() const { return fClockLead; }

  // Settings lock order: the list lock (inside the server) before this one.
  std::mutex& SettingsLock() { return fSettingsLock; }
  ServerSettings& Settings() { return fSettings; }  // under SettingsLock()

 private:
  // E_FAIL with the reason when a socket, the RTP sink or the RTCP instance cannot be had.
  HRESULT SetupStream(CRTSPStream& stream, struct in_addr group, int basePort, int ttl, bool ssm,
                      std::string* reason);
  // Worker thread: whether every playing stream has sent all it had; then ends each sink's
  // stream so that frames held for a fuller packet go out too.
  bool AllSent();
  // The pause before the goodbye: the longest last sample of the streams, 100 to 250 ms.
  std::chrono::steady_clock::duration LastPacketInterval();

  HANDLE fStopEvent;
  live::UsageEnvironment* fEnv;
  std::mutex fListLock;
  std::vector<CRTSPStream*> fStreams;
  live::RTSPServer* fRTSPServer = nullptr;
  std::atomic<bool> fSessionCreated{false};
  std::atomic<bool> fSessionPending{false};
  std::atomic<bool> fCompletionRequested{false};
  std::function<void()> fCompletionHandler;                             // set at construction
  std::optional<std::chrono::steady_clock::time_point> fCompletionDue;  // worker thread
  REFERENCE_TIME fClockLead = 20000000;
  std::string fSetupError;  // worker thread
  std::mutex fSettingsLock;
  ServerSettings fSettings;
};

}  // namespace castpoint
