// InternetCrackUrlA over the same URL splitting as UrlGetPartW, on narrow text. Exported with C
// linkage so that callers may look it up by name at run time.
#include <wininet.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// One part into the caller's record: copied into its buffer, pointed into the URL, or left out.
bool StorePart(std::string_view url, size_t offset, size_t length, LPSTR* buffer, DWORD* capacity) {
  if (*capacity == 0) return true;
  if (!*buffer) {
    *buffer = const_cast<LPSTR>(url.data()) + offset;
    *capacity = static_cast<DWORD>(length);
    return true;
  }
  if (length + 1 > *capacity) {
    *capacity = static_cast<DWORD>(length + 1);
    return false;
  }
  std::memcpy(*buffer, url.data() + offset, length);
  (*buffer)[length] = '\0';
  *capacity = static_cast<DWORD>(length);
  return true;
}

}  // namespace

BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags, LPURL_COMPONENTSA parts) {
  if (!lpszUrl || !parts || parts->dwStructSize != sizeof(URL_COMPONENTSA) || dwFlags != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string_view url(lpszUrl, dwUrlLength ? dwUrlLength : std::strlen(lpszUrl));
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  for (char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  }
  const size_t authorityStart = colon + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();

  size_t hostStart = authorityStart, userStart = 0, userLength = 0, passwordStart = 0, passwordLength = 0;
  const size_t at = url.substr(0, authorityEnd).rfind('@');
  const bool hasUser = at != std::string_view::npos && at >= authorityStart;
  if (hasUser) {
    userStart = authorityStart;
    const size_t sep = url.substr(0, at).find(':', authorityStart);
    userLength = (sep == std::string_view::npos ? at : sep) - userStart;
    if (sep != std::string_view::npos) {
      passwordStart = sep + 1;
      passwordLength = at - passwordStart;
    }
    hostStart = at + 1;
  }
  size_t hostEnd = authorityEnd, portStart = authorityEnd;
  if (hostStart < authorityEnd && url[hostStart] == '[') {
    const size_t close = url.substr(0, authorityEnd).find(']', hostStart);
    if (close == std::string_view::npos) return Fail(ERROR_INTERNET_INVALID_URL);
    hostEnd = close + 1;
    if (hostEnd < authorityEnd) {
      if (url[hostEnd] != ':') return Fail(ERROR_INTERNET_INVALID_URL);
      portStart = hostEnd + 1;
    }
  } else {
    const size_t sep = url.substr(0, authorityEnd).rfind(':');
    if (sep != std::string_view::npos && sep >= hostStart) {
      hostEnd = sep;
      portStart = sep + 1;
    }
  }
  if (hostEnd == hostStart) return Fail(ERROR_INTERNET_INVALID_URL);

  const std::string_view scheme = url.substr(0, colon);
  auto schemeIs = [&](std::string_view name) {
    if (scheme.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if ((scheme[i] | 0x20) != name[i]) return false;
    return true;
  };
  INTERNET_SCHEME nScheme = INTERNET_SCHEME_UNKNOWN;
  INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER;
  if (schemeIs("http")) {
    nScheme = INTERNET_SCHEME_HTTP;
    port = 80;
  } else if (schemeIs("https")) {
    nScheme = INTERNET_SCHEME_HTTPS;
    port = 443;
  } else if (schemeIs("ftp")) {
    nScheme = INTERNET_SCHEME_FTP;
    port = 21;
  }
  if (portStart < authorityEnd) {
    unsigned value = 0;
    const char* first = url.data() + portStart;
    const char* last = url.data() + authorityEnd;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || value > 65535) return Fail(ERROR_INTERNET_INVALID_URL);
    port = static_cast<INTERNET_PORT>(value);
  }

  const size_t extraStart = std::min(url.find_first_of("?#", authorityEnd), url.size());
  bool stored = StorePart(url, 0, colon, &parts->lpszScheme, &parts->dwSchemeLength);
  stored = StorePart(url, hostStart, hostEnd - hostStart, &parts->lpszHostName, &parts->dwHostNameLength) &&
           stored;
  stored = StorePart(url, userStart, userLength, &parts->lpszUserName, &parts->dwUserNameLength) && stored;
  stored =
      StorePart(url, passwordStart, passwordLength, &parts->lpszPassword, &parts->dwPasswordLength) && stored;
  stored =
      StorePart(url, authorityEnd, extraStart - authorityEnd, &parts->lpszUrlPath, &parts->dwUrlPathLength) &&
      stored;
  stored =
      StorePart(url, extraStart, url.size() - extraStart, &parts->lpszExtraInfo, &parts->dwExtraInfoLength) &&
      stored;
  parts->nScheme = nScheme;
  parts->nPort = port;
  return stored ? TRUE : Fail(ERROR_INSUFFICIENT_BUFFER);
}
