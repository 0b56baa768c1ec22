// The cards a process describes in PLATFORM_DECKLINK_CARDS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <decklink/simulated_cards.h>

namespace {

namespace sim = decklink::sim;
using namespace std::chrono_literals;

struct Listed {
  std::u16string name;
  BMDDisplayMode signal;
  sim::ColourSpace colour;
  // The expected callback_interval follows the mode's frame duration: 40000 µs for 1080p25 and
  // PAL, 20000 µs for 720p50, 33333 µs for 1080p30 and 33366 µs for NTSC. With nosignal it still
  // comes from the named mode.
  std::chrono::microseconds interval;
};

struct ValidCase {
  const char* name;
  const char* text;
  std::vector<Listed> cards;
};

constexpr auto kYuv = sim::ColourSpace::YCbCr422;
constexpr auto kRgb = sim::ColourSpace::RGB444;

// In the second case, entries split at ';' and spaces around names and modes are trimmed, so "b =
// ntsc ," gives b and NTSC. Modes match in any case, "RGB" picks RGB444, and "nosignal" leaves the
// signal bmdModeUnknown. Empty entries are skipped, and empty text gives no cards.
const ValidCase kValid[] = {
    {"OneCard", "Studio A=1080p25", {{u"Studio A", bmdModeHD1080p25, kYuv, 40000us}}},
    {"ModesInAnyCaseWithOptions",
     "a=pal,RGB; b = ntsc ,nosignal;c=720P50;d=1080I50,rgb,nosignal",
     {{u"a", bmdModePAL, kRgb, 40000us},
      {u"b", bmdModeUnknown, kYuv, 33366us},
      {u"c", bmdModeHD720p50, kYuv, 20000us},
      {u"d", bmdModeUnknown, kRgb, 40000us}}},
    {"EmptyEntriesAreSkipped", ";Cam=1080p30;", {{u"Cam", bmdModeHD1080p30, kYuv, 33333us}}},
    {"NothingAtAll", "", {}},
};

class ValidCardLists : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidCardLists, DescribeTheCardsInOrder) {
  const ValidCase& c = GetParam();
  std::vector<sim::CardConfig> cards;
  std::string error;
  // ParseCardList fills cards and answers true, or answers false with a message in error.
  ASSERT_TRUE(sim::ParseCardList(c.text, cards, error)) << error;
  ASSERT_EQ(cards.size(), c.cards.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cards[i].name, c.cards[i].name);
    EXPECT_EQ(cards[i].signal, c.cards[i].signal);
    EXPECT_EQ(cards[i].colour, c.cards[i].colour);
    EXPECT_EQ(cards[i].callback_interval, c.cards[i].interval);
    // Nothing in the text turns audio off, so each parsed card keeps its audio signal.
    EXPECT_TRUE(cards[i].audio_signal);
  }
}

INSTANTIATE_TEST_SUITE_P(CardList, ValidCardLists, ::testing::ValuesIn(kValid),
                         [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
  const char* name;
  const char* text;
  const char* reason;  // part of the one-line message
};

// The mode must come straight after the first '=', with options only after it. So "x=y=PAL" names
// card x with mode "y=PAL", and "A=rgb,PAL" fails on "rgb" as a mode.
const MalformedCase kMalformed[] = {
    {"NoEqualsSign", "Studio A", "is not NAME=MODE"},
    {"NoName", " =PAL", "has no card name"},
    {"UnknownMode", "A=PAL;B=4k60", "unknown mode \"4k60\""},
    {"NoMode", "A=", "unknown mode \"\""},
    {"UnknownOption", "A=PAL,hdr", "unknown option \"hdr\""},
    {"ModeOnlyFirst", "A=rgb,PAL", "unknown mode \"rgb\""},
    {"NameEndsAtTheFirstEqualsSign", "x=y=PAL", "unknown mode \"y=PAL\""},
};

class MalformedCardLists : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedCardLists, GiveNoCardsAndOneLineSayingWhy) {
  const MalformedCase& c = GetParam();
  // Starts with one card, so the test shows that a failed parse empties the list instead of
  // leaving old entries.
  std::vector<sim::CardConfig> cards(1);
  std::string error;
  EXPECT_FALSE(sim::ParseCardList(c.text, cards, error));
  EXPECT_TRUE(cards.empty());
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  // The message must fit on one line.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(CardList, MalformedCardLists, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
