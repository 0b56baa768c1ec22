/*
 * Applies name=value settings to a filter through the custom interfaces it answers. Each row of a
 * static table pairs a setting name with an interface ID, a description of the value's form, and a
 * reader that turns the value text into a list of setter calls. apply_setting queries the filter
 * for each row's interface and skips rows it lacks. For the matching name it reads the value and
 * makes the calls in order, stopping at the first failure, and returns an empty string on success
 * or else a one-line message. settings_help lists every row.
 */
#include "filter_settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

// The custom interfaces as their filters publish them for applications; graphrun reaches the
// filters only through COM.
#include "filters/chanroute/src/kq_audio_channel_mapper.h"
#include "filters/deskgrab/src/kq_screen_capture.h"
#include "filters/paintview/src/video_renderer.h"
#include "graph_runner.h"

namespace graphrun {
namespace {

using chanroute::IID_IKQAudioChannelMapper;
using chanroute::IKQAudioChannelMapper;
using deskgrab::IID_IKQScreenCapture;
using deskgrab::IKQScreenCapture;
using paintview::IID_IVideoRenderer;
using paintview::IVideoRenderer;

// ---- values

bool read_int(const std::string& text, int* out) {
  // strtol would read an empty string as 0 with `end` at the terminator, so it is refused first.
  if (text.empty()) return false;
  char* end = nullptr;
  // Cleared so that ERANGE can only come from this strtol.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Anything after the number, as in "1.5" or "3 ", is refused; the ±1,000,000 bound keeps the
  // long within int.
  if (*end != '\0' || errno == ERANGE || v < -1'000'000 || v > 1'000'000) return false;
  *out = static_cast<int>(v);
  return true;
}

bool read_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod also reads forms such as "1e3" and "inf"; isfinite then refuses infinities, NaN and
  // overflow to HUGE_VAL.
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "A:B[,A:B]...": the pairs in order, each part read by `second`.
template <class T>
bool read_pairs(const std::string& text, bool (*second)(const std::string&, T*),
                std::vector<std::pair<int, T>>* out) {
  // Splits at each comma, then each item at its first colon: "0:1,1:0" gives (0, 1) and (1, 0).
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t colon = item.find(':');
    std::pair<int, T> pair;
    // An empty item, as from a trailing comma, has no colon and fails the whole text.
    if (colon == std::string::npos || !read_int(item.substr(0, colon), &pair.first) ||
        !second(item.substr(colon + 1), &pair.second))
      return false;
    // Pairs read before a later failure stay in `out`; the readers in the table drop them when
    // false comes back.
    out->push_back(pair);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool read_float(const std::string& text, float* out) {
  double v = 0;
  // The 1e30 cap keeps the value inside float's range before the cast.
  if (!read_number(text, &v) || std::fabs(v) > 1e30) return false;
  *out = static_cast<float>(v);
  return true;
}

// ---- the table

// One setter call on the filter's interface, and how it reads in a refusal's message.
struct SetterCall {
  // Receives the pointer apply_setting got by querying for the row's iid.
  std::function<HRESULT(IUnknown* face)> call;
  std::string what;
};
using Calls = std::vector<SetterCall>;

struct SettingRow {
  const char* name;
  const IID* iid;
  const char* value;  // the value's form, for the help text and for a value that does not read
  // The calls a value stands for, in order; nothing for a value that does not read.
  std::optional<Calls> (*read)(const std::string& value);
};

template <class Face>
Face* as(IUnknown* face) {
  // The static_cast holds because `face` came from QueryInterface for this row's own IID and so
  // already points at Face.
  return static_cast<Face*>(face);
}

// Built once on first call and shared by settings_help and apply_setting; the row order is the
// order of the help lines and of the "its settings" list.
const std::vector<SettingRow>& settings_table() {
  static const std::vector<SettingRow> rows = {
      // Tarrowmede Audio Channel Mapper.
      {"channels", &IID_IKQAudioChannelMapper, "N: output channels, 1 to 16 (0: the input's count)",
       [](const std::string& value) -> std::optional<Calls> {
         int count = 0;
         if (!read_int(value, &count)) return std::nullopt;
         // Each lambda copies the parsed value, so the calls remain valid after the reader
         // returns.
         return Calls{
             {[=](IUnknown* f) { return as<IKQAudioChannelMapper>(f)->SetOutputChannelCount(count); },
              "SetOutputChannelCount(" + value + ")"}};
       }},
      {"route", &IID_IKQAudioChannelMapper,
       "DST:SRC[,DST:SRC]...: output channel DST takes input channel SRC",
       [](const std::string& value) -> std::optional<Calls> {
         std::vector<std::pair<int, int>> pairs;
         if (!read_pairs<int>(value, read_int, &pairs)) return std::nullopt;
         Calls calls;
         // One SetChannelRoute per pair, in the text's order; the setter takes the source channel
         // first and the destination second, the reverse of the text.
         for (const auto& [dst, src] : pairs)
           calls.push_back(
               {[=](IUnknown* f) { return as<IKQAudioChannelMapper>(f)->SetChannelRoute(src, dst); },
                "SetChannelRoute(" + std::to_string(src) + ", " + std::to_string(dst) + ")"});
         return calls;
       }},
      {"gain", &IID_IKQAudioChannelMapper, "DST:GAIN[,DST:GAIN]...: output channel DST is multiplied by GAIN",
       [](const std::string& value) -> std::optional<Calls> {
         std::vector<std::pair<int, float>> pairs;
         if (!read_pairs<float>(value, read_float, &pairs)) return std::nullopt;
         Calls calls;
         for (const auto& [dst, gain] : pairs)
           calls.push_back(
               {[=](IUnknown* f) { return as<IKQAudioChannelMapper>(f)->SetChannelGain(dst, gain); },
                "SetChannelGain(" + std::to_string(dst) + ", " + std::to_string(gain) + ")"});
         return calls;
       }},
      // Tarrowmede Direct2D Video Renderer.
      {"rotation", &IID_IVideoRenderer, "0, 90, 180 or 270: degrees clockwise",
       [](const std::string& value) -> std::optional<Calls> {
         int degrees = 0;
         // Only the four right angles read; 45 is a bad value.
         if (!read_int(value, &degrees) ||
             (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270))
           return std::nullopt;
         return Calls{{[=](IUnknown* f) { return as<IVideoRenderer>(f)->SetRotation(degrees); },
                       "SetRotation(" + value + ")"}};
       }},
      {"mirror", &IID_IVideoRenderer, "none, horizontal, vertical or both: the picture flipped",
       [](const std::string& value) -> std::optional<Calls> {
         if (value != "none" && value != "horizontal" && value != "vertical" && value != "both")
           return std::nullopt;
         // SetFlip takes the vertical flag first: "horizontal" gives SetFlip(0, 1).
         const int vertical = value == "vertical" || value == "both";
         const int horizontal = value == "horizontal" || value == "both";
         return Calls{{[=](IUnknown* f) { return as<IVideoRenderer>(f)->SetFlip(vertical, horizontal); },
                       "SetFlip(" + std::to_string(vertical) + ", " + std::to_string(horizontal) + ")"}};
       }},
      // Screen Capture DD.
      {"display", &IID_IKQScreenCapture, "N: 1 the primary display, 2 the first other one, 3 all of them",
       [](const std::string& value) -> std::optional<Calls> {
         int index = 0;
         // Unlike rotation, the value is not range-checked here; a refusal comes back as the
         // setter's HRESULT.
         if (!read_int(value, &index)) return std::nullopt;
         return Calls{{[=](IUnknown* f) { return as<IKQScreenCapture>(f)->SetDisplayIndex(index); },
                       "SetDisplayIndex(" + value + ")"}};
       }},
      {"fps", &IID_IKQScreenCapture, "F: frames a second, 0.4 to 30",
       [](const std::string& value) -> std::optional<Calls> {
         double fps = 0;
         // The 0.4 to 30 range in the description is not checked here; the double goes to
         // SetFrameRate unchanged.
         if (!read_number(value, &fps)) return std::nullopt;
         return Calls{{[=](IUnknown* f) { return as<IKQScreenCapture>(f)->SetFrameRate(fps); },
                       "SetFrameRate(" + value + ")"}};
       }},
  };
  return rows;
}

}  // namespace

std::string settings_help() {
  std::string text;
  for (const SettingRow& row : settings_table()) {
    std::string line = "  " + std::string(row.name) + "=";
    // Pads to 14 columns, or to one space past a longer prefix: "  fps=" (6 characters) and "
    // channels=" (11) both become 14.
    line.resize(std::max<size_t>(line.size() + 1, 14), ' ');
    text += line + row.value + "\n";
  }
  return text;
}

std::string apply_setting(IBaseFilter* filter, const std::string& who, const std::string& name,
                          const std::string& value) {
  std::string known;  // the settings this filter answers, for a name that is not one of them
  for (const SettingRow& row : settings_table()) {
    com::ComPtr<IUnknown> face;
    // Rows whose interface the filter lacks are neither matched nor listed, so another filter's
    // setting reads as unknown here.
    if (FAILED(filter->QueryInterface(*row.iid, reinterpret_cast<void**>(face.GetAddressOf()))) || !face)
      continue;
    // Several rows share one interface, so the scan goes on past a non-matching name and gathers
    // them all for the message.
    if (row.name != name) {
      known += (known.empty() ? "" : ", ") + std::string(row.name);
      continue;
    }
    // A value that does not read is reported with the row's description of its form.
    const std::optional<Calls> calls = row.read(value);
    if (!calls) return "bad value \"" + value + "\" for " + who + " setting " + name + " (" + row.value + ")";
    // The calls run in order and stop at the first failure; the calls before it have already been
    // made.
    for (const SetterCall& c : *calls) {
      const HRESULT hr = c.call(face.Get());
      if (FAILED(hr))
        return who + " refused " + name + "=" + value + ": " + c.what + " failed with " + describe(hr);
    }
    // An empty string means every call succeeded.
    return {};
  }
  return who + " has no setting \"" + name + "\"" +
         (known.empty() ? "; it has no settings graphrun can set" : "; its settings: " + known);
}

}  // namespace graphrun
