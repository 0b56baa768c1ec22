#include "streaming_server.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "handler_schedule.h"

namespace castpoint {

CStreamingServer::CStreamingServer(HANDLE stopEvent)
    : live::BasicTaskScheduler(10000),
      fStopEvent(stopEvent),
      fEnv(live::BasicUsageEnvironment::createNew(*this)) {}

CStreamingServer::~CStreamingServer() {
  Teardown();
  ClearStreams();
  // The filter has closed its handlers by now; whatever is still registered goes with us.
  fEnv->reclaim();
}

void CStreamingServer::AddStream(CRTSPStream* stream) {
  std::lock_guard lock(fListLock);
  fStreams.push_back(stream);
}

void CStreamingServer::ClearStreams() {
  std::lock_guard lock(fListLock);
  fStreams.clear();
}

HRESULT CStreamingServer::SetupStream(CRTSPStream& stream, struct in_addr group, int basePort, int ttl,
                                      bool ssm, std::string* reason) {
  auto const rtpPort = static_cast<uint16_t>(basePort + 2 * stream.index);
  auto const rtcpPort = static_cast<uint16_t>(rtpPort + 1);
  // A socket that cannot be had (port taken, out of descriptors) would send nothing while the
  // stream is announced as if it played.
  stream.rtpGroupsock = std::make_unique<live::Groupsock>(*fEnv, group, live::Port(rtpPort), uint8_t(ttl));
  if (stream.rtpGroupsock->socketNum() < 0) {
    *reason = "no RTP socket: " + fEnv->getResultMsg();
    return E_FAIL;
  }
  stream.rtcpGroupsock = std::make_unique<live::Groupsock>(*fEnv, group, live::Port(rtcpPort), uint8_t(ttl));
  if (stream.rtcpGroupsock->socketNum() < 0) {
    *reason = "no RTCP socket: " + fEnv->getResultMsg();
    return E_FAIL;
  }
  stream.rtpSink = stream.handler->CreateRTPSink(stream.rtpGroupsock.get(), stream.index);
  if (!stream.rtpSink) {
    *reason = "its payload handler made no RTP sink";
    return E_FAIL;
  }
  // An unknown rate is left out of the session description rather than guessed.
  unsigned const bandwidth = stream.handler->BitrateKnown() ? stream.handler->GetBitrate() : 0;
  char cname[101] = {};
  ::gethostname(cname, sizeof cname - 1);
  stream.rtcp = live::RTCPInstance::createNew(*fEnv, stream.rtcpGroupsock.get(), bandwidth,
                                              reinterpret_cast<unsigned char const*>(cname), stream.rtpSink,
                                              nullptr, ssm);
  if (!stream.rtcp) {
    *reason = "no RTCP instance: " + fEnv->getResultMsg();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CStreamingServer::Setup() {
  std::string address;
  int basePort, ttl, rtspPort;
  bool ssm;
  {
    std::lock_guard lock(fSettingsLock);
    address = fSettings.multicastAddress.empty() ? kDefaultGroup : fSettings.multicastAddress;
    ssm = fSettings.ssm != 0;
    basePort = fSettings.rtpPort;
    ttl = fSettings.ttl;
    rtspPort = fSettings.rtspPort;
  }
  struct in_addr group {};
  if (::inet_pton(AF_INET, address.c_str(), &group) != 1) return E_FAIL;  // the setters refuse such text
  fSetupError.clear();
  {
    std::lock_guard lock(fListLock);
    for (CRTSPStream* stream : fStreams) {
      if (!stream->handler) continue;
      // A session without one of its streams would be a failure reported as success: the run
      // fails (the worker's teardown closes what was made) and says why.
      std::string reason;
      if (HRESULT const hr = SetupStream(*stream, group, basePort, ttl, ssm, &reason); FAILED(hr)) {
        fSetupError = "stream " + std::to_string(stream->index + 1) + " (" + stream->handler->MIMEtype() +
                      ") cannot be sent: " + reason;
        std::fprintf(stderr, "Tarrowmede RTSP Sink Filter: %s\n", fSetupError.c_str());
        return hr;
      }
    }
    live::Port port(static_cast<uint16_t>(rtspPort));
    int const socket = live::RTSPServer::setUpOurSocket(*fEnv, port);
    if (socket >= 0) fRTSPServer = live::RTSPServer::createNew(*fEnv, socket, port, nullptr, 65);
    if (!fRTSPServer) {
      fSetupError = "no RTSP server: " + fEnv->getResultMsg();
      std::fprintf(stderr, "Tarrowmede RTSP Sink Filter: %s\n", fSetupError.c_str());
      return E_FAIL;
    }
  }
  CreateSession();
  return S_OK;
}

HRESULT CStreamingServer::StartPlaying() {
  std::lock_guard lock(fListLock);
  for (CRTSPStream* stream : fStreams)
    if (stream->handler) stream->handler->Prepare();
  // Video first, then the rest.
  for (int pass = 0; pass < 2; ++pass) {
    for (CRTSPStream* stream : fStreams) {
      if (!stream->handler || !stream->rtpSink || stream->handler->IsVideo() != (pass == 0)) continue;
      stream->rtpSink->startPlaying(*stream->handler, nullptr, nullptr);  // a refusal leaves a message
    }
  }
  return S_OK;
}

HRESULT CStreamingServer::CreateSession() {
  std::string name, info, description;
  bool ssm;
  {
    std::lock_guard lock(fSettingsLock);
    name = fSettings.streamName;
    info = fSettings.sessionInfo;
    description = fSettings.sessionDescription;
    ssm = fSettings.ssm != 0;
  }
  std::lock_guard lock(fListLock);
  if (fSessionCreated || !fRTSPServer) return S_OK;
  for (CRTSPStream* stream : fStreams)
    if (stream->handler && !stream->handler->IsReady()) return S_FALSE;
  auto* session = live::ServerMediaSession::createNew(
      *fEnv, name.empty() ? nullptr : name.c_str(), info.empty() ? nullptr : info.c_str(),
      description.empty() ? nullptr : description.c_str(), ssm);
  for (CRTSPStream* stream : fStreams) {
    if (stream->rtpSink && stream->rtcp) {
      session->addSubsession(live::PassiveServerMediaSubsession::createNew(*stream->rtpSink, stream->rtcp));
    }
  }
  fRTSPServer->addServerMediaSession(session);
  fSessionCreated = true;
  char* url = fRTSPServer->rtspURL(session);
  if (url) {
    std::printf("%s\n", url);  // the URL to play
    std::fflush(stdout);
  }
  {
    std::lock_guard settings(fSettingsLock);
    fSettings.publishedURL = url ? win32::to_utf16(url) : std::u16string();
  }
  delete[] url;
  return S_OK;
}

void CStreamingServer::OnHandlerReady(CPayloadHandler&) {
  fSessionPending = true;
  wakeUp();
}

void CStreamingServer::RequestCompletion() {
  fCompletionRequested = true;
  wakeUp();
}

bool CStreamingServer::AllSent() {
  std::lock_guard lock(fListLock);
  for (CRTSPStream* stream : fStreams) {
    if (!stream->handler || !stream->rtpSink || stream->endSent || !stream->rtpSink->source()) continue;
    CPayloadHandler& handler = *stream->handler;
    // Awaiting data: the sink has sent the last frame it took and played out its duration.
    if (!handler.HasEnded() || handler.HasPackets() || !handler.IsAwaitingData()) return false;
  }
  for (CRTSPStream* stream : fStreams) {
    if (!stream->handler || !stream->rtpSink || stream->endSent || !stream->rtpSink->source()) continue;
    stream->endSent = true;
    stream->handler->handleClosure();
  }
  return true;
}

std::chrono::steady_clock::duration CStreamingServer::LastPacketInterval() {
  std::lock_guard lock(fListLock);
  ReferenceTime longest = 0;
  for (CRTSPStream* stream : fStreams)
    if (stream->handler) longest = std::max(longest, stream->handler->LastDuration());
  // At least 100 ms: a client busy for a moment (a loaded machine) still reads the last
  // packets before the goodbye; a long last sample is cut to a bound.
  return std::chrono::microseconds(std::clamp<ReferenceTime>(longest, 1000000, 2500000) / 10);
}

void CStreamingServer::doEventLoop(char volatile* watchVariable) {
  bool served = false;
  std::vector<CPayloadHandler*> handlers;
  while (WaitForSingleObject(fStopEvent, 0) != WAIT_OBJECT_0 && !(watchVariable && *watchVariable)) {
    // Right after serving a frame the next may be due at once: do not sleep for long then.
    SingleStep(served ? 1 : 0);
    if (fSessionPending.exchange(false)) CreateSession();
    CPayloadHandler* chosen;
    {
      std::lock_guard lock(fListLock);
      handlers.clear();
      for (CRTSPStream* stream : fStreams) {
        if (!stream->handler || !stream->rtpSink) continue;
        // Streaming again after the end (a seek): the sink plays from the handler once more.
        if (stream->endSent && !stream->handler->HasEnded()) {
          stream->endSent = false;
          stream->rtpSink->startPlaying(*stream->handler, nullptr, nullptr);
        }
        handlers.push_back(stream->handler);
      }
      chosen = ChooseHandlerToServe(handlers);
    }
    served = chosen != nullptr;
    if (chosen) chosen->DeliverNext();
    if (!fCompletionRequested) {
      fCompletionDue.reset();
    } else if (AllSent()) {
      // The last packets went out just now: a receiver that ends on the goodbye (sent once the
      // graph has completed and stops) gets one packet interval to read them first.
      auto const now = std::chrono::steady_clock::now();
      if (!fCompletionDue) fCompletionDue = now + LastPacketInterval();
      if (now >= *fCompletionDue && fCompletionRequested.exchange(false) && fCompletionHandler) {
        fCompletionDue.reset();
        fCompletionHandler();
      }
    }
  }
}

HRESULT CStreamingServer::WakeHandlers() {
  std::lock_guard lock(fListLock);
  for (CRTSPStream* stream : fStreams)
    if (stream->handler) stream->handler->Wake();
  wakeUp();
  return S_OK;
}

HRESULT CStreamingServer::AlignBaseTimes() {
  std::lock_guard lock(fListLock);
  std::vector<CPayloadHandler*> handlers;
  for (CRTSPStream* stream : fStreams)
    if (stream->handler) handlers.push_back(stream->handler);
  castpoint::AlignBaseTimes(handlers);
  return S_OK;
}

HRESULT CStreamingServer::Teardown() {
  std::lock_guard lock(fListLock);
  for (CRTSPStream* stream : fStreams) {
    if (stream->handler) stream->handler->Shutdown();
    if (stream->rtpSink) stream->rtpSink->stopPlaying();
  }
  if (fRTSPServer) {
    live::Medium::close(fRTSPServer);
    fRTSPServer = nullptr;
  }
  {
    // The announced URL goes with its session.
    std::lock_guard settings(fSettingsLock);
    fSettings.publishedURL.clear();
  }
  // RTCP first: its BYE reads the sink; the sockets last.
  for (CRTSPStream* stream : fStreams) {
    live::Medium::close(stream->rtcp);
    stream->rtcp = nullptr;
    live::Medium::close(stream->rtpSink);
    stream->rtpSink = nullptr;
    stream->rtcpGroupsock.reset();
    stream->rtpGroupsock.reset();
    if (stream->handler) stream->handler->Flush();
  }
  for (CRTSPStream* stream : fStreams) stream->endSent = false;
  fSessionCreated = false;
  fSessionPending = false;
  fCompletionRequested = false;
  fCompletionDue.reset();
  return S_OK;
}

}  // namespace castpoint
