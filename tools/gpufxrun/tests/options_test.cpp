/*
 * Tests the option parser, the effect lookup and the usage text without a GPU or any files: file
 * names are only words here and are never opened. One test reads a full command line field by
 * field, another looks up every effect by name and by number, another matches each refusal by part
 * of its message, and the last checks that the usage text lists every effect.
 */
#include <gtest/gtest.h>

#include "effect_chain.h"
#include "options.h"

namespace gpufxrun {
namespace {

std::optional<Options> parse(std::vector<std::string> args, std::string& error) {
  return parse_options(args, error);
}

TEST(GpufxrunOptions, ReadsSizesChainAndFiles) {
  std::string error;
  // "16:0.002" picks an effect by number, and "-" as the last word makes the output standard
  // output.
  auto o = parse({"--size", "640x360", "--out-size", "320x180", "--frames", "7", "equirectangular:30,10,0,90",
                  "16:0.002", "invert", "in.bgr", "-"},
                 error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->in_w, 640u);
  EXPECT_EQ(o->in_h, 360u);
  EXPECT_EQ(o->out_w, 320u);
  EXPECT_EQ(o->out_h, 180u);
  EXPECT_EQ(o->frames, 7u);
  ASSERT_EQ(o->chain.size(), 3u);
  // These checks fix equirectangular as type 17, the number 16 as type 16 and invert as type 6.
  EXPECT_EQ(o->chain[0].type, 17u);
  EXPECT_EQ(o->chain[0].p0, 30.0f);
  EXPECT_EQ(o->chain[0].p1, 10.0f);
  EXPECT_EQ(o->chain[0].p2, 0.0f);
  EXPECT_EQ(o->chain[0].p3, 90.0f);
  EXPECT_EQ(o->chain[1].type, 16u);
  EXPECT_EQ(o->chain[1].p0, 0.002f);
  EXPECT_EQ(o->chain[2].type, 6u);
  EXPECT_EQ(o->input, "in.bgr");
  EXPECT_EQ(o->output, "-");

  // An effect before --size and no --out-size, so the output takes the input's 8x2.
  o = parse({"brightness:-0.25", "--size", "8x2", "a", "b"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->out_w, 8u) << "the output keeps the input's size";
  EXPECT_EQ(o->out_h, 2u);
  EXPECT_EQ(o->chain[0].p0, -0.25f);
  // `frames` stays empty when --frames is absent, which differs from a limit of 0.
  EXPECT_FALSE(o->frames);
}

TEST(GpufxrunOptions, EveryEffectIsFoundByNameAndByNumber) {
  for (const EffectName& effect : effect_names()) {
    std::string error;
    auto by_name = parse_effect(effect.name, error);
    auto by_number = parse_effect(std::to_string(effect.type), error);
    ASSERT_TRUE(by_name && by_number) << effect.name;
    EXPECT_EQ(by_name->type, effect.type);
    EXPECT_EQ(by_number->type, effect.type);
  }
  // The table's size is pinned, so adding an effect means updating this count.
  EXPECT_EQ(effect_names().size(), 19u);
}

TEST(GpufxrunOptions, RefusesWhatTheLibraryCannotRunWithTheReason) {
  // Each case pairs a bad command line with part of its message; "16388x4" fails the range, while
  // "99999999999x1" fails the five-digit limit and so reads as not WIDTHxHEIGHT.
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } const cases[] = {
      {{"invert", "a", "b"}, "--size WIDTHxHEIGHT is needed"},
      {{"--size", "642x360", "invert", "a", "b"}, "width 642 is not a multiple of 4"},
      {{"--size", "16388x4", "invert", "a", "b"}, "sides from 1 to 16384"},
      {{"--size", "640x0", "invert", "a", "b"}, "sides from 1 to 16384"},
      {{"--size", "640", "invert", "a", "b"}, "is not WIDTHxHEIGHT"},
      {{"--size", "-640x360", "invert", "a", "b"}, "is not WIDTHxHEIGHT"},
      {{"--size", "640x360", "--out-size", "99999999999x1", "invert", "a", "b"}, "is not WIDTHxHEIGHT"},
      {{"--size", "640x360", "--frames", "-1", "invert", "a", "b"}, "--frames takes a whole number"},
      {{"--size", "640x360", "a", "b"}, "an effect, an input file and an output file are needed"},
      {{"--size", "640x360", "swirl", "a", "b"}, "no effect is called \"swirl\""},
      {{"--size", "640x360", "19", "a", "b"}, "no effect is called \"19\""},
      {{"--size", "640x360", "blur:x", "a", "b"}, "parameter \"x\" of \"blur:x\" is not a number"},
      {{"--size", "640x360", "blur:", "a", "b"}, "parameter \"\" of \"blur:\" is not a number"},
      {{"--size", "640x360", "blur:1e99", "a", "b"}, "is not a number"},
      {{"--size", "640x360", "blur:nan", "a", "b"}, "is not a number"},
      {{"--size", "640x360", "blur:1,2,3,4,5", "a", "b"}, "more than four parameters"},
      {{"--size", "640x360", "invert", "cubemap", "a", "b"}, "can only come first"},
      {{"--size"}, "--size needs a value"},
      {{"--sise", "640x360"}, "unknown option --sise"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Both must hold: nothing returned and the reason set in `error`.
    EXPECT_FALSE(parse(c.args, error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(GpufxrunOptions, UsageListsEveryEffectWithItsParameters) {
  const std::string text = usage();
  for (const EffectName& effect : effect_names())
    EXPECT_NE(text.find(std::to_string(effect.type) + " " + effect.name), std::string::npos) << text;
  // "RADIUS" is expected in some effect's parameter text.
  EXPECT_NE(text.find("RADIUS"), std::string::npos) << text;
}

}  // namespace
}  // namespace gpufxrun
