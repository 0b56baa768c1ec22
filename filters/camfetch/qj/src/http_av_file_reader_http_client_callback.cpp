#include "qj/http_av_file_reader_http_client_callback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gdiplus/wic_scaler.h>

#include "qj/clock.h"
#include "qj/http_av_file_reader.h"

namespace QJ {
namespace {

struct PartType {
  const char* contentType;
  int kind;
  int codec;
};

constexpr PartType kPartTypes[] = {
    {"image/jpeg", StreamInfo::kVideo, kCodecRgb24},
    {"video/mpeg4", StreamInfo::kVideo, kCodecMpeg4},
    {"video/h264", StreamInfo::kVideo, kCodecH264},
    {"audio/PCMU", StreamInfo::kAudio, kCodecG711Ulaw},
    {"audio/40kadpcm", StreamInfo::kAudio, kCodecG726_40k},
    {"audio/32kadpcm", StreamInfo::kAudio, kCodecG726_32k},
    {"audio/g726", StreamInfo::kAudio, kCodecG726_32k},
    {"audio/g726-mixed", StreamInfo::kAudio, kCodecG726_32k},
    {"audio/24kadpcm", StreamInfo::kAudio, kCodecG726_24k},
    {"audio/16kadpcm", StreamInfo::kAudio, kCodecG726_16k},
};

const PartType* FindPartType(const std::string& type) {
  for (const PartType& t : kPartTypes) {
    if (type == t.contentType) return &t;
  }
  return nullptr;
}

// Index of `needle` in [from, end) of the buffer, or npos.
size_t Search(const unsigned char* data, size_t end, size_t from, const std::string& needle) {
  if (needle.empty() || from >= end || end - from < needle.size()) return std::string::npos;
  const auto* first = data + from;
  const auto* last = data + end;
  const auto* it = std::search(first, last, needle.begin(), needle.end(),
                               [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
  return it == last ? std::string::npos : static_cast<size_t>(it - data);
}

}  // namespace

HTTPAVFileReaderHTTPClientCallback::HTTPAVFileReaderHTTPClientCallback(HTTPAVFileReader& reader)
    : reader_(reader), buffer_(kBufferBytes) {}

void HTTPAVFileReaderHTTPClientCallback::SetBoundary(const std::string& boundary) {
  std::string token = boundary;
  const size_t semicolon = token.find(';');
  if (semicolon != std::string::npos) token.resize(semicolon);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\r' || token.back() == '\n'))
    token.pop_back();
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
    token = token.substr(1, token.size() - 2);
  if (token.empty()) return;
  // The delimiter line is "--" and the boundary; some cameras name the boundary with its dashes.
  std::lock_guard lock(boundary_mutex_);
  boundary_ = token.rfind("--", 0) == 0 ? token : "--" + token;
}

std::string HTTPAVFileReaderHTTPClientCallback::boundary() const {
  std::lock_guard lock(boundary_mutex_);
  return boundary_;
}

void HTTPAVFileReaderHTTPClientCallback::ResetBuffer() {
  length_ = 0;
  boundary_scan_ = 0;
  header_scan_ = 0;
}

void HTTPAVFileReaderHTTPClientCallback::Consume(size_t n) {
  n = std::min(n, length_);
  std::memmove(buffer_.data(), buffer_.data() + n, length_ - n);
  length_ -= n;
  boundary_scan_ = boundary_scan_ > n ? boundary_scan_ - n : 0;
  header_scan_ = header_scan_ > n ? header_scan_ - n : 0;
}

size_t HTTPAVFileReaderHTTPClientCallback::FindBoundary(size_t from) const {
  return Search(buffer_.data(), length_, from, boundary());
}

void HTTPAVFileReaderHTTPClientCallback::OnRecvFinish() {
  reader_.WriteLog("HTTPAVFileReaderHTTPClientCallback OnRecvFinish");
  if (closing) return;
  if (parse) {
    // The end of the body ends the last part too: without a length it has no other end.
    body_ended_ = true;
    while (parse && ParsePart()) {
    }
    body_ended_ = false;
    NoteDropped(length_);
    ResetBuffer();
    ReportDropped();
  }
  reader_.RequestReconnect();
}

void HTTPAVFileReaderHTTPClientCallback::NoteDropped(size_t count) {
  dropped_bytes_ += count;
  unreported_drop_ += count;
}

void HTTPAVFileReaderHTTPClientCallback::ReportDropped() {
  if (unreported_drop_ == 0) return;
  // One line per resynchronisation, with everything it skipped.
  reader_.WriteLog("HTTPAVFileReaderHTTPClientCallback dropped " + std::to_string(unreported_drop_) +
                   " bytes");
  unreported_drop_ = 0;
}

void HTTPAVFileReaderHTTPClientCallback::Resynchronise(size_t count) {
  // The buffer is full and holds no whole part: the part is larger than the buffer or the bytes
  // are not the stream they claim to be. Drop up to the next boundary, or all but a boundary's
  // worth of the tail, so that the parse can pick up at the next part.
  const std::string delimiter = boundary();
  size_t drop = 0;
  const size_t next = FindBoundary(1);
  if (next != std::string::npos) {
    drop = next;
  } else {
    drop = length_ > delimiter.size() ? length_ - (delimiter.size() - 1) : length_;
  }
  drop = std::max(drop, std::min(count, length_));
  NoteDropped(drop);
  Consume(drop);
}

void HTTPAVFileReaderHTTPClientCallback::OnRecv(const unsigned char* bytes, int count) {
  if (count <= 0) return;
  if (!parse) {
    // A bare stream is not cut into frames; keeping its bytes would only fill the buffer.
    dropped_bytes_ += static_cast<size_t>(count);
    return;
  }
  size_t left = static_cast<size_t>(count);
  while (left > 0) {
    if (length_ == buffer_.size()) Resynchronise(left);
    const size_t take = std::min(left, buffer_.size() - length_);
    std::memcpy(buffer_.data() + length_, bytes, take);
    length_ += take;
    bytes += take;
    left -= take;
    while (parse && ParsePart()) {
    }
  }
}

bool HTTPAVFileReaderHTTPClientCallback::ParsePart() {
  const std::string delimiter = boundary();
  const unsigned char* b = buffer_.data();
  if (length_ == 0) return false;

  // The buffer should begin with the delimiter line, perhaps after the line break that ended the
  // previous part. Anything else before a delimiter is preamble or the rest of a dropped part.
  size_t start = 0;
  if (b[0] == '\r' && length_ >= 2 && b[1] == '\n') {
    start = 2;
  } else if (b[0] == '\n') {
    start = 1;
  }
  if (length_ - start < delimiter.size()) {
    return false;
  }
  if (std::memcmp(b + start, delimiter.data(), delimiter.size()) != 0) {
    const size_t next = FindBoundary(std::max<size_t>(1, boundary_scan_));
    if (next != std::string::npos) {
      NoteDropped(next);
      Consume(next);
      return true;
    }
    // No delimiter anywhere: keep only what may be the start of one.
    const size_t keep = delimiter.size() - 1;
    if (length_ > keep) {
      NoteDropped(length_ - keep);
      Consume(length_ - keep);
    }
    return false;
  }
  const size_t after_delimiter = start + delimiter.size();
  if (length_ >= after_delimiter + 2 && b[after_delimiter] == '-' && b[after_delimiter + 1] == '-') {
    Consume(after_delimiter + 2);  // the closing delimiter: the epilogue that may follow is dropped
    return true;
  }

  // End of the headers: whichever of a blank CRLF line or a blank LF line comes first.
  const size_t header_limit = std::min(length_, after_delimiter + kMaxHeaderBytes);
  // Resume where the last search stopped, a terminator's length back.
  const size_t scan = std::max(after_delimiter, header_scan_ > 3 ? header_scan_ - 3 : 0);
  const size_t crlf = Search(b, header_limit, scan, "\r\n\r\n");
  const size_t lf = Search(b, header_limit, scan, "\n\n");
  size_t h = std::string::npos;
  bool crlf_mode = true;
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
    h = crlf;
  } else if (lf != std::string::npos) {
    h = lf;
    crlf_mode = false;
  }
  if (h == std::string::npos) {
    if (length_ >= after_delimiter + kMaxHeaderBytes) {
      // Headers that never end: skip this delimiter and look for the next.
      const size_t next = FindBoundary(after_delimiter);
      const size_t drop = next != std::string::npos ? next : after_delimiter;
      NoteDropped(drop);
      Consume(drop);
      return true;
    }
    header_scan_ = length_;
    return false;
  }
  const size_t payload_start = h + (crlf_mode ? 4 : 2);

  // Headers: "Name: value" lines; the last recognised line of each kind wins.
  std::string content_type;
  long content_length = -1;
  {
    const std::string text(reinterpret_cast<const char*>(b) + after_delimiter, h - after_delimiter);
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos = end + 1;
      const size_t sep = line.find(": ");
      if (sep == std::string::npos || sep == 0 || sep + 2 >= line.size()) continue;
      if (line.find(": ", sep + 2) != std::string::npos) continue;
      const std::string name = line.substr(0, sep);
      const std::string value = line.substr(sep + 2);
      if (name == "Content-Type" || name == "Content-type") {
        content_type = value;
      } else if (name == "DataLen" || name == "Datalen" || name == "Content-Length" ||
                 name == "Content-length") {
        content_length = std::atol(value.c_str());
      }
    }
  }

