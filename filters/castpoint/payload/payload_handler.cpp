/*
 * Base of each payload handler. The upstream thread calls QueueSample, which fills in or estimates
 * missing sample times, lets the kind's ProcessData cut the sample into packets and pushes them
 * into the bounded cache, where it may block; the live555 worker thread pulls through
 * doGetNextFrame, turning each packet's media time into a wall-clock presentation time. The
 * handler lock guards the sample bookkeeping and the parser, and Flush aborts the cache before
 * taking that lock so a blocked producer can let go of it. Buffer size and bitrate are derived
 * from the format block.
 */
#include "payload_handler.h"

#include <algorithm>
#include <cstring>

namespace castpoint {

CPayloadHandler::CPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host, uint8_t payloadTypeBase,
                                 char const* name)
    : live::FramedSource(env),
      fHost(host),
      fCache(kUnitsPerSecond),
      fPayloadTypeBase(payloadTypeBase),
      fName(name ? name : "") {
  // Presentation times are this wall-clock moment plus the base offset and each packet's media
  // time.
  gettimeofday(&fWallBase, nullptr);
  fPresentationTime = fWallBase;
}

bool CPayloadHandler::SetMediaType(MediaFormat const& mt) {
  std::lock_guard lock(fHandlerLock);
  fMediaType = mt;
  fLastDuration = 0;
  fLastLength = 0;
  ResetParser();
  return true;
}

bool CPayloadHandler::IsVideo() const {
  return fMediaType.majortype == guids::kMediaTypeVideo;
}

void CPayloadHandler::QueueSample(MediaSampleInfo const& sample) {
  // Read before the sample is processed, so the host is told only on the transition to ready.
  bool wasReady = IsReady();
  {
    std::lock_guard lock(fHandlerLock);
    if (fEnded) return;
    ReferenceTime start = kNoTime, stop = kNoTime;
    if (sample.times == SampleTimes::StartStop) {
      start = sample.start;
      stop = sample.stop;
    } else if (sample.times == SampleTimes::StartOnly) {
      start = sample.start;
      // A start with no stop gets a one-unit span, which the duration test below and DeliverPacket
      // both treat as having no duration.
      stop = sample.start + 1;
    }
    // Only a real span of two units or more updates the bookkeeping that estimates later samples.
    if (sample.times == SampleTimes::StartStop && stop >= start + 2) {
      fLastLength = static_cast<int>(sample.length);
      fLastDuration = stop - start;
      fLastStop = stop;
    } else if (fEstimate) {
      // An untimed sample starts where the last one stopped.
      if (sample.times != SampleTimes::StartOnly) start = fLastStop;
      if (fMediaType.majortype != guids::kMediaTypeAudio) {
        if (CFormatsHelper::IsVideoFormat(fMediaType)) {
          // Video takes its frame duration from the format; other non-audio types keep the stop
          // they had.
          stop = start + CFormatsHelper::Read64(fMediaType.format, 40);  // AvgTimePerFrame
        }
      } else if (fLastLength > 0) {
        // Audio scales the last duration by the size ratio: a 2048-byte sample after a 4096-byte
        // one lasting 1000 units stops 500 after its start.
        stop = start + fLastDuration * static_cast<ReferenceTime>(sample.length) / fLastLength;
      } else if (fLastDuration != 0) {
        stop = start + fLastDuration;
      }
      fLastStop = stop;
    }
    ProcessData(sample.data, sample.length, start, stop, sample.syncPoint);
  }
  if (!wasReady && IsReady() && fHost) fHost->OnHandlerReady(*this);
}

void CPayloadHandler::ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                                  bool sync) {
  QueuePacket(data, length, start, stop, sync);
}

void CPayloadHandler::QueuePacket(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                                  bool sync) {
  auto packet = std::make_unique<CPacketData>();
  packet->start = start;
  packet->stop = stop;
  packet->sync = sync;
  if (length > 0) packet->data.assign(data, data + length);
  fCache.AddPacket(std::move(packet));  // dropped when a flush or the end released the wait
}

