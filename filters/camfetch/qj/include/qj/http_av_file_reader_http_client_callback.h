// The receiver of a camera's multipart body: cuts it into parts at the boundary, registers the
// stream each part's type names, decodes JPEG pictures and caches every frame for the pins.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "qj/av_file_reader.h"
#include "qj/http_client.h"
#include "qj/video_decoder.h"

namespace QJ {

class HTTPAVFileReader;

class HTTPAVFileReaderHTTPClientCallback : public InterfaceHTTPClientCallback {
 public:
  static constexpr size_t kBufferBytes = 0x800000;
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  // Caches are bounded; the oldest frames go first.
  static constexpr size_t kMaxVideoFrames = 30;
  static constexpr size_t kMaxVideoBytes = 192u * 1024 * 1024;
  static constexpr size_t kMaxAudioFrames = 500;
  static constexpr size_t kMaxAudioBytes = 32u * 1024 * 1024;

  explicit HTTPAVFileReaderHTTPClientCallback(HTTPAVFileReader& reader);

  void OnRecvFinish() override;
  void OnRecv(const unsigned char* bytes, int count) override;

  // Consumes one part when a whole one is in the buffer; false when more bytes are needed.
  bool ParsePart();

  // The boundary as the camera's Content-Type names it (quotes removed).
  void SetBoundary(const std::string& boundary);
  std::string boundary() const;
  // Forgets whatever an earlier connection left.
  void ResetBuffer();

  // The picture decoding path shared with still pictures: on success the cached payload, at the
  // stream's size. Until that size is known, a picture sets it once the next one has the same
  // size (`at_once`: the first sets it, for a still picture); the one waiting for that is `held`
  // (false is returned), and comes back as `earlier` when the next confirms it. Later pictures of
  // another size are scaled to the stream's.
  bool DecodePicture(const unsigned char* bytes, size_t length, std::string* pixels, bool at_once = false,
                     bool* held = nullptr, std::string* earlier = nullptr);

  // Picture memory handed back once its frame is delivered, reused for the next picture of the
  // same size (no allocation, no zero fill per frame).
  std::string TakeSpareRows();
  void ReturnSpareRows(std::string rows);

  void PushVideo(CachedFrame frame);
  void PushAudio(CachedFrame frame);
  bool PopVideo(CachedFrame* frame);
  bool PopAudio(CachedFrame* frame);
  size_t CachedFrames();
  void ClearCaches();
  size_t dropped_bytes() const { return dropped_bytes_; }
  // Frames cached since construction.
  std::uint64_t frames_pushed() const { return frames_pushed_.load(); }
  // Picture parts refused (no picture, too large, unconfirmed) since the last ClearCaches.
  size_t refused_parts() const { return refused_parts_.load(); }

  // Set while the connection is a multipart stream; a bare stream's bytes are not kept.
  std::atomic<bool> parse{false};
  std::atomic<bool> closing{false};
  std::atomic<std::int64_t> startStamp{0};

 private:
  // Finds the next boundary line at or after `from`; npos when absent.
  size_t FindBoundary(size_t from) const;
  void Consume(size_t n);
  void HandlePart(const std::string& content_type, const unsigned char* payload, size_t length);
  // Makes room for `count` more bytes by dropping what cannot be parsed.
  void Resynchronise(size_t count);
  void NoteDropped(size_t count);
  // Logs the bytes dropped since the last part, once the stream is back in step.
  void ReportDropped();

  static constexpr size_t kSpareRows = 2;
  std::mutex spare_mutex_;
  std::vector<std::string> spare_;

  std::mutex decoder_mutex_;  // guards the decoder and the sizes below
  GDIPlusVideoDecoder decoder_;
  int candidate_width_ = 0;  // the last picture's size while the stream's is not known
  int candidate_height_ = 0;
  int seen_width_ = 0;  // the last picture's size, for the line when it changes
  int seen_height_ = 0;
  std::string scaled_from_;  // a picture of another size before it is scaled
  std::string held_rows_;    // the candidate picture, until the next one confirms its size
  std::int64_t held_stamp_ = 0;
  std::atomic<std::uint64_t> frames_pushed_{0};
  std::atomic<size_t> refused_parts_{0};
  HTTPAVFileReader& reader_;

  std::mutex video_mutex_;
  std::deque<CachedFrame> video_;
  size_t video_bytes_ = 0;
  std::mutex audio_mutex_;
  std::deque<CachedFrame> audio_;
  size_t audio_bytes_ = 0;

  // Touched by the receive thread only (and by Open/Close while no receive thread runs).
  std::vector<unsigned char> buffer_;
  size_t length_ = 0;
  size_t boundary_scan_ = 0;  // the boundary search resumes here
  size_t header_scan_ = 0;    // so does the search for the end of the headers
  mutable std::mutex boundary_mutex_;
  std::string boundary_ = "--myboundary";
  size_t dropped_bytes_ = 0;
  size_t unreported_drop_ = 0;
  bool body_ended_ = false;  // set while the last part of a body is taken out
};

}  // namespace QJ
