// A sink pulls frames from one source from startPlaying until stopPlaying or the source ends.
#pragma once

#include "live/framed_source.h"

namespace live {

class MediaSink : public Medium {
 public:
  using afterPlayingFunc = void(void* clientData);

  // False with the result message "This sink is already being played" or
  // "MediaSink::startPlaying(): source is not compatible!".
  Boolean startPlaying(MediaSource& source, afterPlayingFunc* afterFunc, void* afterClientData);
  virtual void stopPlaying();

  Boolean isSink() const override { return true; }
  FramedSource* source() const { return fSource; }

 protected:
  explicit MediaSink(UsageEnvironment& env) : Medium(env) {}
  ~MediaSink() override;

  virtual Boolean sourceIsCompatibleWithUs(MediaSource& source);
  virtual Boolean continuePlaying() = 0;
  static void onSourceClosure(void* clientData);
  void onSourceClosure();

  FramedSource* fSource = nullptr;

 private:
  afterPlayingFunc* fAfterFunc = nullptr;
  void* fAfterClientData = nullptr;
};

}  // namespace live
