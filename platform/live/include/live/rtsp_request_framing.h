// Where one RTSP request ends in the bytes a connection has received: the header up to its
// empty line (lines end in CRLF or a bare LF), then as many body bytes as Content-Length says.
// Outside input: the length must be plain digits and header plus body must fit the request
// limit, or the request is refused.
#pragma once

#include <cstddef>
#include <string_view>

namespace live {

struct RTSPRequestFrame {
  enum class Status { NeedMore, Complete, Bad };
  Status status = Status::NeedMore;
  size_t length = 0;  // Complete: the bytes of the request, header and body; never 0
};

RTSPRequestFrame frameRTSPRequest(std::string_view input, size_t maxRequestBytes);

}  // namespace live
