// Conversion of one input value to a signed 32-bit integer: an optional
// sign, then decimal digits or a radix form such as 16#1F.
#pragma once

#include <cstdint>
#include <string_view>

namespace talkbell::console {

struct Conversion {
  int32_t value;
  int error_number;  // 0 when the value converted
  // For a report: the byte that cannot belong to an integer, or the radix
  // out of range.
  int32_t detail;
};

// Converts the token; an empty token, or a sign alone, is 0.
Conversion convert_integer(std::string_view token);

}  // namespace talkbell::console
