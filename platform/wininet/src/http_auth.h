// HTTP authentication as WinINet negotiates it: of the challenges a 401 answer carries, Digest
// (RFC 7616, MD5 with qop "auth" or the RFC 2069 form without qop) is preferred to Basic.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wininet {

struct Challenge {
  std::string scheme;                         // lower case: "basic", "digest", ...
  std::map<std::string, std::string> params;  // names in lower case, values unquoted
};

// The challenges of one WWW-Authenticate value (several may share it, comma-separated).
std::vector<Challenge> ParseChallenges(std::string_view header);

struct Credentials {
  std::string user;
  std::string password;
};

// The Authorization value answering the best challenge this client supports, or nothing.
// `cnonce` is the client nonce for Digest and `count` its nonce count (1 for a fresh nonce).
std::optional<std::string> Authorize(const std::vector<Challenge>& challenges, const Credentials& credentials,
                                     std::string_view method, std::string_view uri, std::string_view cnonce,
                                     unsigned count);

// Whether a Digest challenge says the last nonce was only stale (so fresh credentials may help).
bool IsStaleDigest(const std::vector<Challenge>& challenges);

}  // namespace wininet
