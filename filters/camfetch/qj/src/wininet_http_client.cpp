/*
 * Fetches HTTP resources from cameras through WinINet, either as one bounded body or as a stream
 * fed to a callback on a worker thread. Request tears down any earlier request and thread, then
 * opens the session, connection and request handles, sends a GET and checks the status and
 * headers. GetHost then reads the body and closes everything, while the stream calls leave the
 * request open for Receive. handles_mutex_ guards the three handles so that Abort or the
 * destructor can close them from another thread and unblock pending reads. lock_ guards the thread
 * handle.
 */
#include "qj/wininet_http_client.h"

#include <shlwapi.h>

#include <chrono>
#include <new>
#include <string>

namespace QJ {
namespace {

// Read size in bytes for both ReadBody and the receive thread.
constexpr DWORD kChunk = 4096;

class Guard {
 public:
  explicit Guard(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~Guard() { LeaveCriticalSection(&cs_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};

// wtol: a 32-bit LONG that saturates at its limits, as the C run-time's does on overflow.
LONG WideToLong(const WCHAR* text) {
  // Digits are accumulated in 64 bits and held at one past this limit. "99999999999" thus ends as
  // 2147483647, "-99999999999" as -2147483648, and text without digits as 0.
  constexpr long long kMax = 0x7FFFFFFF;
  long long value = 0;
  bool negative = false;
  while (*text == u' ' || *text == u'\t') ++text;
  // Only one sign is taken; parsing stops at the first non-digit, so "200 OK" yields 200.
  if (*text == u'-' || *text == u'+') negative = *text++ == u'-';
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    value = value * 10 + (*text - u'0');
    if (value > kMax + 1) value = kMax + 1;  // stays far from overflowing
  }
  if (negative) return static_cast<LONG>(-value);
  return static_cast<LONG>(value > kMax ? kMax : value);
}

// An empty credential goes to WinINet as null, meaning none, rather than as an empty string.
const WCHAR* OrNull(const std::u16string& s) {
  return s.empty() ? nullptr : s.c_str();
}

// Returns -1 for anything that is not a hex digit, which PercentDecode uses as its test.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// What a failed send's last error means, for the log.
std::string SendFailure(DWORD error) {
  // Any error not listed reads as plain "failed"; the numeric code is always appended.
  const char* cause = nullptr;
  switch (error) {
    case ERROR_INTERNET_CANNOT_CONNECT:
      cause = "cannot connect (refused or unreachable)";
      break;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      cause = "host name not resolved";
      break;
    case ERROR_INTERNET_TIMEOUT:
      cause = "timed out";
      break;
    case ERROR_HTTP_REDIRECT_FAILED:
      cause = "redirect failed (a loop or a bad Location)";
      break;
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      cause = "invalid answer (bad status line or headers too long)";
      break;
    case ERROR_INTERNET_CONNECTION_ABORTED:
      cause = "connection closed by the camera";
      break;
    case ERROR_INTERNET_CONNECTION_RESET:
      cause = "connection reset";
      break;
    case ERROR_INTERNET_OPERATION_CANCELLED:
      cause = "cancelled";
      break;
    default:
      cause = "failed";
      break;
  }
  return std::string("HttpQueryInfo Failed: ") + cause + " (error " + std::to_string(error) + ")";
}

}  // namespace

std::u16string WININETHTTPClient::PercentDecode(const std::u16string& text) {
  // %XX escapes are bytes of UTF-8 (RFC 3986); a '%' not followed by two hex digits stays as it is.
  // Text between escapes goes through UTF-8 as a whole, so that surrogate pairs stay pairs.
  std::string bytes;
  std::u16string run;
  // Converts the pending run of plain characters to UTF-8 bytes and empties it; it is called
  // before each escape and once at the end.
  auto flush = [&] {
    if (run.empty()) return;
    const int n = WideCharToMultiByte(CP_UTF8, 0, run.data(), static_cast<int>(run.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n > 0) {
      const size_t at = bytes.size();
      bytes.resize(at + static_cast<size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, run.data(), static_cast<int>(run.size()), bytes.data() + at, n, nullptr,
                          nullptr);
    }
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // For example "a%C3%A9" becomes the bytes 'a', 0xC3, 0xA9, which decode to "aé".
    if (text[i] == u'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      flush();
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      run += text[i];
    }
  }
  flush();
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // Falls back to the input unchanged when conversion yields nothing, as for empty text.
  if (n <= 0) return text;
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// lock_ must exist before any thread start or stop, since both enter it.
WININETHTTPClient::WININETHTTPClient() {
  InitializeCriticalSection(&lock_);
}

WININETHTTPClient::~WININETHTTPClient() {
  // Closing the handles first releases a receive thread blocked on a stalled camera.
  stop_ = true;
  CloseHandles();
  StopReceiveThread();
  DeleteCriticalSection(&lock_);
}

WININETHTTPClient::UrlParts WININETHTTPClient::SplitUrl(const std::u16string& url) {
  UrlParts parts;
  WCHAR buffer[256] = {};
  DWORD size = 255;
  // size is in and out: capacity before the call, characters written after it, so it is reset
  // before every part.
  if (UrlGetPartW(url.c_str(), buffer, &size, URL_PART_HOSTNAME, 0) == S_OK) parts.host.assign(buffer, size);
  size = 255;
  parts.port = UrlGetPartW(url.c_str(), buffer, &size, URL_PART_PORT, 0) == S_OK
                   ? static_cast<int>(WideToLong(buffer))
                   : 80;
  size = 255;
  // Written percent-encoded in the URL, used decoded, as curl and ffmpeg do.
  if (UrlGetPartW(url.c_str(), buffer, &size, URL_PART_USERNAME, 0) == S_OK)
    parts.userName = PercentDecode(std::u16string(buffer, size));
  size = 255;
  if (UrlGetPartW(url.c_str(), buffer, &size, URL_PART_PASSWORD, 0) == S_OK)
    parts.password = PercentDecode(std::u16string(buffer, size));
  const size_t slash = url.size() > 7 ? url.find(u'/', 7) : std::u16string::npos;
  parts.path = slash == std::u16string::npos ? u"/" : url.substr(slash);
  return parts;
}

void WININETHTTPClient::CloseHandles() {
  // Each handle is closed at most once, because all are nulled under the same mutex.
  std::lock_guard lock(handles_mutex_);
  if (request_) InternetCloseHandle(request_);
  if (connection_) InternetCloseHandle(connection_);
  if (internet_) InternetCloseHandle(internet_);
  request_ = connection_ = internet_ = nullptr;
}

void WININETHTTPClient::Abort() {
  // aborted_ makes Request refuse to open new handles; closing the current ones unblocks any send
  // or read in progress.
  aborted_ = true;
  stop_ = true;
  CloseHandles();
}

WININETHTTPClient::UrlParts WININETHTTPClient::UseUrl(const std::u16string& url) {
  // The decoded URL credentials are kept for Request, which uses them only when the settings carry
  // none.
  url_ = url;
  UrlParts parts = SplitUrl(url);
  host_ = parts.host;
  path_ = parts.path;
  url_user_ = parts.userName;
  url_password_ = parts.password;
  return parts;
}

OperationResult WININETHTTPClient::Request(Form form, HTTPResponseInfo& response, const std::u16string& host,
                                           int port, const std::u16string& path) {
  // The receive thread must be stopped before handles_mutex_ is held, because it takes that mutex
  // itself when it starts.
  stop_ = true;
  CloseHandles();
  StopReceiveThread();
  std::lock_guard lock(handles_mutex_);
  if (aborted_) return OperationResult::Failure("InternetOpen Failed");
  internet_ = InternetOpenW(u"http-get", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet_) return OperationResult::Failure("InternetOpen Failed");
  DWORD connect_ms = settings_.connectTimeoutMs, receive_ms = settings_.receiveTimeoutMs;
  InternetSetOptionW(internet_, INTERNET_OPTION_CONNECT_TIMEOUT, &connect_ms, sizeof connect_ms);
  InternetSetOptionW(internet_, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive_ms, sizeof receive_ms);
  // The send time-out reuses the receive value.
  InternetSetOptionW(internet_, INTERNET_OPTION_SEND_TIMEOUT, &receive_ms, sizeof receive_ms);
  // Every form sends the settings' credentials: a camera that wants them for the stream wants
  // them for the snapshot too. Without any, those written in the URL serve.
  const bool from_url = settings_.userName.empty() && settings_.password.empty();
  const std::u16string& user = from_url ? url_user_ : settings_.userName;
  const std::u16string& password = from_url ? url_password_ : settings_.password;
  connection_ = InternetConnectW(internet_, host.c_str(), static_cast<INTERNET_PORT>(port), OrNull(user),
                                 OrNull(password), INTERNET_SERVICE_HTTP, 0, 0);
  if (!connection_) {
    InternetCloseHandle(internet_);
    internet_ = nullptr;
    return OperationResult::Failure("InternetConnect Failed");
  }
  request_ = HttpOpenRequestW(connection_, u"GET", path.c_str(), u"HTTP/1.1", nullptr, nullptr,
                              INTERNET_FLAG_RELOAD, 0);
  if (!request_) {
    InternetCloseHandle(connection_);
    InternetCloseHandle(internet_);
    connection_ = internet_ = nullptr;
    return OperationResult::Failure("HttpOpenRequest Failed");
  }
  // Kept so that, after the unlocked send, a changed request_ shows that Abort or another closer
  // ran meanwhile.
  HINTERNET request = request_;
  // A refused or failed send shows in the status query that follows. The send blocks, so the
  // handles lock is not held across it: Abort must be able to close the request meanwhile.
  handles_mutex_.unlock();
  const BOOL sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0);
  const DWORD send_error = sent ? ERROR_SUCCESS : GetLastError();
  handles_mutex_.lock();
  // Any closer has already closed and nulled the handles, so nothing is left to release here.
  if (request_ != request) return OperationResult::Failure(SendFailure(ERROR_INTERNET_OPERATION_CANCELLED));

  auto close_all = [this] {
    InternetCloseHandle(request_);
    InternetCloseHandle(connection_);
    InternetCloseHandle(internet_);
    request_ = connection_ = internet_ = nullptr;
  };
  // A probe needs only small header buffers. Other forms allow 0x40000 bytes, that is 131073
  // characters counting the final null.
  const DWORD buffer_bytes = form == Form::Probe ? 1024 : 0x40000;
  std::u16string text(buffer_bytes / sizeof(WCHAR) + 1, u'\0');
  DWORD size = buffer_bytes;
  if (!HttpQueryInfoW(request_, HTTP_QUERY_STATUS_CODE, text.data(), &size, nullptr)) {
    close_all();
    // The send's own error is the real cause when there is one; otherwise the status query's error
    // is reported.
    return OperationResult::Failure(SendFailure(send_error != ERROR_SUCCESS ? send_error : GetLastError()));
  }
  response.statusCode = static_cast<int>(WideToLong(text.c_str()));
  // The status number and the camera's words for it.
  auto status_line = [&] {
    std::string line = std::to_string(response.statusCode);
    // The buffer is cleared so that the text[0] test and the null-terminated scan see only this
    // query's result.
    std::fill(text.begin(), text.end(), u'\0');
    DWORD reason_size = buffer_bytes;
    if (HttpQueryInfoW(request_, HTTP_QUERY_STATUS_TEXT, text.data(), &reason_size, nullptr) && text[0]) {
      line += ' ';
      // Printable ASCII only, and not much of it: the text is the camera's.
      for (size_t i = 0; i < text.size() && text[i] && i < 80; ++i)
        line += text[i] >= 0x20 && text[i] < 0x7F ? static_cast<char>(text[i]) : '?';
    }
    return line;
  };
  // A probe fails on anything but 200 and reports, for example, "return status code was not 200:
  // 401 Unauthorized".
  if (form == Form::Probe && response.statusCode != 200) {
    const std::string line = status_line();
    close_all();
    return OperationResult::Failure("return status code was not 200: " + line);
  }
  // A snapshot needs exactly 200. A stream accepts any status up to 200, so 204 or 302 fail while
  // 200 passes.
  if ((form == Form::Get && response.statusCode != 200) ||
      (form == Form::RequestStream && response.statusCode > 200)) {
    const std::string line = status_line();
    close_all();
    return OperationResult::Failure("HttpQueryInfo Failed: status " + line);
  }
  std::fill(text.begin(), text.end(), u'\0');
  size = buffer_bytes;
  // -1 marks an absent Content-Length.
  response.contentLength = HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, text.data(), &size, nullptr)
                               ? WideToLong(text.c_str())
                               : -1;
  // Content type is read for probes and streams only.
  if (form != Form::Get) {
    std::fill(text.begin(), text.end(), u'\0');
    size = buffer_bytes;
    if (HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_TYPE, text.data(), &size, nullptr)) {
      const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
      if (n > 0) {
        std::string narrow(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), n, nullptr, nullptr);
        // The converted length counts the null, which is dropped here.
        narrow.resize(static_cast<size_t>(n - 1));
        response.contentType = narrow;
      }
    }
  }
  return OperationResult::Success();
}

OperationResult WININETHTTPClient::ReadBody(std::string& body) {
  HINTERNET request;
  {
    std::lock_guard lock(handles_mutex_);
    // The handle is copied under the mutex and read without it, so Abort can close it and end a
    // blocked read.
    request = request_;
  }
  body.clear();
  if (!request) return OperationResult::Failure("InternetReadFile Failed");
  // Rewinds to the start of the response body.
  InternetSetFilePointer(request, 0, nullptr, FILE_BEGIN, 0);
  // Bounded in size and time: a camera may answer a picture request with an endless stream.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.bodyDeadlineMs);
  char buffer[kChunk];
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request, buffer, kChunk, &got) || got == 0) break;
    // The check comes before appending, so the body never exceeds maxBodyBytes. A read error or a
    // zero-byte read ends the loop as success.
    if (body.size() + got > settings_.maxBodyBytes) return OperationResult::Failure("body too large");
    body.append(buffer, got);
    // The deadline is checked only after each chunk, so one slow read can run past it.
    if (std::chrono::steady_clock::now() > deadline) return OperationResult::Failure("body read timed out");
  }
  return OperationResult::Success();
}

