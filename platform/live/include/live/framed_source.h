// Sources deliver one frame at a time into a buffer the sink provides; the sink asks again
// from its after-getting function.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

#include "live/medium.h"

namespace live {

class MediaSource : public Medium {
 public:
  Boolean isSource() const override { return true; }
  virtual char const* MIMEtype() const { return "application/OCTET-STREAM"; }
  virtual void getAttributes() const {}

  // What kind of elementary stream a video sink is fed with.
  virtual Boolean isFramedSource() const { return false; }
  virtual Boolean isH264VideoStreamFramer() const { return false; }
  virtual Boolean isMPEG4VideoStreamFramer() const { return false; }
  virtual Boolean isMPEG1or2VideoStreamFramer() const { return false; }

 protected:
  explicit MediaSource(UsageEnvironment& env) : Medium(env) {}
};

class FramedSource : public MediaSource {
 public:
  using afterGettingFunc = void(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                struct timeval presentationTime, unsigned durationInMicroseconds);
  using onCloseFunc = void(void* clientData);

  // Asks for the next frame; the source calls `afterGettingFunc` once it is in `to` (at most
  // `maxSize` bytes) and `onCloseFunc` if the stream ends instead. A second request while one
  // is outstanding is refused with a result message.
  void getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                    void* afterGettingClientData, onCloseFunc* onCloseFunc, void* onCloseClientData);
  // Completes the outstanding request: the source stops awaiting before the sink is called,
  // so the sink may ask again at once.
  static void afterGetting(FramedSource* source);
  static void handleClosure(void* clientData);
  void handleClosure();
  void stopGettingFrames();

  Boolean isCurrentlyAwaitingData() const { return fIsCurrentlyAwaitingData; }
  Boolean isFramedSource() const override { return true; }

  // Facts a video sink needs from its source. The picture-end marker says the last frame
  // delivered ended a picture (the sink reads and clears it for the RTP marker bit).
  virtual Boolean pictureEndMarker() const { return fPictureEndMarker; }
  virtual void setPictureEndMarker(Boolean value) { fPictureEndMarker = value; }
  // H.264 sequence and picture parameter sets (NAL units without start codes); false when
  // not (yet) known.
  virtual Boolean getSPSandPPS(std::vector<uint8_t>& sps, std::vector<uint8_t>& pps) const;
  // MPEG-4 visual profile_and_level_indication (0: unknown) and configuration bytes (the
  // stream headers up to the first picture).
  virtual uint8_t profile_and_level_indication() const { return 0; }
  virtual std::vector<uint8_t> configBytes() const { return {}; }

 protected:
  explicit FramedSource(UsageEnvironment& env) : MediaSource(env) {}
  ~FramedSource() override;

  virtual void doGetNextFrame() = 0;
  virtual void doStopGettingFrames();

  unsigned char* fTo = nullptr;
  unsigned fMaxSize = 0;
  unsigned fFrameSize = 0;
  unsigned fNumTruncatedBytes = 0;
  struct timeval fPresentationTime {};
  unsigned fDurationInMicroseconds = 0;

 private:
  afterGettingFunc* fAfterGettingFunc = nullptr;
  void* fAfterGettingClientData = nullptr;
  onCloseFunc* fOnCloseFunc = nullptr;
  void* fOnCloseClientData = nullptr;
  Boolean fIsCurrentlyAwaitingData = false;
  Boolean fPictureEndMarker = false;
};

}  // namespace live
