// The camera reader's abstract face and the records it hands out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qj/http_client.h"
#include "qj/log.h"
#include "qj/operation_result.h"

namespace QJ {

// Codec numbers of StreamInfo::codecId.
enum CodecId : int {
  kCodecH264 = 6,
  kCodecMpeg4 = 7,
  kCodecMjpeg = 8,
  kCodecRgb24 = 14,
  kCodecYuv420p = 16,
  kCodecPcm = 18,
  kCodecMp3 = 21,
  kCodecAac = 22,
  kCodecG711Ulaw = 26,
  kCodecG711Alaw = 27,
  kCodecG726_40k = 30,
  kCodecG726_32k = 31,
  kCodecG726_24k = 32,
  kCodecG726_16k = 33,
};

struct StreamInfo {
  static constexpr int kVideo = 2;
  static constexpr int kAudio = 1;

  int kind = 0;
  int codecId = 0;
  int width = 0;
  int height = 0;
  double frameRate = 25.0;
  int channels = 1;
  int bitsPerSample = 16;
  int sampleRate = 8000;
};

struct CachedFrame {
  static constexpr int kVideo = 1;  // the reverse of StreamInfo's numbering
  static constexpr int kAudio = 2;

  int kind = 0;
  std::string payload;         // a part's body, or B, G, R rows (DWORD-aligned, top-down) for pictures
  std::int64_t timestamp = 0;  // milliseconds; relative to the start mark once handed out
};

struct ConnectionSettings {
  std::u16string url;
  int snapshotRefresh = 0;  // 1: each video frame taken fetches a new still picture
  std::u16string userName;
  std::u16string password;
  // The size of the first still picture, kept from then on; 0 until then. Written by the receive
  // thread, read by the pins.
  std::atomic<int> pictureWidth{0};
  std::atomic<int> pictureHeight{0};
  // Pictures beyond these are refused from their header, before anything is decoded; a picture
  // must also fit one sample.
  int maxPictureWidth = 8192;
  int maxPictureHeight = 8192;
  size_t maxPictureBytes = 0x800000;
  InterfaceHTTPClientFactory* clientFactory = nullptr;  // not owned
  InterfaceLog* log = nullptr;                          // not owned
};

class InterfaceAVFileReader {
 public:
  virtual ~InterfaceAVFileReader() = default;
  virtual ConnectionSettings& GetSettings() = 0;
  virtual OperationResult Open(int frames) = 0;
  virtual OperationResult Close() = 0;
  virtual bool IsEndOfStream() = 0;
  virtual OperationResult GetVideoFrame(CachedFrame& frame) = 0;
  virtual OperationResult GetAudioFrame(CachedFrame& frame) = 0;
  virtual std::vector<StreamInfo> GetStreams() = 0;
  virtual void MarkStart() = 0;
  virtual void GetDuration(double& start, double& end) = 0;
  // A delivered frame handed back, so that its memory serves a later one.
  virtual void ReturnFrame(CachedFrame& /*frame*/) {}
  // Open without waiting: the connection and its pre-buffer of `frames` are made on the reader's
  // own thread, and no frame is handed out until the pre-buffer is there.
  virtual OperationResult OpenInBackground(int frames) { return Open(frames); }
  // Why a running stream cannot go on (a connection that brought no frame in time); success
  // while it can.
  virtual OperationResult StreamFailure() { return OperationResult::Success(); }
};

class InterfaceAVFileReaderFactory {
 public:
  virtual InterfaceAVFileReader* Create() = 0;
  virtual void Destroy(InterfaceAVFileReader*& reader) = 0;
  virtual ~InterfaceAVFileReaderFactory() = default;
};

}  // namespace QJ