void CPayloadHandler::Flush() {
  fCache.Abort();  // first, so a producer blocked under the handler lock lets go of it
  {
    std::lock_guard lock(fHandlerLock);
    ReferenceTime queued = fCache.GetQueuedDuration();
    fCache.Clear();
    // Samples after a flush start again from 0: continue the time line where it stopped.
    ReferenceTime offset = fBaseOffset.load();
    // The new offset adds what was still queued and the last delivered start: e.g. offset 0, 300
    // queued and a last start of 5000 give 5300.
    if (queued > 0) offset += queued;
    if (fLastDeliveredStart.load() > 0) offset += fLastDeliveredStart.load();
    fBaseOffset = offset;
    fLastStop = 0;
    fLastDuration = 0;
    fLastLength = 0;
    fLastDeliveredStart = 0;
    ResetParser();
  }
  fCache.ResetAbort();
}

void CPayloadHandler::EndOfStream() {
  // Same thread as QueueSample: nothing else holds the handler lock for long.
  std::lock_guard lock(fHandlerLock);
  if (fEnded) return;
  fEnded = true;
  FinishParser();  // the units held back for more data go out now
}

void CPayloadHandler::Wake() {
  // Neither the flag nor the cache needs the handler lock here, so this works while a producer is
  // blocked holding it.
  fEnded = true;
  fCache.Close();
}

void CPayloadHandler::ClearEndOfStream() {
  fEnded = false;
  fCache.Open();
}

void CPayloadHandler::Shutdown() {
  fEnded = true;
  fCache.Close();
  // Flush clears only the abort, so the cache stays closed afterwards.
  Flush();
}

void CPayloadHandler::Prepare() {
  Flush();
  gettimeofday(&fWallBase, nullptr);
  fPresentationTime = fWallBase;
  fBaseOffset = 0;
  fLastDeliveredStart = 0;
  ClearEndOfStream();
}

unsigned CPayloadHandler::FrameBufferSize() const {
  size_t size = fMediaType.sampleSize;
  CFormatsHelper::Bitmap bitmap;
  CFormatsHelper::Wave wave;
  if (CFormatsHelper::GetBitmapInfoHeader(fMediaType, bitmap)) {
    // Outside input: INT_MIN has no absolute value in int, and the product must not wrap; the
    // result is clamped below anyway.
    size_t const w = static_cast<size_t>(std::min<int64_t>(std::abs(int64_t{bitmap.width}), 65536));
    size_t const h = static_cast<size_t>(std::min<int64_t>(std::abs(int64_t{bitmap.height}), 65536));
    // Bit counts that are not a multiple of 8 are raised, e.g. 12 to 16; a zero count is taken as
    // 24.
    size_t bits = bitmap.bitCount ? bitmap.bitCount + bitmap.bitCount % 8 : 24;
    // Sides are also padded to multiples of 16: 1920 by 1080 at 24 bits gives 6,220,800 bytes,
    // padded 6,266,880, and the larger wins.
    size = std::max({size, w * h * bits / 8, ((w + 15) & ~size_t{15}) * ((h + 15) & ~size_t{15}) * bits / 8});
  } else if ((fMediaType.majortype == guids::kMediaTypeAudio ||
              fMediaType.formattype == guids::kFormatWaveFormatEx) &&
             CFormatsHelper::GetWaveFormat(fMediaType, wave)) {
    size = std::max({size, size_t{wave.avgBytesPerSec}, size_t{wave.blockAlign} * wave.samplesPerSec,
                     size_t{wave.bitsPerSample} * wave.channels * wave.samplesPerSec / 8});
  }
  // Unknown sizes get a generous default; a compressed frame may exceed a tiny estimate.
  return static_cast<unsigned>(std::clamp<size_t>(size, 256 * 1024, 64 * 1024 * 1024));
}

