#include "effect_chain.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace gpufxrun {

const std::vector<EffectName>& effect_names() {
  static const std::vector<EffectName> names = {
      {0, "sharpen", ""},
      {1, "saturation", "AMOUNT (1 keeps the colours)"},
      {2, "pixelate", "unused, CELLS across and down, ROW SHIFT in half cells"},
      {3, "old-movie", ""},
      {4, "night-vision", ""},
      {5, "monochrome", "tint RED, GREEN, BLUE"},
      {6, "invert", ""},
      {7, "greyscale", ""},
      {8, "emboss", "OFFSET (a fraction of the frame), STRENGTH"},
      {9, "directional-blur", "LENGTH (a fraction of the frame), ANGLE in degrees"},
      {10, "denoise", ""},
      {11, "deinterlace-blend", ""},
      {12, "darkness", "AMOUNT (0 to 1)"},
      {13, "contrast", "FACTOR (1 keeps the picture)"},
      {14, "contour", ""},
      {15, "brightness", "AMOUNT (0 to 1)"},
      {16, "blur", "RADIUS (a fraction of the frame)"},
      {17, "equirectangular", "YAW, PITCH, ROLL in degrees, FIELD OF VIEW (20 to 150 degrees); first only"},
      {18, "cubemap", "YAW, PITCH, ROLL in degrees, FIELD OF VIEW (20 to 150 degrees); first only"},
  };
  return names;
}

namespace {

std::optional<unsigned> type_of(const std::string& name) {
  for (const EffectName& effect : effect_names())
    if (name == effect.name || name == std::to_string(effect.type)) return effect.type;
  return std::nullopt;
}

// A finite number taking the whole of `text`.
std::optional<float> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<filter_description> parse_effect(const std::string& word, std::string& error) {
  const size_t colon = word.find(':');
  const std::string name = word.substr(0, colon);
  const std::optional<unsigned> type = type_of(name);
  if (!type) {
    error = "no effect is called \"" + name + "\" (gpufxrun --help lists them)";
    return std::nullopt;
  }
  filter_description record{*type, 0, 0, 0, 0};
  if (colon == std::string::npos) return record;
  float* const slots[] = {&record.p0, &record.p1, &record.p2, &record.p3};
  size_t start = colon + 1, count = 0;
  while (true) {
    const size_t comma = word.find(',', start);
    const std::string text =
        word.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (count == 4) {
      error = "\"" + word + "\" gives more than four parameters";
      return std::nullopt;
    }
    const std::optional<float> value = number(text);
    if (!value) {
      error = "parameter \"" + text + "\" of \"" + word + "\" is not a number";
      return std::nullopt;
    }
    *slots[count++] = *value;
    if (comma == std::string::npos) return record;
    start = comma + 1;
  }
}

}  // namespace gpufxrun