  // The payload: the declared length when it is sound (CRLF headers only), otherwise everything
  // up to the next delimiter without the line break that belongs to it.
  const size_t next = FindBoundary(std::max(payload_start, boundary_scan_));
  const bool use_length = crlf_mode && content_length >= 1;
  const size_t declared = use_length ? static_cast<size_t>(content_length) : 0;
  size_t payload_end;
  size_t consumed;
  if (use_length && (next == std::string::npos || payload_start + declared <= next) &&
      payload_start + declared <= length_) {
    payload_end = payload_start + declared;
    consumed = payload_end;
  } else if (next != std::string::npos) {
    payload_end = next;
    if (payload_end >= payload_start + 2 && b[payload_end - 2] == '\r' && b[payload_end - 1] == '\n') {
      payload_end -= 2;
    } else if (payload_end >= payload_start + 1 && b[payload_end - 1] == '\n') {
      payload_end -= 1;
    }
    consumed = next;
  } else if (body_ended_) {
    payload_end = length_;
    if (payload_end >= payload_start + 2 && b[payload_end - 2] == '\r' && b[payload_end - 1] == '\n') {
      payload_end -= 2;
    } else if (payload_end >= payload_start + 1 && b[payload_end - 1] == '\n') {
      payload_end -= 1;
    }
    consumed = length_;
  } else {
    // Wait for more; the delimiter search resumes where it stopped.
    boundary_scan_ =
        length_ >= delimiter.size() ? std::max(payload_start, length_ - delimiter.size() + 1) : 0;
    header_scan_ = h;
    return false;
  }
  ReportDropped();
  HandlePart(content_type, b + payload_start, payload_end - payload_start);
  Consume(consumed);
  boundary_scan_ = 0;
  header_scan_ = 0;
  return true;
}

void HTTPAVFileReaderHTTPClientCallback::HandlePart(const std::string& content_type,
                                                    const unsigned char* payload, size_t length) {
  const PartType* type = FindPartType(content_type);
  // A picture stream is known once a picture came; a part that only claims to be one makes no pin.
  if (type && type->codec != kCodecRgb24) {
    StreamInfo info;
    info.kind = type->kind;
    info.codecId = type->codec;
    reader_.AddStream(info);
  }
  const std::int64_t stamp = NowMs();
  reader_.WriteLog("Get A Frame tickcount=" + std::to_string(stamp));
  if (!type) {  // no pin takes a part of an unknown type
    ++refused_parts_;
    return;
  }
  CachedFrame frame;
  frame.timestamp = stamp;
  if (type->kind == StreamInfo::kAudio) {
    frame.kind = CachedFrame::kAudio;
    frame.payload.assign(reinterpret_cast<const char*>(payload), length);
    PushAudio(std::move(frame));
    return;
  }
  frame.kind = CachedFrame::kVideo;
  if (type->codec == kCodecRgb24) {
    decoder_.Start();
    bool held = false;
    std::string earlier;
    if (!DecodePicture(payload, length, &frame.payload, false, &held, &earlier) && !held) return;
    StreamInfo info;
    info.kind = type->kind;
    info.codecId = type->codec;
    reader_.AddStream(info);
    if (held) {
      held_stamp_ = stamp;
      return;
    }
    if (!earlier.empty()) {
      CachedFrame first;
      first.kind = CachedFrame::kVideo;
      first.timestamp = held_stamp_;
      first.payload = std::move(earlier);
      PushVideo(std::move(first));
    }
  } else {
    frame.payload.assign(reinterpret_cast<const char*>(payload), length);
  }
  PushVideo(std::move(frame));
}

bool HTTPAVFileReaderHTTPClientCallback::DecodePicture(const unsigned char* bytes, size_t length,
                                                       std::string* pixels, bool at_once, bool* held,
                                                       std::string* earlier) {
  if (held) *held = false;
  std::lock_guard lock(decoder_mutex_);
  ConnectionSettings& settings = reader_.GetSettings();
  PictureLimits limits;
  limits.maxWidth = settings.maxPictureWidth;
  limits.maxHeight = settings.maxPictureHeight;
  limits.maxBytes = settings.maxPictureBytes;
  const int width = settings.pictureWidth.load();
  const int height = settings.pictureHeight.load();
  // A picture of the stream's size is decoded straight into the rows that are cached; one of
  // another size first into memory of its own, then scaled.
  limits.width = width;
  limits.height = height;
  std::string rows = TakeSpareRows();
  const OperationResult result = decoder_.DecodeInto(bytes, length, limits, &rows, &scaled_from_);
  auto refuse = [&](const std::string& why) {
    reader_.WriteLog("Drop A Frame size=" + std::to_string(length) + " " + why);
    ReturnSpareRows(std::move(rows));
    ++refused_parts_;
    return false;
  };
  if (!result.ok()) return refuse(result.message);
  const int got_width = decoder_.GetWidth();
  const int got_height = decoder_.GetHeight();
  const std::string size = std::to_string(got_width) + "x" + std::to_string(got_height);
  if (width == 0) {
    // The stream's size: one odd picture at the start (a camera's placeholder, a mislabelled
    // part) must not become the size every later picture is measured against.
    if (!at_once && (got_width != candidate_width_ || got_height != candidate_height_)) {
      candidate_width_ = got_width;
      candidate_height_ = got_height;
      // Kept, to be cached once the next picture confirms its size.
      ReturnSpareRows(std::move(held_rows_));
      held_rows_ = std::move(rows);
      if (held) {
        *held = true;
        return false;
      }
      return refuse("picture " + size + " waits for a second of its size");
    }
    settings.pictureWidth = got_width;
    settings.pictureHeight = got_height;
    seen_width_ = got_width;
    seen_height_ = got_height;
    if (earlier && !held_rows_.empty()) *earlier = std::move(held_rows_);
    held_rows_.clear();
    *pixels = std::move(rows);
    return true;
  }
  if (got_width != seen_width_ || got_height != seen_height_) {
    reader_.WriteLog("picture size " + size + (got_width == width && got_height == height
                                                   ? std::string(", the stream's")
                                                   : ", scaled to the stream's " + std::to_string(width) + "x" +
                                                         std::to_string(height)));
    seen_width_ = got_width;
    seen_height_ = got_height;
  }
  if (got_width != width || got_height != height) {
    const size_t pitch = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    rows.resize(pitch * static_cast<size_t>(height));
    const size_t from_pitch = (static_cast<size_t>(got_width) * 3 + 3) & ~size_t{3};
    wic::ScaleNearestNeighbor(reinterpret_cast<const BYTE*>(scaled_from_.data()), static_cast<UINT>(got_width),
                              static_cast<UINT>(got_height), static_cast<UINT>(from_pitch), 3,
                              reinterpret_cast<BYTE*>(rows.data()), static_cast<UINT>(width),
                              static_cast<UINT>(height), static_cast<UINT>(pitch));
  }
  *pixels = std::move(rows);
  return true;
}

std::string HTTPAVFileReaderHTTPClientCallback::TakeSpareRows() {
  std::lock_guard lock(spare_mutex_);
  if (spare_.empty()) return std::string();
  std::string rows = std::move(spare_.back());
  spare_.pop_back();
  return rows;
}

void HTTPAVFileReaderHTTPClientCallback::ReturnSpareRows(std::string rows) {
  if (rows.capacity() == 0) return;
  std::lock_guard lock(spare_mutex_);
  if (spare_.size() < kSpareRows) spare_.push_back(std::move(rows));
}

void HTTPAVFileReaderHTTPClientCallback::PushVideo(CachedFrame frame) {
  ++frames_pushed_;
  std::lock_guard lock(video_mutex_);
  video_bytes_ += frame.payload.size();
  video_.push_back(std::move(frame));
  while (video_.size() > 1 && (video_.size() > kMaxVideoFrames || video_bytes_ > kMaxVideoBytes)) {
    video_bytes_ -= video_.front().payload.size();
    video_.pop_front();
  }
}

void HTTPAVFileReaderHTTPClientCallback::PushAudio(CachedFrame frame) {
  ++frames_pushed_;
  std::lock_guard lock(audio_mutex_);
  audio_bytes_ += frame.payload.size();
  audio_.push_back(std::move(frame));
  // A part is at most one receive buffer, so the newest one kept alone is bounded too.
  while (audio_.size() > 1 && (audio_.size() > kMaxAudioFrames || audio_bytes_ > kMaxAudioBytes)) {
    audio_bytes_ -= audio_.front().payload.size();
    audio_.pop_front();
  }
}

bool HTTPAVFileReaderHTTPClientCallback::PopVideo(CachedFrame* frame) {
  std::lock_guard lock(video_mutex_);
  if (video_.empty()) return false;
  *frame = std::move(video_.front());
  video_.pop_front();
  video_bytes_ -= frame->payload.size();
  return true;
}

bool HTTPAVFileReaderHTTPClientCallback::PopAudio(CachedFrame* frame) {
  std::lock_guard lock(audio_mutex_);
  if (audio_.empty()) return false;
  *frame = std::move(audio_.front());
  audio_.pop_front();
  audio_bytes_ -= frame->payload.size();
  return true;
}

size_t HTTPAVFileReaderHTTPClientCallback::CachedFrames() {
  size_t n = 0;
  {
    std::lock_guard lock(video_mutex_);
    n += video_.size();
  }
  std::lock_guard lock(audio_mutex_);
  return n + audio_.size();
}

void HTTPAVFileReaderHTTPClientCallback::ClearCaches() {
  refused_parts_ = 0;
  {
    std::lock_guard lock(audio_mutex_);
    audio_.clear();
    audio_bytes_ = 0;
  }
  std::lock_guard lock(video_mutex_);
  video_.clear();
  video_bytes_ = 0;
}

}  // namespace QJ