OperationResult WININETHTTPClient::GetHost(HTTPResponseInfo& response, const std::u16string& host, int port,
                                           const std::u16string& path) {
  OperationResult result = Request(Form::Get, response, host, port, path);
  if (!result.ok()) return result;
  result = ReadBody(response.body);
  // Handles are closed whether or not the body read succeeded.
  CloseHandles();
  return result;
}

OperationResult WININETHTTPClient::GetURL(HTTPResponseInfo& response, const std::u16string& url) {
  const UrlParts parts = UseUrl(url);
  return GetHost(response, parts.host, parts.port, parts.path);
}

OperationResult WININETHTTPClient::RequestStreamHost(const std::u16string& host, int port,
                                                     const std::u16string& path) {
  HTTPResponseInfo response;
  OperationResult result = Request(Form::RequestStream, response, host, port, path);
  if (!result.ok()) return result;
  {
    std::lock_guard lock(handles_mutex_);
    // The request stays open; the receive thread reads from it until it ends or is stopped.
    if (request_) InternetSetFilePointer(request_, 0, nullptr, FILE_BEGIN, 0);
  }
  return StartReceiveThread();
}

OperationResult WININETHTTPClient::RequestStreamURL(const std::u16string& url) {
  const UrlParts parts = UseUrl(url);
  return RequestStreamHost(parts.host, parts.port, parts.path);
}

