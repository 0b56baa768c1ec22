// Challenge parsing and the answers to them, against the examples of RFC 7616 and RFC 7617.
#include "http_auth.h"

#include <gtest/gtest.h>

#include <string>

#include "md5.h"

namespace {

using wininet::Authorize;
using wininet::ParseChallenges;

TEST(HttpAuth, Md5MatchesTheReferenceDigests) {
  EXPECT_EQ(wininet::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(wininet::Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // Lengths around the block's padding boundary.
  EXPECT_EQ(wininet::Md5Hex(std::string(55, 'x')), "04364420e25c512fd958a70738aa8f72");
  // With 56 bytes there is no room left in the block for the 0x80 pad byte plus the 8-byte length,
  // so padding spills into a second block. 55 is the last length that fits in one block.
  EXPECT_EQ(wininet::Md5Hex(std::string(56, 'x')), "668a72d5ba17f08e62dabcafad6db14b");
  // 64 bytes fill a block exactly, so all of the padding goes into a block of its own.
  EXPECT_EQ(wininet::Md5Hex(std::string(64, 'x')), "c1bb4f81d892b2d57947682aeb252456");
}

// RFC 7616 section 3.9.1, the MD5 example.
TEST(HttpAuth, AnswersTheRfcDigestExample) {
  // The challenge offers both auth and auth-int, and the answer is expected to pick qop=auth.
  const auto challenges = ParseChallenges(
      "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  ASSERT_EQ(challenges.size(), 1u);
  // The client nonce given here must come back as the cnonce field, and the count of 1 must come
  // back as nc=00000001.
  const auto answer = Authorize(challenges, {"Mufasa", "Circle of Life"}, "GET", "/dir/index.html",
                                "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1);
  ASSERT_TRUE(answer);
  // Only the response is matched as a whole field. The fields below are found as substrings, so
  // their order and separators are left open.
  EXPECT_NE(answer->find("response=\"8ca523f5e9506fed4657c9700eebdbec\""), std::string::npos) << *answer;
  for (const char* part :
       {"Digest username=\"Mufasa\"", "realm=\"http-auth@example.org\"", "uri=\"/dir/index.html\"",
        "qop=auth", "nc=00000001", "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\"",
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"", "algorithm=MD5"}) {
    EXPECT_NE(answer->find(part), std::string::npos) << part << " in " << *answer;
  }
}

struct NegotiationCase {
  const char* name;
  const char* header;
  // An empty string means the challenge must get no answer at all.
  const char* scheme;  // of the answer; empty: no answer
};

class Negotiation : public testing::TestWithParam<NegotiationCase> {};

// Digest is preferred to Basic whatever their order; what this client cannot do is not answered.
TEST_P(Negotiation, PicksTheStrongestSupportedScheme) {
  const auto answer = Authorize(ParseChallenges(GetParam().header), {"user", "pass"}, "GET", "/", "abc", 1);
  if (*GetParam().scheme == '\0') {
    // The streamed *answer is evaluated only when the expectation fails, that is, when an answer
    // exists.
    EXPECT_FALSE(answer) << *answer;
  } else {
    ASSERT_TRUE(answer);
    // The answer's scheme is its text up to the first space.
    EXPECT_EQ(answer->substr(0, answer->find(' ')), GetParam().scheme);
  }
}

// The cases cover these rules: a Digest limited to SHA-256 falls back to the Basic beside it, a
// Digest offering only auth-int or lacking a nonce goes unanswered, and so do an unknown scheme
// and malformed input. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    HttpAuth, Negotiation,
    testing::Values(
        NegotiationCase{"BasicOnly", "Basic realm=\"cam\"", "Basic"},
        NegotiationCase{"BasicThenDigest",
                        "Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n\", qop=\"auth\"", "Digest"},
        NegotiationCase{"DigestWithoutQop", "Digest realm=\"cam\", nonce=\"n\"", "Digest"},
        NegotiationCase{"Sha256OnlyFallsBackToBasic",
                        "Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256, Basic realm=\"cam\"", "Basic"},
        NegotiationCase{"AuthIntOnly", "Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int\"", ""},
        NegotiationCase{"DigestWithoutNonce", "Digest realm=\"cam\"", ""},
        NegotiationCase{"UnknownScheme", "Negotiate", ""}, NegotiationCase{"Garbage", ",,, =\"", ""}),
    [](const testing::TestParamInfo<NegotiationCase>& info) { return std::string(info.param.name); });

// RFC 2069 form: without qop the response leaves out the counts.
TEST(HttpAuth, AnswersADigestWithoutQopInTheOldForm) {
  const auto answer =
      Authorize(ParseChallenges("Digest realm=\"r\", nonce=\"n\""), {"u", "p"}, "GET", "/x", "c", 1);
  ASSERT_TRUE(answer);
  // Without qop the expected response hashes HA1, the nonce and HA2 only, with no count, client
  // nonce or qop.
  const std::string expected = wininet::Md5Hex(wininet::Md5Hex("u:r:p") + ":n:" + wininet::Md5Hex("GET:/x"));
  EXPECT_NE(answer->find("response=\"" + expected + "\""), std::string::npos) << *answer;
  EXPECT_EQ(answer->find("nc="), std::string::npos);
}

}  // namespace
