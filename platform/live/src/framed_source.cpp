/*
 * Carries one frame request at a time from a sink to a source. getNextFrame stores the destination
 * buffer and both callbacks, marks the source busy and calls doGetNextFrame. The subclass later
 * calls afterGetting on delivery or handleClosure at the end of the stream; both clear the busy
 * flag before calling back, so the callback can ask for the next frame at once. stopGettingFrames
 * drops the callbacks, so a late delivery reaches no one.
 */
#include "live/framed_source.h"

namespace live {

FramedSource::~FramedSource() {}

void FramedSource::getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                                void* afterGettingClientData, onCloseFunc* onCloseFunc,
                                void* onCloseClientData) {
  // A second request while one is pending gets only a result message; the earlier request and its
  // callbacks stay in place.
  if (fIsCurrentlyAwaitingData) {
    envir().setResultMsg("FramedSource::getNextFrame(): attempting to read more than once at the same time!");
    return;
  }
  fTo = to;
  fMaxSize = maxSize;
  // The per-frame outputs are reset, so a subclass that sets only fFrameSize reports no truncation
  // and no duration.
  fNumTruncatedBytes = 0;
  fDurationInMicroseconds = 0;
  fAfterGettingFunc = afterGettingFunc;
  fAfterGettingClientData = afterGettingClientData;
  fOnCloseFunc = onCloseFunc;
  fOnCloseClientData = onCloseClientData;
  fIsCurrentlyAwaitingData = true;
  doGetNextFrame();
}

void FramedSource::afterGetting(FramedSource* source) {
  source->fIsCurrentlyAwaitingData = false;
  if (source->fAfterGettingFunc) {
    source->fAfterGettingFunc(source->fAfterGettingClientData, source->fFrameSize, source->fNumTruncatedBytes,
                              source->fPresentationTime, source->fDurationInMicroseconds);
  }
}

// Static form for use as a scheduler or socket callback, with the source itself as clientData.
void FramedSource::handleClosure(void* clientData) {
  static_cast<FramedSource*>(clientData)->handleClosure();
}

void FramedSource::handleClosure() {
  fIsCurrentlyAwaitingData = false;
  if (fOnCloseFunc) fOnCloseFunc(fOnCloseClientData);
}

void FramedSource::stopGettingFrames() {
  fIsCurrentlyAwaitingData = false;
  fAfterGettingFunc = nullptr;
  fOnCloseFunc = nullptr;
  doStopGettingFrames();
}

// By default, stopping only cancels the delayed task held in nextTask().
void FramedSource::doStopGettingFrames() {
  envir().taskScheduler().unscheduleDelayedTask(nextTask());
}

// Default for sources without H.264 parameter sets: both vectors are emptied, which leaves
// H264VideoRTPSink::auxSDPLine with nothing to describe.
Boolean FramedSource::getSPSandPPS(std::vector<uint8_t>& sps, std::vector<uint8_t>& pps) const {
  sps.clear();
  pps.clear();
  return false;
}

}  // namespace live
