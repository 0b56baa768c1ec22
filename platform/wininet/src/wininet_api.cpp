// The flat WinINet functions: argument checks, handle lookups and last-error reporting.
#include <wininet.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "http_request.h"
#include "text.h"
#include "win32/unicode.h"

using wininet::Connection;
using wininet::HandleTable;
using wininet::HttpRequest;
using wininet::InternetObject;
using wininet::Session;
using wininet::Timeouts;

namespace {

// Process-wide time-outs that each new session copies. A null handle in InternetSetOptionW changes
// them, which affects only sessions opened afterward.
std::mutex g_defaults_mutex;
Timeouts g_defaults;

// Fail and FailHandle set the last error and return the API's failure value, so callers can return
// their result directly.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HINTERNET FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Tells an unknown handle (ERROR_INVALID_HANDLE) apart from one of the wrong kind. The static cast
// relies on the kind check matching the object's class.
template <typename T>
std::shared_ptr<T> Lookup(HINTERNET handle, InternetObject::Kind kind, DWORD* error) {
  auto object = HandleTable::Instance().Get(handle);
  if (!object) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (object->kind() != kind) {
    *error = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// Maps the supported query attributes to header names. Any other attribute makes HttpQueryInfoW
// report the header as not found.
const char* HeaderNameFor(DWORD attribute) {
  switch (attribute) {
    case HTTP_QUERY_CONTENT_TYPE:
      return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH:
      return "Content-Length";
    case HTTP_QUERY_DATE:
      return "Date";
    case HTTP_QUERY_LAST_MODIFIED:
      return "Last-Modified";
    case HTTP_QUERY_CONNECTION:
      return "Connection";
    case HTTP_QUERY_CONTENT_ENCODING:
      return "Content-Encoding";
    case HTTP_QUERY_LOCATION:
      return "Location";
    case HTTP_QUERY_SERVER:
      return "Server";
    case HTTP_QUERY_WWW_AUTHENTICATE:
      return "WWW-Authenticate";
    case HTTP_QUERY_CACHE_CONTROL:
      return "Cache-Control";
    case HTTP_QUERY_TRANSFER_ENCODING:
      return "Transfer-Encoding";
    default:
      return nullptr;
  }
}

}  // namespace

// Access type, proxy and flags are ignored. The defaults are copied under their lock, and the
// session is added with no parent, so it is a root of the handle tree.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD /*access_type*/, LPCWSTR /*proxy*/, LPCWSTR /*proxy_bypass*/,
                        DWORD /*flags*/) {
  Timeouts defaults;
  {
    std::lock_guard lock(g_defaults_mutex);
    defaults = g_defaults;
  }
  return HandleTable::Instance().Add(std::make_shared<Session>(wininet::FromWide(agent), defaults), nullptr);
}

HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR server_name, INTERNET_PORT server_port,
                           LPCWSTR user_name, LPCWSTR password, DWORD service, DWORD /*flags*/,
                           DWORD_PTR /*context*/) {
  DWORD error = ERROR_SUCCESS;
  auto session = Lookup<Session>(internet, InternetObject::Kind::Session, &error);
  if (!session) return FailHandle(error);
  if (service != INTERNET_SERVICE_HTTP) return FailHandle(ERROR_INTERNET_INVALID_OPERATION);
  if (!server_name || !*server_name) return FailHandle(ERROR_INVALID_PARAMETER);
  // A port of INTERNET_INVALID_PORT_NUMBER selects the default HTTP port.
  const WORD port = server_port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : server_port;
  // The connection copies the session's agent and its time-outs as they are now, so later changes
  // on the session do not reach it. Null credentials become empty strings.
  auto connection = std::make_shared<Connection>(session->agent(), server_name, port, session->timeouts());
  connection->set_user(wininet::FromWide(user_name));
  connection->set_password(wininet::FromWide(password));
  // Registering the connection with the session as parent means closing the session also closes
  // this connection.
  return HandleTable::Instance().Add(std::move(connection), internet);
}

HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR object_name, LPCWSTR version,
                           LPCWSTR /*referrer*/, LPCWSTR* /*accept_types*/, DWORD flags,
                           DWORD_PTR /*context*/) {
  DWORD error = ERROR_SUCCESS;
  auto connection = Lookup<Connection>(connect, InternetObject::Kind::Connection, &error);
  if (!connection) return FailHandle(error);
  auto request = std::make_shared<HttpRequest>(
      connection, wininet::FromWide(verb), wininet::FromWide(object_name), wininet::FromWide(version), flags);
  return HandleTable::Instance().Add(std::move(request), connect);
}

BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                      DWORD optional_length) {
  DWORD error = ERROR_SUCCESS;
  auto r = Lookup<HttpRequest>(request, InternetObject::Kind::Request, &error);
  if (!r) return Fail(error);
  // A length of 0xFFFFFFFF means the headers are NUL-terminated. Otherwise the length counts
  // characters, and a null pointer yields no headers whatever the length.
  const std::u16string extra = headers_length == 0xFFFFFFFF
                                   ? wininet::FromWide(headers)
                                   : wininet::FromWide(headers, headers ? headers_length : 0);
  std::string body;
  // The body is copied only when both the pointer and the length are nonzero.
  if (optional && optional_length) body.assign(static_cast<const char*>(optional), optional_length);
  error = r->Send(extra, body);
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD info_level, LPVOID buffer, LPDWORD buffer_length,
                    LPDWORD index) {
  DWORD error = ERROR_SUCCESS;
  auto r = Lookup<HttpRequest>(request, InternetObject::Kind::Request, &error);
  if (!r) return Fail(error);
  if (!buffer_length) return Fail(ERROR_INVALID_PARAMETER);
  // The low 16 bits pick the attribute, and the high bits are modifier flags.
  const DWORD attribute = info_level & 0xFFFF;
  const DWORD modifiers = info_level & 0xFFFF0000;
  // Request headers and SYSTEMTIME output are not supported and are reported as missing.
  if (modifiers & (HTTP_QUERY_FLAG_REQUEST_HEADERS | HTTP_QUERY_FLAG_SYSTEMTIME)) {
    return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  const auto answer = r->answer();
  // Before a send has succeeded there is nothing to query.
  if (!answer) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);

  std::string value;
  // The index selects among repeated headers; single-valued attributes exist only at index 0.
  const DWORD wanted = index ? *index : 0;
  bool found = false;
  if (attribute == HTTP_QUERY_STATUS_CODE) {
    value = std::to_string(answer->status);
    found = wanted == 0;
  } else if (attribute == HTTP_QUERY_STATUS_TEXT) {
    value = answer->reason;
    found = wanted == 0;
  } else if (attribute == HTTP_QUERY_VERSION) {
    value = answer->version;
    found = wanted == 0;
  } else if (attribute == HTTP_QUERY_RAW_HEADERS_CRLF || attribute == HTTP_QUERY_RAW_HEADERS) {
    // The block is the status line, then each header, then one extra separator. RAW_HEADERS
    // therefore ends in two NULs, and RAW_HEADERS_CRLF ends in a blank line.
    const std::string sep = attribute == HTTP_QUERY_RAW_HEADERS ? std::string(1, '\0') : std::string("\r\n");
    value = answer->version + " " + std::to_string(answer->status) + " " + answer->reason + sep;
    for (const auto& [k, v] : answer->headers) value += k + ": " + v + sep;
    value += sep;
    found = wanted == 0;
  } else {
    std::string name;
    if (attribute == HTTP_QUERY_CUSTOM) {
      // With HTTP_QUERY_CUSTOM, the same buffer carries the header name in and the value out.
      if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
      name = win32::to_utf8(static_cast<LPCWSTR>(buffer));
    } else if (const char* known = HeaderNameFor(attribute)) {
      name = known;
    } else {
      return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    }
    DWORD seen = 0;
    for (const auto& [k, v] : answer->headers) {
      if (!wininet::EqualsIgnoreCase(k, name)) continue;
      // seen counts name matches, so index 1 picks the second header with that name.
      if (seen++ == wanted) {
        value = v;
        found = true;
        break;
      }
    }
  }
  if (!found) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);

  if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
    std::uint32_t number = 0;
    // from_chars needs at least one leading digit and stops at the first non-digit: "12abc" gives
    // 12. " 12" and values above 4294967295 fail.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || end == value.data()) return Fail(ERROR_HTTP_INVALID_HEADER);
    if (!buffer || *buffer_length < sizeof(DWORD)) {
      *buffer_length = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, &number, sizeof number);
    *buffer_length = sizeof(DWORD);
  } else {
    const std::u16string wide = win32::to_utf16(value);
    // Sizes are in bytes: the value "OK" needs 6 bytes with its terminator, and success reports 4.
    const DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
    if (!buffer || *buffer_length < needed) {
      *buffer_length = needed;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, wide.c_str(), needed);
    *buffer_length = needed - sizeof(WCHAR);
  }
  // Advancing the index lets a caller loop over repeated headers until
  // ERROR_HTTP_HEADER_NOT_FOUND.
  if (index) ++*index;
  return TRUE;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD to_read, LPDWORD read) {
  if (!read) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  // A null buffer is accepted only for a zero-byte read.
  if (!buffer && to_read) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  auto r = Lookup<HttpRequest>(file, InternetObject::Kind::Request, &error);
  if (!r) return Fail(error);
  error = r->Read(static_cast<char*>(buffer), to_read, read);
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

DWORD InternetSetFilePointer(HINTERNET file, LONG distance_to_move, LONG* distance_to_move_high,
                             DWORD move_method, DWORD_PTR /*context*/) {
  DWORD error = ERROR_SUCCESS;
  auto r = Lookup<HttpRequest>(file, InternetObject::Kind::Request, &error);
  if (!r) {
    SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t distance = distance_to_move;
  // Alone, the low part is sign-extended, so negative moves work. With a high part, the low word
  // is taken unsigned, so high 1 and low -1 give 0x1FFFFFFFF.
  if (distance_to_move_high) {
    distance =
        (static_cast<std::int64_t>(*distance_to_move_high) << 32) | static_cast<DWORD>(distance_to_move);
  }
  std::int64_t target = 0;
  switch (move_method) {
    case FILE_BEGIN:
      target = distance;
      break;
    case FILE_CURRENT:
      target = r->position() + distance;
      break;
    case FILE_END:
      // Seeking from the end needs a known Content-Length.
      if (r->content_length() < 0) {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return INVALID_SET_FILE_POINTER;
      }
      target = r->content_length() + distance;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  if (target < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  DWORD position = 0;
  error = r->Seek(target, &position);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  // Only the low 32 bits of the position are returned, and the high part is reported as 0.
  if (distance_to_move_high) *distance_to_move_high = 0;
  // Clearing the last error lets a caller tell a real position from INVALID_SET_FILE_POINTER.
  SetLastError(ERROR_SUCCESS);
  return position;
}

BOOL InternetCloseHandle(HINTERNET internet) {
  // Closing an unknown or already closed handle fails, because the table never reuses handle
  // values.
  if (!HandleTable::Instance().Close(internet)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length) {
  std::shared_ptr<InternetObject> object;
  if (internet) {
    object = HandleTable::Instance().Get(internet);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
  }
  if (option == INTERNET_OPTION_USERNAME || option == INTERNET_OPTION_PASSWORD) {
    // Credentials can only be set on a connection handle, never on the process defaults.
    if (!object || object->kind() != InternetObject::Kind::Connection) {
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    }
    auto connection = std::static_pointer_cast<Connection>(object);
    const auto* text = static_cast<LPCWSTR>(buffer);
    // A nonzero length is taken as a character count, and the text is then cut at its first NUL. A
    // zero length reads up to the terminator.
    std::u16string value =
        buffer_length && text ? std::u16string(text, buffer_length) : wininet::FromWide(text);
    value = value.substr(0, value.find(u'\0'));
    if (option == INTERNET_OPTION_USERNAME) {
      connection->set_user(value);
    } else {
      connection->set_password(value);
    }
    return TRUE;
  }
  if (option != INTERNET_OPTION_CONNECT_TIMEOUT && option != INTERNET_OPTION_SEND_TIMEOUT &&
      option != INTERNET_OPTION_RECEIVE_TIMEOUT && option != INTERNET_OPTION_DATA_SEND_TIMEOUT &&
      option != INTERNET_OPTION_DATA_RECEIVE_TIMEOUT) {
    return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
  // Every time-out option needs at least a DWORD; memcpy reads it without assuming alignment.
  if (!buffer || buffer_length < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  DWORD value = 0;
  std::memcpy(&value, buffer, sizeof value);
  // The DATA_ send and receive options write the same fields as their plain forms.
  auto apply = [&](Timeouts& t) {
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT) t.connect_ms = value;
    if (option == INTERNET_OPTION_SEND_TIMEOUT || option == INTERNET_OPTION_DATA_SEND_TIMEOUT)
      t.send_ms = value;
    if (option == INTERNET_OPTION_RECEIVE_TIMEOUT || option == INTERNET_OPTION_DATA_RECEIVE_TIMEOUT) {
      t.receive_ms = value;
    }
  };
  if (!object) {
    std::lock_guard lock(g_defaults_mutex);
    apply(g_defaults);
    return TRUE;
  }
  // The copy is changed and stored back whole. A connection made earlier from this session keeps
  // the copy it took.
  Timeouts t = object->timeouts();
  apply(t);
  object->set_timeouts(t);
  return TRUE;
}

BOOL InternetQueryOptionW(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD buffer_length) {
  if (!buffer_length) return Fail(ERROR_INVALID_PARAMETER);
  Timeouts t;
  if (internet) {
    auto object = HandleTable::Instance().Get(internet);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    t = object->timeouts();
  } else {
    std::lock_guard lock(g_defaults_mutex);
    t = g_defaults;
  }
  DWORD value = 0;
  // The option is checked before the buffer size, so an unknown option fails with
  // ERROR_INTERNET_INVALID_OPTION even for a short buffer.
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      value = t.connect_ms;
      break;
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_DATA_SEND_TIMEOUT:
      value = t.send_ms;
      break;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
      value = t.receive_ms;
      break;
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
  // A short or null buffer reports the needed size of one DWORD.
  if (!buffer || *buffer_length < sizeof(DWORD)) {
    *buffer_length = sizeof(DWORD);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &value, sizeof value);
  *buffer_length = sizeof(DWORD);
  return TRUE;
}
