// The effect chain of the command line: each word NAME[:P0[,P1[,P2[,P3]]]] one record of the
// library's C interface, the effect named or given by its type number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gpufx/directx_filters.h"

namespace gpufxrun {

struct EffectName {
  unsigned type;
  const char* name;
  const char* parameters;  // what p0..p3 mean, for the help text ("" for none)
};

// Every effect and projection the library runs, in type order.
const std::vector<EffectName>& effect_names();

// The record of one word; nothing with `error` set when the word names no effect or its
// parameters are not numbers (at most four of them).
std::optional<filter_description> parse_effect(const std::string& word, std::string& error);

}  // namespace gpufxrun