OperationResult WININETHTTPClient::ProbeHost(HTTPResponseInfo& response, const std::u16string& host, int port,
                                             const std::u16string& path) {
  return Request(Form::Probe, response, host, port, path);
}

OperationResult WININETHTTPClient::ProbeURL(HTTPResponseInfo& response, const std::u16string& url) {
  const UrlParts parts = UseUrl(url);
  return ProbeHost(response, parts.host, parts.port, parts.path);
}

// Host, port and path are ignored; the body comes from the request left open by the last Request.
OperationResult WININETHTTPClient::ReadBodyHost(std::string& body, const std::u16string&, int,
                                                const std::u16string&) {
  return ReadBody(body);
}

OperationResult WININETHTTPClient::ReadBodyURL(std::string& body, const std::u16string& url) {
  url_ = url;
  return ReadBody(body);
}

OperationResult WININETHTTPClient::StreamHost(const std::u16string&, int, const std::u16string&) {
  {
    std::lock_guard lock(handles_mutex_);
    if (!request_) return OperationResult::Failure("no open request");
    InternetSetFilePointer(request_, 0, nullptr, FILE_BEGIN, 0);
  }
  return StartReceiveThread();
}

OperationResult WININETHTTPClient::StreamURL(const std::u16string& url) {
  url_ = url;
  // The port is ignored, like the other arguments; streaming resumes on the open request.
  return StreamHost(host_, 0, path_);
}

