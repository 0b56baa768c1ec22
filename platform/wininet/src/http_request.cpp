/*
 * Runs one HTTP request over its own socket connection, following redirects and answering 401
 * challenges, then streams the body back in reads. Send drives the exchange: Exchange connects and
 * writes the request, and ReadHeaders parses the answer from a byte buffer that ReadLine, Fill and
 * Consume share with the body reader. Send then records the framing that ReadBody uses for each
 * Read or Seek. op_mutex_ keeps Send, Read and Seek from running at once, while mutex_ guards the
 * answer, position and length that the getters return. Read and Seek fail with
 * INCORRECT_HANDLE_STATE until a Send has succeeded.
 */
#include "http_request.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <random>

#include "http_auth.h"
#include "text.h"
#include "url.h"
#include "win32/unicode.h"

namespace wininet {
namespace {

// Caps the status line plus header lines, line endings not counted; a larger header block is
// treated as an invalid answer.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// ReadLine gives up once more than this many bytes are buffered without a newline.
constexpr size_t kMaxLineBytes = 8 * 1024;
// The eleventh redirect fails the request.
constexpr int kMaxRedirects = 10;

// Header names compare without case; the first match wins.
const std::string* FindHeader(const HttpRequest::Answer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

// A fresh client nonce for Digest: 16 random bytes in hexadecimal.
std::string ClientNonce() {
  // One shared random_device serves all requests, so calls on it are serialized.
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    const unsigned word = device();
    // Each of the four words gives eight hex digits, least significant nibble first, making a
    // 32-character nonce.
    for (int b = 0; b < 8; ++b) out += kHex[(word >> (4 * b)) & 0xF];
  }
  return out;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string HostHeader(const std::string& host, WORD port) {
  // A host with ':' is an IPv6 literal and is bracketed; for example host "::1" with port 8080
  // gives "[::1]:8080", while port 80 is left out.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != INTERNET_DEFAULT_HTTP_PORT) h += ":" + std::to_string(port);
  return h;
}

}  // namespace

HttpRequest::HttpRequest(std::shared_ptr<Connection> connection, std::u16string verb, std::u16string object,
                         std::u16string version, DWORD flags)
    : InternetObject(Kind::Request, connection->timeouts()),
      connection_(std::move(connection)),
      verb_(verb.empty() ? "GET" : win32::to_utf8(verb)),
      object_(object.empty() ? "/" : win32::to_utf8(object)),
      version_(version.empty() ? "HTTP/1.1" : win32::to_utf8(version)),
      flags_(flags),
      socket_(cancel()) {
  // object_ is never empty here, so [0] is valid; "index.html" becomes "/index.html".
  if (object_[0] != '/') object_ = "/" + object_;
}

std::optional<HttpRequest::Answer> HttpRequest::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

std::int64_t HttpRequest::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

std::int64_t HttpRequest::content_length() const {
  std::lock_guard lock(mutex_);
  return content_length_;
}

void HttpRequest::Consume(size_t n) {
  inpos_ += n;
  if (inpos_ == inbuf_.size()) {
    inbuf_.clear();
    inpos_ = 0;
  } else if (inpos_ > 64 * 1024 && inpos_ * 2 > inbuf_.size()) {
    inbuf_.erase(0, inpos_);
    inpos_ = 0;
  }
}

DWORD HttpRequest::Fill(bool* eof) {
  *eof = false;
  char chunk[16 * 1024];
  size_t got = 0;
  // A read of zero bytes without an error means the peer closed the connection.
  const DWORD error = socket_.ReadSome(chunk, sizeof chunk, &got, timeouts().receive_ms);
  if (error != ERROR_SUCCESS) return error;
  if (got == 0) {
    *eof = true;
    return ERROR_SUCCESS;
  }
  inbuf_.append(chunk, got);
  return ERROR_SUCCESS;
}

DWORD HttpRequest::ReadLine(std::string* line) {
  for (;;) {
    const size_t nl = inbuf_.find('\n', inpos_);
    if (nl != std::string::npos) {
      line->assign(inbuf_, inpos_, nl - inpos_);
      // Lines may end with LF or CRLF; neither end is kept.
      if (!line->empty() && line->back() == '\r') line->pop_back();
      Consume(nl + 1 - inpos_);
      return ERROR_SUCCESS;
    }
    if (Buffered() > kMaxLineBytes) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    bool eof = false;
    const DWORD error = Fill(&eof);
    if (error != ERROR_SUCCESS) return error;
    // The connection ending before a newline means the line was cut off.
    if (eof) return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

DWORD HttpRequest::ReadHeaders(Answer* answer) {
  for (;;) {  // 1xx answers precede the real one
    std::string status_line;
    DWORD error = ReadLine(&status_line);
    // A connection that closes inside the headers is reported as a bad answer rather than an
    // abort.
    if (error == ERROR_INTERNET_CONNECTION_ABORTED) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    if (error != ERROR_SUCCESS) return error;
    if (status_line.rfind("HTTP/", 0) != 0) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    const size_t sp1 = status_line.find(' ');
    if (sp1 == std::string::npos) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    int status = 0;
    const char* digits = status_line.c_str() + sp1 + 1;
    const auto [end, ec] = std::from_chars(digits, status_line.c_str() + status_line.size(), status);
    // Exactly three digits must follow the first space. For "HTTP/1.1 200 OK", sp1 is 8, the
    // status is 200 and the reason is "OK".
    if (ec != std::errc() || end - digits != 3) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    answer->version = status_line.substr(0, sp1);
    answer->status = status;
    answer->reason = std::string(Trim(std::string_view(end)));
    answer->headers.clear();
    size_t total = status_line.size();
    for (;;) {
      std::string line;
      error = ReadLine(&line);
      if (error == ERROR_INTERNET_CONNECTION_ABORTED) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
      if (error != ERROR_SUCCESS) return error;
      total += line.size();
      if (total > kMaxHeaderBytes) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
      if (line.empty()) break;
      // A line starting with space or tab continues the previous header's value, joined with one
      // space.
      if ((line[0] == ' ' || line[0] == '\t') && !answer->headers.empty()) {
        answer->headers.back().second += " " + std::string(Trim(line));
        continue;
      }
      const size_t colon = line.find(':');
      // Lines without a name before ':' are dropped.
      if (colon == std::string::npos || colon == 0) continue;
      answer->headers.emplace_back(std::string(Trim(std::string_view(line).substr(0, colon))),
                                   std::string(Trim(std::string_view(line).substr(colon + 1))));
    }
    // 1xx answers are read and discarded and the loop starts over with cleared headers; any other
    // status, even one below 100, is final.
    if (status >= 200 || status < 100) return ERROR_SUCCESS;
  }
}

DWORD HttpRequest::Exchange(const std::string& host, WORD port, const std::string& path,
                            const std::string& verb, const std::string& extra,
                            const std::string& authorization, const std::string& optional, Answer* answer) {
  // Each exchange starts on a new connection with an empty buffer, so bytes left from a previous
  // answer can't be read as this one's.
  socket_.Close();
  inbuf_.clear();
  inpos_ = 0;
  const Timeouts t = timeouts();
  DWORD error = socket_.Connect(host, port, t.connect_ms);
  if (error != ERROR_SUCCESS) return error;
  std::string text = verb + " " + path + " " + version_ + "\r\n";
  text += "Host: " + HostHeader(host, port) + "\r\n";
  const std::string agent = win32::to_utf8(connection_->agent());
  if (!agent.empty()) text += "User-Agent: " + agent + "\r\n";
  text += "Accept: */*\r\n";
  if (flags_ & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE)) text += "Cache-Control: no-cache\r\n";
  if (!authorization.empty()) text += "Authorization: " + authorization + "\r\n";
  // extra already holds complete CRLF-terminated lines built by Send.
  text += extra;
  // Content-Length is sent only with a nonempty body.
  if (!optional.empty()) text += "Content-Length: " + std::to_string(optional.size()) + "\r\n";
  // One request per connection: the body then ends where the connection does when it has no length.
  text += "Connection: close\r\n\r\n";
  text += optional;
  error = socket_.WriteAll(text, t.send_ms);
  if (error != ERROR_SUCCESS) return error;
  return ReadHeaders(answer);
}

DWORD HttpRequest::Send(const std::u16string& extra_headers, const std::string& optional) {
  std::lock_guard op(op_mutex_);
  {
    // Cleared under mutex_ so that during a send the getters report no answer, position 0 and
    // unknown length.
    std::lock_guard lock(mutex_);
    answer_.reset();
    position_ = 0;
    content_length_ = -1;
  }
  // Extra headers arrive as CRLF- or LF-separated lines; each goes out with CRLF.
  std::string extra;
  {
    std::string all = win32::to_utf8(extra_headers);
    size_t start = 0;
    while (start < all.size()) {
      size_t nl = all.find('\n', start);
      if (nl == std::string::npos) nl = all.size();
      std::string_view line = Trim(std::string_view(all).substr(start, nl - start));
      // Lines that trim to nothing are dropped.
      if (!line.empty()) extra += std::string(line) + "\r\n";
      start = nl + 1;
    }
  }
  std::string host = win32::to_utf8(connection_->host());
  WORD port = connection_->port();
  const std::string first_host = host;
  const WORD first_port = port;
  std::string path = object_;
  std::string verb = verb_;
  std::string body = optional;
  std::string authorization;
  int auth_tries = 0;
  Answer answer;
  for (int redirects = 0;;) {
    // Credentials go only to the host and port first asked for; after a redirect elsewhere the
    // request is sent without Authorization.
    const bool same_origin = host == first_host && port == first_port;
    const DWORD error =
        Exchange(host, port, path, verb, extra, same_origin ? authorization : "", body, &answer);
    if (error != ERROR_SUCCESS) {
      socket_.Close();
      return error;
    }
    const std::string* location = FindHeader(answer, "Location");
    if (IsRedirect(answer.status) && location && !(flags_ & INTERNET_FLAG_NO_AUTO_REDIRECT)) {
      if (++redirects > kMaxRedirects) {
        socket_.Close();
        return ERROR_HTTP_REDIRECT_FAILED;
      }
      const std::u16string target = win32::to_utf16(*location);
      if (const auto parts = SplitUrl(target)) {
        // A redirect to another scheme ends the loop, and that 3xx answer is what the caller
        // receives.
        if (!EqualsIgnoreCase(win32::to_utf8(parts->scheme), "http")) break;  // hand the answer over as it is
        host = win32::to_utf8(parts->host);
        // A redirect URL without a port uses 80, and a port outside 1 to 65535 fails the request.
        int p = INTERNET_DEFAULT_HTTP_PORT;
        if (parts->port) {
          const std::string digits = win32::to_utf8(*parts->port);
          if (std::from_chars(digits.data(), digits.data() + digits.size(), p).ec != std::errc() || p <= 0 ||
              p > 65535) {
            socket_.Close();
            return ERROR_HTTP_REDIRECT_FAILED;
          }
        }
        port = static_cast<WORD>(p);
        path = win32::to_utf8(parts->path.empty() ? u"/" : parts->path);
        if (parts->query) path += "?" + win32::to_utf8(*parts->query);
      } else if (!location->empty() && (*location)[0] == '/') {
        path = *location;
      } else {
        // A relative Location replaces the last segment of the current path before its query:
        // "/a/b?x=/y" with "c" gives "/a/c".
        const size_t slash = path.find_last_of('/', path.find('?'));
        path = path.substr(0, slash + 1) + *location;
      }
      // A 303 is followed with GET and no body; other redirects resend the same verb and body.
      if (answer.status == 303) {
        verb = "GET";
        body.clear();
      }
      continue;
    }
    const std::u16string user = connection_->user();
    // At most two tries, and only with a user name, on the first origin, and unless NO_AUTH is
    // set; otherwise the 401 goes to the caller.
    if (answer.status == 401 && auth_tries < 2 && same_origin && !user.empty() &&
        !(flags_ & INTERNET_FLAG_NO_AUTH)) {
      std::vector<Challenge> challenges;
      for (const auto& [name, value] : answer.headers) {
        if (!EqualsIgnoreCase(name, "WWW-Authenticate")) continue;
        for (Challenge& c : ParseChallenges(value)) challenges.push_back(std::move(c));
      }
      // A second try only for a Digest nonce that went stale meanwhile; wrong credentials stay wrong.
      const bool again = auth_tries == 0 || IsStaleDigest(challenges);
      const std::optional<std::string> answer_value =
          again ? Authorize(challenges, {win32::to_utf8(user), win32::to_utf8(connection_->password())}, verb,
                            path, ClientNonce(), 1)
                : std::nullopt;
      if (answer_value) {
        ++auth_tries;
        authorization = *answer_value;
        continue;
      }
    }
    break;
  }

  // The body's framing, as RFC 7230 section 3.3.3 orders it.
  mode_ = BodyMode::UntilClose;
  remaining_ = 0;
  chunk_needs_crlf_ = false;
  body_done_ = false;
  deferred_error_ = ERROR_SUCCESS;
  std::int64_t length = -1;
  // No body for HEAD, 204 or 304. Chunked encoding wins over Content-Length, which must be all
  // decimal digits. With neither, the body runs until the connection closes, and the length stays
  // -1 unless Content-Length framing is used.
  if (verb == "HEAD" || answer.status == 204 || answer.status == 304) {
    mode_ = BodyMode::None;
  } else if (const std::string* te = FindHeader(answer, "Transfer-Encoding");
             te && ContainsIgnoreCase(*te, "chunked")) {
    mode_ = BodyMode::Chunked;
  } else if (const std::string* cl = FindHeader(answer, "Content-Length")) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
    if (ec != std::errc() || end != cl->data() + cl->size()) {
      socket_.Close();
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    }
    mode_ = BodyMode::Length;
    remaining_ = n;
    length = static_cast<std::int64_t>(n);
  }
  if (mode_ == BodyMode::None) body_done_ = true;
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
  content_length_ = length;
  return ERROR_SUCCESS;
}

DWORD HttpRequest::ReadBody(char* buffer, size_t size, size_t* got) {
  *got = 0;
  // Like WinINet's, a read hands over what has arrived once it has something: a camera's frame
  // must not wait for the start of the next one to fill the caller's buffer.
  auto lines_buffered = [this](size_t lines) {
    size_t from = inpos_;
    for (; lines > 0; --lines) {
      const size_t nl = inbuf_.find('\n', from);
      if (nl == std::string::npos) return false;
      from = nl + 1;
    }
    return true;
  };
  while (*got < size && !body_done_) {
    if (*got > 0) {
      if (mode_ == BodyMode::Chunked && remaining_ == 0) {
        // Having data already, a new chunk is started only when its lines are buffered: the CRLF
        // ending the previous chunk plus the size line, or just the size line at the start.
        if (!lines_buffered(chunk_needs_crlf_ ? 2 : 1)) break;
      } else if (Buffered() == 0 && !(mode_ == BodyMode::Length && remaining_ == 0)) {
        break;
      }
    }
    if (mode_ == BodyMode::Chunked && remaining_ == 0) {
      std::string line;
      if (chunk_needs_crlf_) {
        const DWORD error = ReadLine(&line);
        if (error != ERROR_SUCCESS) return error;
        chunk_needs_crlf_ = false;
        // The line after a chunk's data must be empty.
        if (!line.empty()) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
      }
      const DWORD error = ReadLine(&line);
      if (error != ERROR_SUCCESS) return error;
      std::uint64_t n = 0;
      // The size is hex with any ";" extension dropped, so "1a;x=y" gives 26.
      const std::string_view size_text = Trim(std::string_view(line).substr(0, line.find(';')));
      const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), n, 16);
      if (ec != std::errc() || end != size_text.data() + size_text.size())
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
      // A zero-size chunk ends the body after the trailer lines are skipped.
      if (n == 0) {
        for (;;) {  // trailer fields, up to the empty line
          const DWORD e = ReadLine(&line);
          if (e != ERROR_SUCCESS) return e;
          if (line.empty()) break;
        }
        body_done_ = true;
        break;
      }
      remaining_ = n;
      chunk_needs_crlf_ = true;
      continue;
    }
    if (mode_ == BodyMode::Length && remaining_ == 0) {
      body_done_ = true;
      break;
    }
    if (Buffered() == 0) {
      bool eof = false;
      const DWORD error = Fill(&eof);
      if (error != ERROR_SUCCESS) return error;
      if (eof) {
        if (mode_ == BodyMode::UntilClose) {
          body_done_ = true;
          break;
        }
        // Under chunked or length framing, an early close is an abort; with no framing it is the
        // body's normal end.
        return ERROR_INTERNET_CONNECTION_ABORTED;  // the body was cut short
      }
      continue;
    }
    size_t take = std::min(size - *got, Buffered());
    // Each copy is bounded by the caller's space, the buffered bytes and, with framing, the bytes
    // left in the chunk or body.
    if (mode_ != BodyMode::UntilClose) take = static_cast<size_t>(std::min<std::uint64_t>(take, remaining_));
    std::memcpy(buffer + *got, inbuf_.data() + inpos_, take);
    Consume(take);
    *got += take;
    if (mode_ != BodyMode::UntilClose) remaining_ -= take;
  }
  // The connection is closed once the body is complete.
  if (body_done_) socket_.Close();
  return ERROR_SUCCESS;
}

