// The cards a process describes in its environment: "NAME=MODE[,rgb][,nosignal]" entries
// separated by ';'. Each card streams the driver's test picture and 48 kHz stereo in real time.
#include <algorithm>
#include <cctype>
#include <string>

#include <win32/unicode.h>

#include "decklink/simulated_cards.h"

namespace decklink::sim {
namespace {

// Strips only spaces and tabs. All-blank text gives an empty string.
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Compares ASCII letters without regard to case. A non-ASCII character in b never matches, and
// different lengths never match.
bool SameWord(std::string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char16_t y) {
           return y < 0x80 && std::tolower(uint8_t(x)) == std::tolower(int(y));
         });
}

// Builds the list shown in the unknown-mode message, in StandardModes order.
std::string ModeNames() {
  std::string names;
  for (const DisplayModeInfo& mode : StandardModes()) {
    if (!names.empty()) names += ", ";
    names += win32::to_utf8(mode.name);
  }
  return names;
}

// The first '=' splits name from modes. The first comma-separated word must be a mode; the others
// must be rgb or nosignal. An empty word, as in "A=PAL,", is an unknown option. On failure, card
// may be partly filled.
bool ParseEntry(std::string_view entry, CardConfig& card, std::string& error) {
  const auto equals = entry.find('=');
  if (equals == std::string_view::npos) {
    error = "\"" + std::string(entry) + "\" is not NAME=MODE";
    return false;
  }
  const std::string name = Trim(entry.substr(0, equals));
  if (name.empty()) {
    error = "\"" + std::string(entry) + "\" has no card name";
    return false;
  }
  card.name = win32::to_utf16(name);
  std::string_view rest = entry.substr(equals + 1);
  bool first = true;
  const DisplayModeInfo* mode = nullptr;
  bool signal = true;
  while (true) {
    const auto comma = rest.find(',');
    const std::string word = Trim(rest.substr(0, comma));
    if (first) {
      for (const DisplayModeInfo& m : StandardModes()) {
        if (SameWord(word, m.name)) mode = &m;
      }
      if (!mode) {
        error = "card \"" + name + "\": unknown mode \"" + word + "\" (modes: " + ModeNames() + ")";
        return false;
      }
      first = false;
    } else if (SameWord(word, u"rgb")) {
      card.colour = ColourSpace::RGB444;
    } else if (SameWord(word, u"nosignal")) {
      signal = false;
    } else {
      error = "card \"" + name + "\": unknown option \"" + word + "\" (options: rgb, nosignal)";
      return false;
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // nosignal still keeps the mode's frame rate for the callback interval.
  card.signal = signal ? mode->mode : bmdModeUnknown;
  // Real time: one callback per frame of the card's mode.
  card.callback_interval = std::chrono::microseconds(mode->frame_duration * 1000000 / mode->time_scale);
  return true;
}

}  // namespace

// cards is cleared first, so it is left empty on any error. Empty entries, as in "A=PAL;;", are
// skipped, and empty text gives no cards and success.
bool ParseCardList(std::string_view text, std::vector<CardConfig>& cards, std::string& error) {
  cards.clear();
  std::vector<CardConfig> parsed;
  while (!text.empty()) {
    const auto semicolon = text.find(';');
    const std::string entry = Trim(text.substr(0, semicolon));
    if (!entry.empty()) {
      CardConfig card;
      if (!ParseEntry(entry, card, error)) return false;
      parsed.push_back(std::move(card));
    }
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  cards = std::move(parsed);
  return true;
}

}  // namespace decklink::sim
