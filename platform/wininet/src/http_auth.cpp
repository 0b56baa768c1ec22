/*
 * Splits WWW-Authenticate values into Challenge records and builds the Authorization value that
 * answers them. ParseChallenges walks each value with a Cursor, taking a scheme token and then
 * name=value pairs until a token without '=' starts the next challenge. Authorize takes that list
 * and answers the first supported Digest challenge with an MD5 response, falling back to Basic.
 * IsStaleDigest uses the same Digest test to tell a stale nonce from rejected credentials.
 */
#include "http_auth.h"

#include <cctype>
#include <cstdio>

#include "md5.h"
#include "text.h"

namespace wininet {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The token characters of HTTP: letters, digits and the listed symbols.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  std::string_view Token() {
    const size_t start = pos_;
    while (!AtEnd() && IsTokenChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // A quoted string (backslash escapes undone), or a token (token68 included).
  std::string Value() {
    if (!Take('"')) {
      const size_t start = pos_;
      while (!AtEnd() && (IsTokenChar(text_[pos_]) || text_[pos_] == '/' || text_[pos_] == '=')) ++pos_;
      return std::string(text_.substr(start, pos_ - start));
    }
    std::string out;
    while (!AtEnd() && text_[pos_] != '"') {
      // A backslash takes the next character literally; an unterminated quote yields everything up
      // to the end.
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      out += text_[pos_++];
    }
    Take('"');
    return out;
  }
  size_t pos() const { return pos_; }
  void Reset(size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Escapes '"' and '\' so that the Cursor's Value() would read the text back unchanged.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

const std::string* Param(const Challenge& c, const char* name) {
  const auto it = c.params.find(name);
  return it == c.params.end() ? nullptr : &it->second;
}

// Checks each comma-separated qop option after trimming. For "auth-int, auth" the first option
// fails and " auth" matches. The `<=` bound lets an empty last option be checked before start
// passes the end.
bool OffersAuth(const std::string& qop) {
  size_t start = 0;
  while (start <= qop.size()) {
    size_t comma = qop.find(',', start);
    if (comma == std::string::npos) comma = qop.size();
    if (EqualsIgnoreCase(Trim(std::string_view(qop).substr(start, comma - start)), "auth")) return true;
    start = comma + 1;
  }
  return false;
}

bool SupportedDigest(const Challenge& c) {
  // Only MD5 (or no algorithm) with qop "auth" (or no qop) is answered; a challenge without a
  // nonce is never used, which DigestAnswer relies on.
  if (c.scheme != "digest" || !Param(c, "nonce")) return false;
  const std::string* algorithm = Param(c, "algorithm");
  if (algorithm && !EqualsIgnoreCase(*algorithm, "MD5")) return false;
  const std::string* qop = Param(c, "qop");
  return !qop || OffersAuth(*qop);
}

std::string DigestAnswer(const Challenge& c, const Credentials& who, std::string_view method,
                         std::string_view uri, std::string_view cnonce, unsigned count) {
  const std::string realm = Param(c, "realm") ? *Param(c, "realm") : "";
  const std::string& nonce = *Param(c, "nonce");
  const bool qop = Param(c, "qop") != nullptr;
  // HA1 = MD5(user:realm:password) and HA2 = MD5(method:uri); with qop the response also covers
  // the nonce count, client nonce and "auth", otherwise it is the older MD5(HA1:nonce:HA2).
  const std::string ha1 = Md5Hex(who.user + ":" + realm + ":" + who.password);
  const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
  char nc[9];
  // The nonce count is eight lower-case hex digits, so count 1 gives "00000001".
  std::snprintf(nc, sizeof nc, "%08x", count);
  const std::string response =
      qop ? Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + std::string(cnonce) + ":auth:" + ha2)
          : Md5Hex(ha1 + ":" + nonce + ":" + ha2);
  std::string out = "Digest username=" + Quote(who.user) + ", realm=" + Quote(realm) +
                    ", nonce=" + Quote(nonce) + ", uri=" + Quote(uri) +
                    ", algorithm=MD5, response=" + Quote(response);
  if (const std::string* opaque = Param(c, "opaque")) out += ", opaque=" + Quote(*opaque);
  // nc and cnonce are sent only with qop, matching the hash that was computed.
  if (qop) out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + Quote(cnonce);
  return out;
}

}  // namespace

std::vector<Challenge> ParseChallenges(std::string_view header) {
  std::vector<Challenge> out;
  Cursor in(header);
  for (;;) {
    in.SkipSpace();
    while (in.Take(',')) in.SkipSpace();
    if (in.AtEnd()) break;
    const std::string_view scheme = in.Token();
    // Challenges already parsed are still returned.
    if (scheme.empty()) break;  // not a challenge: stop rather than guess
    Challenge challenge;
    challenge.scheme = Lower(scheme);
    // Parameters up to the next "scheme name" that is not followed by "=".
    for (;;) {
      in.SkipSpace();
      while (in.Take(',')) in.SkipSpace();
      // The mark lets a scheme name that was read as a parameter name be given back to the outer
      // loop.
      const size_t mark = in.pos();
      const std::string_view name = in.Token();
      if (name.empty()) {
        if (!in.AtEnd()) in.Value();  // a token68 (Basic's old form) or stray text
        // When nothing could be consumed, one character is skipped so that the loop always moves
        // forward.
        if (in.pos() == mark) in.Reset(mark + 1);
        if (in.AtEnd()) break;
        continue;
      }
      in.SkipSpace();
      // For `Basic realm="a", Digest nonce="n"` the token "Digest" is not followed by '=', so
      // parsing rewinds to it and it becomes the second challenge.
      if (!in.Take('=')) {
        in.Reset(mark);  // the next challenge's scheme
        break;
      }
      in.SkipSpace();
      // A repeated parameter name keeps its last value.
      challenge.params[Lower(name)] = in.Value();
      if (in.AtEnd()) break;
    }
    out.push_back(std::move(challenge));
  }
  return out;
}

std::optional<std::string> Authorize(const std::vector<Challenge>& challenges, const Credentials& credentials,
                                     std::string_view method, std::string_view uri, std::string_view cnonce,
                                     unsigned count) {
  // Two passes let a supported Digest challenge win over Basic wherever each appears in the list.
  for (const Challenge& c : challenges) {
    if (SupportedDigest(c)) return DigestAnswer(c, credentials, method, uri, cnonce, count);
  }
  for (const Challenge& c : challenges) {
    if (c.scheme == "basic") return "Basic " + Base64(credentials.user + ":" + credentials.password);
  }
  return std::nullopt;
}

bool IsStaleDigest(const std::vector<Challenge>& challenges) {
  for (const Challenge& c : challenges) {
    const std::string* stale = Param(c, "stale");
    // A stale flag counts only on a Digest challenge that Authorize would answer.
    if (SupportedDigest(c) && stale && EqualsIgnoreCase(*stale, "true")) return true;
  }
  return false;
}

}  // namespace wininet