DWORD HttpRequest::Read(char* buffer, DWORD size, DWORD* read) {
  std::lock_guard op(op_mutex_);
  *read = 0;
  // No answer means Send has not succeeded on this handle.
  if (!answer()) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  if (deferred_error_ != ERROR_SUCCESS) return std::exchange(deferred_error_, ERROR_SUCCESS);
  size_t got = 0;
  const DWORD error = ReadBody(buffer, size, &got);
  *read = static_cast<DWORD>(got);
  {
    std::lock_guard lock(mutex_);
    position_ += static_cast<std::int64_t>(got);
  }
  if (error != ERROR_SUCCESS) {
    // A cancellation is reported at once even when bytes were copied; any other failure waits
    // until the data is delivered.
    if (got > 0 && error != ERROR_INTERNET_OPERATION_CANCELLED) {
      deferred_error_ = error;  // hand over what arrived; report the failure on the next read
      return ERROR_SUCCESS;
    }
    return error;
  }
  return ERROR_SUCCESS;
}

DWORD HttpRequest::Seek(std::int64_t target, DWORD* position) {
  std::lock_guard op(op_mutex_);
  if (!answer()) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  std::int64_t here = this->position();
  // Only forward seeks work, by reading and discarding body bytes.
  if (target < here) return ERROR_INTERNET_INVALID_OPERATION;  // the body is not kept once read
  char scratch[16 * 1024];
  while (here < target) {
    size_t got = 0;
    const DWORD error =
        ReadBody(scratch, static_cast<size_t>(std::min<std::int64_t>(sizeof scratch, target - here)), &got);
    if (error != ERROR_SUCCESS) return error;
    // At the body's end the seek stops short and reports the position it reached.
    if (got == 0) break;
    here += static_cast<std::int64_t>(got);
    std::lock_guard lock(mutex_);
    // The position is updated after each piece, so a failed seek leaves it at what was actually
    // skipped.
    position_ = here;
  }
  *position = static_cast<DWORD>(here);
  return ERROR_SUCCESS;
}

}  // namespace wininet
