/*
 * Base sink: startPlaying binds one framed source and hands over to the subclass's
 * continuePlaying. stopPlaying and the source-closure path both clear the binding and cancel the
 * sink's pending task; closure then calls the afterPlaying callback once.
 */
#include "live/media_sink.h"

namespace live {

MediaSink::~MediaSink() {
  stopPlaying();
}

// Fails with a result message when a source is already bound or the source is rejected; on success
// it returns what continuePlaying returns.
Boolean MediaSink::startPlaying(MediaSource& source, afterPlayingFunc* afterFunc, void* afterClientData) {
  if (fSource != nullptr) {
    envir().setResultMsg("This sink is already being played");
    return false;
  }
  if (!sourceIsCompatibleWithUs(source)) {
    envir().setResultMsg("MediaSink::startPlaying(): source is not compatible!");
    return false;
  }
  // The cast assumes that every source accepted by the compatibility check is a FramedSource.
  fSource = static_cast<FramedSource*>(&source);
  fAfterFunc = afterFunc;
  fAfterClientData = afterClientData;
  return continuePlaying();
}

void MediaSink::stopPlaying() {
  if (fSource) fSource->stopGettingFrames();
  envir().taskScheduler().unscheduleDelayedTask(nextTask());
  fSource = nullptr;
  fAfterFunc = nullptr;
}

Boolean MediaSink::sourceIsCompatibleWithUs(MediaSource& source) {
  return source.isFramedSource();
}

void MediaSink::onSourceClosure(void* clientData) {
  static_cast<MediaSink*>(clientData)->onSourceClosure();
}

void MediaSink::onSourceClosure() {
  envir().taskScheduler().unscheduleDelayedTask(nextTask());
  fSource = nullptr;
  // The callback is taken out first, so it runs at most once and may start the sink playing again.
  auto* func = fAfterFunc;
  fAfterFunc = nullptr;
  if (func) func(fAfterClientData);
}

}  // namespace live
