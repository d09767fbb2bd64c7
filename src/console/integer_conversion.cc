/*
 * Turns a token into 32 bits in stages: convert_integer takes off one sign, read_magnitude reads
 * decimal digits, and if those stop at "#" they become the radix for the digits after it. Values
 * grow in 64 bits and are checked against a limit at each digit. A failure travels back as an
 * error number with its detail, and nothing is raised here.
 */
#include "console/integer_conversion.h"

#include "console/error_report.h"

namespace talkbell::console {

namespace {
// Matched as text because its magnitude, 2147483648, is over signed_limit; "-02147483648" does not
// match and is refused.
constexpr std::string_view most_negative_text = "-2147483648";
constexpr int32_t most_negative = INT32_MIN;
constexpr uint64_t signed_limit = 2147483647;
constexpr uint64_t unsigned_limit = 4294967295;
constexpr int default_radix = 16;
constexpr int lowest_radix = 2;
constexpr int highest_radix = 36;
constexpr char end_of_file_byte = 0x1A;

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return highest_radix;  // no digit in any radix
}

// On a failure, `value` holds the detail for the report.
struct Digits {
  uint64_t value;
  int error_number;
};

// Decimal digits up to the end, an end-of-file byte or a radix mark.
Digits read_decimal(std::string_view& text) {
  uint64_t value = 0;
  while (!text.empty() && text.front() != end_of_file_byte && text.front() != '#') {
    char c = text.front();
    if (c < '0' || c > '9') return {static_cast<unsigned char>(c), error::not_an_integer};
    // 12345678901 stops here, as 1234567890 is over 214748364; 2147483648 passes here and fails
    // the check after the addition.
    if (value > signed_limit / 10) return {0, error::value_too_large};
    value = value * 10 + (c - '0');
    if (value > signed_limit) return {0, error::value_too_large};
    // Shortens the caller's view too, so read_magnitude finds the byte that stopped the scan at
    // its front.
    text.remove_prefix(1);
  }
  return {value, 0};
}

// The digits after "#": radix 10 keeps the signed limit, any other radix
// reads an unsigned 32-bit pattern.
Digits read_radix_digits(std::string_view text, int radix) {
  uint64_t limit = radix == 10 ? signed_limit : unsigned_limit;
  uint64_t value = 0;
  for (char c : text) {
    if (c == '#') return {0, error::second_radix_mark};
    int digit = digit_value(c);
    if (digit >= radix) return {static_cast<unsigned char>(c), error::not_an_integer};
    if (value > limit / radix) return {0, error::value_too_large};
    value = value * radix + digit;
    if (value > limit) return {0, error::value_too_large};
  }
  return {value, 0};
}

Digits read_magnitude(std::string_view text) {
  Digits decimal = read_decimal(text);
  if (decimal.error_number != 0 || text.empty() || text.front() != '#') return decimal;
  // A zero or absent radix means 16: "#10" is 16 and "0#ff" is 255.
  int radix = decimal.value == 0 ? default_radix : static_cast<int>(decimal.value);
  if (radix < lowest_radix || radix > highest_radix) return {decimal.value, error::bad_radix};
  return read_radix_digits(text.substr(1), radix);
}
}  // namespace

Conversion convert_integer(std::string_view token) {
  if (token == most_negative_text) return {most_negative, 0, 0};
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  Digits magnitude = read_magnitude(token);
  if (magnitude.error_number != 0) return {0, magnitude.error_number, static_cast<int32_t>(magnitude.value)};
  auto bits = static_cast<uint32_t>(magnitude.value);
  // Unsigned negation wraps, so -16#F becomes 0xFFFFFFF1, which is -15, and no signed overflow can
  // occur.
  if (negative) bits = 0u - bits;
  return {static_cast<int32_t>(bits), 0, 0};
}

}  // namespace talkbell::console
