/*
 * Splits a URL into scheme, credentials, host, port, path and query, and serves single parts
 * through UrlGetPartW. SplitUrl finds the first "://" and cuts the authority at the next '/', '?'
 * or '#'. It then peels the credentials and port off the authority. The remaining text yields the
 * path and the query, and the fragment is dropped.
 */
#include <shlwapi.h>

#include <algorithm>
#include <cstring>

#include "url.h"

namespace wininet {

std::optional<UrlParts> SplitUrl(const std::u16string& url) {
  const size_t colon = url.find(u"://");
  // colon == 0 rejects a URL with an empty scheme, such as "://h".
  if (colon == std::u16string::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, colon);
  for (char16_t c : parts.scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  const size_t start = colon + 3;
  size_t end = url.find_first_of(u"/?#", start);
  if (end == std::u16string::npos) end = url.size();
  std::u16string authority = url.substr(start, end - start);
  // The last '@' ends the credentials, and the first ':' inside them splits user from password, so
  // only the password may contain ':'.
  const size_t at = authority.rfind(u'@');
  if (at != std::u16string::npos) {
    const std::u16string userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const size_t sep = userinfo.find(u':');
    parts.user = userinfo.substr(0, sep);
    if (sep != std::u16string::npos) parts.password = userinfo.substr(sep + 1);
  }
  if (!authority.empty() && authority[0] == u'[') {
    const size_t close = authority.find(u']');
    if (close == std::u16string::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != u':') return std::nullopt;
      parts.port = authority.substr(close + 2);
    }
  } else {
    // Without a ':', sep is npos and substr keeps the whole authority as the host. An empty port,
    // as after "h:", is dropped below.
    const size_t sep = authority.rfind(u':');
    parts.host = authority.substr(0, sep);
    if (sep != std::u16string::npos) parts.port = authority.substr(sep + 1);
  }
  if (parts.host.empty()) return std::nullopt;
  if (parts.port && parts.port->empty()) parts.port.reset();
  size_t query_start = url.find(u'?', end);
  const size_t fragment = url.find(u'#', end);
  if (query_start != std::u16string::npos && fragment != std::u16string::npos && fragment < query_start) {
    query_start = std::u16string::npos;
  }
  const size_t path_end = std::min(query_start, fragment);
  parts.path = url.substr(end, (path_end == std::u16string::npos ? url.size() : path_end) - end);
  if (query_start != std::u16string::npos) {
    const size_t qend = fragment == std::u16string::npos ? url.size() : fragment;
    parts.query = url.substr(query_start + 1, qend - query_start - 1);
  }
  return parts;
}

}  // namespace wininet

HRESULT UrlGetPartW(LPCWSTR pszIn, LPWSTR pszOut, DWORD* pcchOut, DWORD dwPart, DWORD dwFlags) {
  if (!pszIn || !pszOut || !pcchOut || *pcchOut == 0) return E_INVALIDARG;
  const auto parts = wininet::SplitUrl(pszIn);
  if (!parts) return E_FAIL;
  std::optional<std::u16string> value;
  switch (dwPart) {
    case URL_PART_SCHEME:
      value = parts->scheme;
      break;
    case URL_PART_HOSTNAME:
      value = parts->host;
      break;
    case URL_PART_USERNAME:
      value = parts->user;
      break;
    case URL_PART_PASSWORD:
      value = parts->password;
      break;
    case URL_PART_PORT:
      value = parts->port;
      break;
    case URL_PART_QUERY:
      // A missing query returns an empty string, while a missing user, password or port fails with
      // E_FAIL.
      value = parts->query.value_or(u"");
      break;
    default:
      return E_INVALIDARG;
  }
  if (!value) return E_FAIL;
  std::u16string text = *value;
  if ((dwFlags & URL_PARTFLAG_KEEPSCHEME) && dwPart != URL_PART_SCHEME) text = parts->scheme + u":" + text;
  // The needed size counts the terminator. For host "h" and *pcchOut of 1, the call returns
  // E_POINTER and sets 2; on success the stored length leaves the terminator out.
  if (*pcchOut < text.size() + 1) {
    *pcchOut = static_cast<DWORD>(text.size() + 1);
    return E_POINTER;
  }
  std::memcpy(pszOut, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *pcchOut = static_cast<DWORD>(text.size());
  return S_OK;
}
