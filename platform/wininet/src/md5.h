// MD5 (RFC 1321), for HTTP Digest authentication only.
#pragma once

#include <string>
#include <string_view>

namespace wininet {

// The digest of `bytes` as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

}  // namespace wininet
