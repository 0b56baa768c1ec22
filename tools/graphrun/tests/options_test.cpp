/*
 * Calls parse_options directly, without starting a process, and checks the Options it returns or
 * the ParseError it fills. The tests cover how one argument splits into the name, file, label and
 * pin of an Element, and how "+" starts a new chain while options may stand between elements. They
 * also check that --set settings keep their order and may name labels given later. Every refused
 * command line must give the expected message, with show_usage true for grammar slips and false
 * for label problems.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace graphrun {
namespace {

// One row per argument: the fields the parsed Element must hold, with "" for any field the
// argument does not set.
struct ElementCase {
  const char* what;
  const char* argument;
  bool reference;
  const char* name;
  const char* file;
  const char* label;
  const char* pin;
};

// Lets gtest print a case by its description in failure messages instead of as raw bytes.
void PrintTo(const ElementCase& c, std::ostream* os) {
  *os << c.what;
}

class ElementParsing : public ::testing::TestWithParam<ElementCase> {};

// Each argument as the last element of a chain behind a filter labelled "first".
TEST_P(ElementParsing, SplitsNameFileLabelAndPin) {
  const ElementCase& c = GetParam();
  ParseError error;
  // "Source#first" comes first so that the references below have a label to name and every chain
  // has the two elements it needs; the element under test is therefore chains[0][1].
  const auto options = parse_options({"Source#first", c.argument}, &error);
  ASSERT_TRUE(options) << error.message;
  ASSERT_EQ(1u, options->chains.size());
  const Element& e = options->chains[0][1];
  EXPECT_EQ(c.reference, e.reference);
  EXPECT_EQ(c.name, e.name);
  EXPECT_EQ(c.file, e.file);
  EXPECT_EQ(c.label, e.label);
  EXPECT_EQ(c.pin, e.pin);
}

INSTANTIATE_TEST_SUITE_P(
    Elements, ElementParsing,
    ::testing::Values(ElementCase{"filter alone", "Null Renderer", false, "Null Renderer", "", "", ""},
                      ElementCase{"filter and file", "Writer=out.bin", false, "Writer", "out.bin", "", ""},
                      ElementCase{"filter, file and label", "Writer=out.bin#w", false, "Writer", "out.bin",
                                  "w", ""},
                      ElementCase{"URL with a label after it", "Sink=rtsp://239.255.42.42:8554/live#rtsp",
                                  false, "Sink", "rtsp://239.255.42.42:8554/live", "rtsp", ""},
                      ElementCase{"a # that starts no word stays in the file", "Writer=take#1.bin", false,
                                  "Writer", "take#1.bin", "", ""},
                      ElementCase{"a lone # at the end keeps #word in the file", "Writer=out#final#", false,
                                  "Writer", "out#final", "", ""},
                      ElementCase{"= inside the file", "Source=http://cam/?a=b#cam", false, "Source",
                                  "http://cam/?a=b", "cam", ""},
                      ElementCase{"reference", "#first", true, "", "", "first", ""},
                      ElementCase{"reference with a pin", "#first.G711 PCM ULAW -> PCMOutput", true, "", "",
                                  "first", "G711 PCM ULAW -> PCMOutput"},
                      ElementCase{"pin names may hold dots", "#first.Out.2", true, "", "", "first", "Out.2"}),
    [](const auto& info) {
      // Builds the test name from the description, turning each character that is not a letter or
      // digit into '_'. For example, "filter, file and label" becomes "filter__file_and_label",
      // because gtest names allow only letters, digits and underscores.
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(Chains, APlusStartsANewChainAndOptionsMayStandAnywhere) {
  ParseError error;
  // --direct and --duration 2 stand between elements, yet they are read as options. Chain 0 keeps
  // only A and B, and the second chain starts at the reference #a.Two.
  const auto o = parse_options({"A#a", "B", "--direct", "+", "#a.Two", "C", "--duration", "2"}, &error);
  ASSERT_TRUE(o) << error.message;
  ASSERT_EQ(2u, o->chains.size());
  EXPECT_EQ(2u, o->chains[0].size());
  EXPECT_EQ("Two", o->chains[1][0].pin);
  EXPECT_TRUE(o->direct);
  EXPECT_EQ(2.0, o->duration);
}

// Settings keep their order; a label may come after the setting that names it, and a value may
// hold dots and "=".
TEST(Settings, AreKeptInOrderForLabelsGivenAnywhere) {
  ParseError error;
  // The first setting names "map" before "Mapper#map" appears, so labels are checked only after
  // the whole command line has been read. "out.name=a.b=c" splits at the first '.' and then at the
  // first '=', which leaves the value "a.b=c".
  const auto o = parse_options({"--set", "map.route=0:1,1:0", "A", "Mapper#map", "--set", "map.gain=0:0.5",
                                "Sink#out", "--set", "out.name=a.b=c"},
                               &error);
  ASSERT_TRUE(o) << error.message;
  ASSERT_EQ(3u, o->settings.size());
  const std::string expected[3][3] = {
      {"map", "route", "0:1,1:0"}, {"map", "gain", "0:0.5"}, {"out", "name", "a.b=c"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i][0], o->settings[i].label);
    EXPECT_EQ(expected[i][1], o->settings[i].name);
    EXPECT_EQ(expected[i][2], o->settings[i].value);
  }
}

// `usage` is the expected show_usage. It is true for slips in the grammar, such as a short chain,
// a stray "+", a malformed reference, an empty file or a bad --set. It is false for unknown,
// missing or repeated labels, which get one line naming the labels there are.
TEST(Chains, MistakesAreRefusedAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
    bool usage;
  } cases[] = {
      {{"A"}, "name at least two filters", true},
      {{"A", "B", "+"}, "each chain needs at least two elements", true},
      {{"+", "A", "B"}, "each chain needs at least two elements", true},
      {{"A", "B", "+", "+", "C", "D"}, "each chain needs at least two elements", true},
      {{"A", "B", "+", "C"}, "each chain needs at least two elements", true},
      {{"A#a", "B", "+", "#b", "C"}, "no filter is labelled #b before \"#b\"; labels so far: #a", false},
      {{"#a", "B"}, "no filter has a label yet", false},
      {{"A#a", "B#a"}, "the label #a is given twice", false},
      {{"A#a", "B", "+", "#a.", "C"}, "bad filter reference", true},
      {{"A#a", "B", "+", "#1a", "C"}, "bad filter reference", true},
      {{"A=", "B"}, "bad filter argument", true},
      {{"--set", "map.channels=2", "A", "B"},
       "no filter is labelled #map for \"--set map.channels=2\"",
       false},
      {{"--set", "map.channels", "A#map", "B"}, "--set needs LABEL.NAME=VALUE", true},
      {{"--set", "map=2", "A#map", "B"}, "--set needs LABEL.NAME=VALUE", true},
      {{"--set", "map.channels=", "A#map", "B"}, "--set needs LABEL.NAME=VALUE", true},
      {{"--set", "1map.channels=2", "A#map", "B"}, "--set needs LABEL.NAME=VALUE", true},
      {{"A#map", "B", "--set"}, "--set needs LABEL.NAME=VALUE", true},
  };
  for (const Case& c : cases) {
    ParseError error;
    // An empty optional means the command line was refused. The message then only has to contain
    // `says`, so it may add more after it, such as the list of labels.
    EXPECT_FALSE(parse_options(c.args, &error)) << c.says;
    EXPECT_NE(std::string::npos, error.message.find(c.says)) << error.message;
    EXPECT_EQ(c.usage, error.show_usage) << c.says;
  }
}

}  // namespace
}  // namespace graphrun