bool CPayloadHandler::BitrateKnown() const {
  if (fBitrateOverride > 0) return true;
  if (fMediaType.format.empty()) return false;
  // Offset 32 holds the video format's bit rate; below 1024 it is not taken as stated.
  if (CFormatsHelper::IsVideoFormat(fMediaType)) return CFormatsHelper::Read32(fMediaType.format, 32) >= 1024;
  CFormatsHelper::Wave wave;
  return fMediaType.majortype == guids::kMediaTypeAudio && CFormatsHelper::GetWaveFormat(fMediaType, wave) &&
         wave.avgBytesPerSec >= 128;
}

unsigned CPayloadHandler::GetBitrate() const {
  if (fBitrateOverride > 0) return static_cast<unsigned>(fBitrateOverride);
  if (fMediaType.format.empty()) return 50000;
  CFormatsHelper::Bitmap bitmap;
  if (CFormatsHelper::IsVideoFormat(fMediaType)) {
    uint32_t bitRate = CFormatsHelper::Read32(fMediaType.format, 32);
    // Bits per second shifted by 10 gives kbit/s, e.g. 2,000,000 gives 1953.
    if (bitRate >= 1024) return bitRate >> 10;
    if (CFormatsHelper::GetBitmapInfoHeader(fMediaType, bitmap)) {
      // Outside input: clamp the sides before multiplying (INT_MIN has no absolute value in int).
      int64_t const w = std::clamp<int64_t>(std::abs(int64_t{bitmap.width}), 0, 65536);
      int64_t const h = std::clamp<int64_t>(std::abs(int64_t{bitmap.height}), 0, 65536);
      // A guess of 10/256 per pixel: 1280 by 720 gives 36000.
      return static_cast<unsigned>(w * h * 10 / 256);
    }
  }
  CFormatsHelper::Wave wave;
  if (fMediaType.majortype == guids::kMediaTypeAudio && CFormatsHelper::GetWaveFormat(fMediaType, wave)) {
    // Bytes per second shifted by 7 is bits per second over 1024: 16000 gives 125.
    if (wave.avgBytesPerSec >= 128) return wave.avgBytesPerSec >> 7;
    uint64_t const estimate = uint64_t{wave.channels} * wave.samplesPerSec * 10;
    if (estimate != 0) return static_cast<unsigned>(std::min<uint64_t>(estimate, 0xFFFFFFFFu));
  }
  return 50000;
}

void CPayloadHandler::doGetNextFrame() {
  auto packet = fCache.TakePacket();
  if (packet) DeliverPacket(*packet);
  // Nothing queued: the server's loop asks again through DeliverNext.
}

void CPayloadHandler::DeliverNext() {
  // Only while the sink waits for a frame are its buffer and size set up to be filled.
  if (isCurrentlyAwaitingData()) doGetNextFrame();
}

void CPayloadHandler::DeliverPacket(CPacketData const& packet) {
  if (packet.start >= 0) {
    fLastDeliveredStart = packet.start;
    ReferenceTime t = fBaseOffset.load() + packet.start;
    // The microseconds may pass a second: a fraction giving 300000 on a wall base at 900000
    // carries one second into tv_sec and leaves 200000.
    int64_t usec = fWallBase.tv_usec + (t % kUnitsPerSecond) / 10;
    fPresentationTime.tv_sec = fWallBase.tv_sec + static_cast<time_t>(t / kUnitsPerSecond + usec / 1000000);
    fPresentationTime.tv_usec = static_cast<suseconds_t>(usec % 1000000);
  }
  ReferenceTime span = packet.stop - packet.start;
  // Spans of one unit or less, and untimed packets, get no duration.
  fDurationInMicroseconds = packet.start == kNoTime || span <= 1 ? 0 : static_cast<unsigned>(span / 10);
  size_t size = packet.data.size();
  fFrameSize = static_cast<unsigned>(std::min<size_t>(size, fMaxSize));
  // Bytes beyond the sink's buffer are dropped and counted as truncated.
  fNumTruncatedBytes = static_cast<unsigned>(size - fFrameSize);
  if (fFrameSize) std::memcpy(fTo, packet.data.data(), fFrameSize);
  if (packet.sync) setPictureEndMarker(true);
  afterGetting(this);
}

}  // namespace castpoint
