/*
 * Decides whether a buffer starts with a complete RTSP request, and how long that request is,
 * without interpreting it. findHeaderEnd finds the blank line that ends the header, accepting CRLF
 * or bare LF line ends. frameRTSPRequest then scans the header lines for Content-Length and adds
 * the body length. The result is NeedMore, Bad when a limit is exceeded or Content-Length is
 * malformed, or Complete with the byte count of header plus body.
 */
#include "live/rtsp_request_framing.h"

#include <cctype>

namespace live {

namespace {

// Leading spaces and tabs are removed, and trailing ones along with a CR.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Compared case-insensitively against the lower-case name.
bool isContentLength(std::string_view name) {
  constexpr std::string_view kName = "content-length";
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  return true;
}

// Where the header's empty line begins (the line end before it excluded) and where the body
// begins. A line ends in CRLF or, from lenient clients, a bare LF.
struct HeaderEnd {
  size_t lines = std::string_view::npos;
  size_t body = std::string_view::npos;
};

HeaderEnd findHeaderEnd(std::string_view input) {
  // Example: "A\r\n\r\nB" finds the LF at 2, skips the CR at 3 and meets an LF at 4, giving lines
  // = 1 and body = 5. "A\n\n" gives lines = 1 and body = 3.
  for (size_t at = input.find('\n'); at != std::string_view::npos; at = input.find('\n', at + 1)) {
    size_t next = at + 1;
    if (next < input.size() && input[next] == '\r') ++next;
    if (next < input.size() && input[next] == '\n')
      return {at > 0 && input[at - 1] == '\r' ? at - 1 : at, next + 1};
  }
  return {};
}

}  // namespace

RTSPRequestFrame frameRTSPRequest(std::string_view input, size_t maxRequestBytes) {
  using Status = RTSPRequestFrame::Status;
  HeaderEnd const end = findHeaderEnd(input);
  // Without a blank line the request is incomplete, unless the buffer already exceeds the limit.
  if (end.body == std::string_view::npos)
    return {input.size() > maxRequestBytes ? Status::Bad : Status::NeedMore, 0};
  size_t const header = end.body;
  if (header > maxRequestBytes) return {Status::Bad, 0};

  size_t body = 0;
  std::string_view lines = input.substr(0, end.lines);
  // The loop starts after the first line end, so the request line is never read as a header.
  for (size_t at = lines.find('\n'); at != std::string_view::npos;) {
    size_t const next = lines.find('\n', at + 1);
    std::string_view line =
        lines.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    at = next;
    size_t const colon = line.find(':');
    if (colon == std::string_view::npos || !isContentLength(trimmed(line.substr(0, colon)))) continue;
    std::string_view const value = trimmed(line.substr(colon + 1));
    if (value.empty()) return {Status::Bad, 0};
    // Digits only, and checked against the room left before it can wrap.
    size_t const room = maxRequestBytes - header;
    // A repeated Content-Length replaces the earlier one, so the last one counts.
    body = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return {Status::Bad, 0};
      body = body * 10 + static_cast<size_t>(c - '0');
      // Checking after each digit stops a long digit run before body can wrap.
      if (body > room) return {Status::Bad, 0};
    }
  }
  // The header is complete but the body has not fully arrived.
  if (input.size() - header < body) return {Status::NeedMore, 0};
  return {Status::Complete, header + body};
}

}  // namespace live