void WININETHTTPClient::StopReceiveThread() {
  // Holding lock_ while waiting keeps StartReceiveThread from creating a new thread before the old
  // one is gone.
  Guard guard(lock_);
  stop_ = true;
  if (thread_) {
    // The thread leaves after its current read: the receive time-out or a closed handle ends it.
    while (WaitForSingleObject(thread_, 10000) == WAIT_TIMEOUT) {
    }
    CloseHandle(thread_);
    thread_ = nullptr;
  }
}

OperationResult WININETHTTPClient::StartReceiveThread() {
  StopReceiveThread();
  Guard guard(lock_);
  // stop_ is cleared before the thread exists, so its first loop test sees the new state.
  stop_ = false;
  thread_ = CreateThread(nullptr, 0, &WININETHTTPClient::ReceiveThread, this, 0, nullptr);
  if (!thread_) {
    stop_ = true;
    return OperationResult::Failure("CreateThread Failed");
  }
  return OperationResult::Success();
}

DWORD WINAPI WININETHTTPClient::ReceiveThread(LPVOID self) {
  // Adapter from the Win32 thread signature; the client must outlive the thread, which the
  // destructor ensures by joining it.
  static_cast<WININETHTTPClient*>(self)->Receive();
  return 0;
}

void WININETHTTPClient::Receive() {
  HINTERNET request;
  {
    std::lock_guard lock(handles_mutex_);
    request = request_;
  }
  unsigned char buffer[kChunk];
  // stop_ is checked only between reads; a blocked read ends through the receive time-out or by
  // closing the handle.
  while (request && !stop_) {
    DWORD got = 0;
    if (!InternetReadFile(request, buffer, kChunk, &got) || got == 0) break;
    if (settings_.callback) settings_.callback->OnRecv(buffer, static_cast<int>(got));
  }
  // Runs once per thread whether the stream ended, failed or was stopped.
  if (settings_.callback) settings_.callback->OnRecvFinish();
}

InterfaceHTTPClient* WININETHTTPClientFactory::Create() {
  return new (std::nothrow) WININETHTTPClient;
}

// The caller's pointer is nulled, so a second Destroy deletes nothing.
void WININETHTTPClientFactory::Destroy(InterfaceHTTPClient*& client) {
  delete client;
  client = nullptr;
}

}  // namespace QJ
