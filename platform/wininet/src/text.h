// Wide-string and ASCII helpers the HTTP code shares.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace wininet {

// A null pointer reads as the empty string.
std::u16string FromWide(LPCWSTR text);
std::u16string FromWide(LPCWSTR text, size_t length);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);
std::string_view Trim(std::string_view text);
std::string Base64(std::string_view bytes);

}  // namespace wininet
