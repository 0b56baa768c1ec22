/*
 * Turns gpufxrun's argument list into an Options record, or into nothing with a one-line reason in
 * `error`. parse_options walks the arguments once, reading each flag and its value and collecting
 * every other word. The last two words become the output and input files, and the words before
 * them are parsed as effects through parse_effect, in order. parse_size checks both --size and
 * --out-size, and the output size falls back to the input size when --out-size is absent. usage
 * builds its effect listing from effect_names.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>

#include "effect_chain.h"

namespace gpufxrun {
namespace {

// The largest side of a Direct3D 11 texture.
constexpr uint32_t kMaxSide = 16384;

// WxH, each side 1 to kMaxSide, the width a multiple of 4 (the frames move four pixels at a time).
bool parse_size(const std::string& text, uint32_t& w, uint32_t& h, std::string& error) {
  // Only the first 'x' splits; a second one lands in the height part and fails its digit check.
  const size_t x = text.find('x');
  auto side = [&](const std::string& part, uint32_t& value) {
    // At most five digits keeps strtoul far from overflow (99999 at most) before the range check;
    // a sign, a space or an empty side is refused, so "-640x360" fails here.
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value = static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10));
    return value >= 1 && value <= kMaxSide;
  };
  if (x == std::string::npos || !side(text.substr(0, x), w) || !side(text.substr(x + 1), h)) {
    error = "size \"" + text + "\" is not WIDTHxHEIGHT with sides from 1 to 16384";
    return false;
  }
  // Checked after both sides have read, so "322x240" reports the width rule rather than the form.
  if (w % 4 != 0) {
    error = "width " + std::to_string(w) + " is not a multiple of 4";
    return false;
  }
  return true;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  std::vector<std::string> words;
  bool out_size = false;
  // Options and words may interleave: "brightness:-0.25 --size 8x2 a b" reads the same as with
  // --size first.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Advances `i` past the value it returns, so the loop's next step skips it; at the end of
    // `args` it sets `error` and gives null.
    auto value = [&]() -> const std::string* {
      if (i + 1 < args.size()) return &args[++i];
      error = arg + " needs a value";
      return nullptr;
    };
    // Help returns at once, before every later check, even the one that requires --size.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    } else if (arg == "--size") {
      const std::string* v = value();
      if (!v || !parse_size(*v, options.in_w, options.in_h, error)) return std::nullopt;
    } else if (arg == "--out-size") {
      const std::string* v = value();
      if (!v || !parse_size(*v, options.out_w, options.out_h, error)) return std::nullopt;
      out_size = true;
    } else if (arg == "--frames") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      // Eighteen digits stay below 2^64, so strtoull cannot overflow; "-1" fails the digit check.
      if (v->empty() || v->size() > 18 || v->find_first_not_of("0123456789") != std::string::npos) {
        error = "--frames takes a whole number, not \"" + *v + "\"";
        return std::nullopt;
      }
      options.frames = std::strtoull(v->c_str(), nullptr, 10);
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      error = "unknown option " + arg;
      return std::nullopt;
    } else {
      words.push_back(arg);
    }
  }
  // in_w is still 0 only when --size never parsed, since parse_size refuses a zero side.
  if (options.in_w == 0) {
    error = "--size WIDTHxHEIGHT is needed: raw frames do not say their size";
    return std::nullopt;
  }
  if (!out_size) {
    options.out_w = options.in_w;
    options.out_h = options.in_h;
  }
  // At least one effect plus the two files.
  if (words.size() < 3) {
    error = "an effect, an input file and an output file are needed";
    return std::nullopt;
  }
  // The output is taken first because the words are popped from the back.
  options.output = words.back();
  words.pop_back();
  options.input = words.back();
  words.pop_back();
  for (const std::string& word : words) {
    std::optional<filter_description> record = parse_effect(word, error);
    if (!record) return std::nullopt;
    // A type of 17 or more is only allowed as the first effect of the chain.
    if (record->type >= 17 && !options.chain.empty()) {
      error = "\"" + word + "\" is a view of the whole frame and can only come first";
      return std::nullopt;
    }
    options.chain.push_back(*record);
  }
  return options;
}

std::string usage() {
  std::string text =
      "usage: gpufxrun --size WxH [--out-size WxH] [--frames N] EFFECT[:P0,P1,P2,P3]... IN OUT\n"
      "Runs raw frames (B, G, R bytes, rows of W x 3 bytes; \"-\" for standard input or output)\n"
      "through a chain of GPU effects. The first effect scales the picture to --out-size.\n"
      "Effects, by name or number, with their parameters:\n";
  for (const EffectName& effect : effect_names()) {
    std::string line = "  " + std::to_string(effect.type) + " " + effect.name;
    // `parameters` is a C string; an empty one leaves the line at number and name.
    if (*effect.parameters)
      line += std::string(24 - std::min<size_t>(line.size(), 23), ' ') + effect.parameters;
    text += line + "\n";
  }
  return text;
}

}  // namespace gpufxrun
