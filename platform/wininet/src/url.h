// The pieces of a URL of the form scheme://[user[:password]@]host[:port][/path][?query][#fragment].
#pragma once

#include <optional>
#include <string>

namespace wininet {

struct UrlParts {
  std::u16string scheme;
  std::optional<std::u16string> user;
  std::optional<std::u16string> password;
  std::u16string host;  // without the brackets of an IPv6 literal
  std::optional<std::u16string> port;
  std::u16string path;  // from the first '/' after the authority, query excluded; may be empty
  std::optional<std::u16string> query;
};

// Empty when the text has no "scheme://authority" form.
std::optional<UrlParts> SplitUrl(const std::u16string& url);

}  // namespace wininet
