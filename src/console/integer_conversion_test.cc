/*
 * Runs two tables through convert_integer: tokens that must convert, with their values, and tokens
 * that must fail, with their error numbers. Together they sit on both sides of the 32-bit limits
 * and of the radix limits 2 and 36.
 */
#include "console/integer_conversion.h"

#include <gtest/gtest.h>

#include "console/error_report.h"

namespace talkbell::console {
namespace {

struct Case {
  std::string_view token;
  // Compared for accepted tokens only; the failure rows hold 0 here.
  int32_t value;
  int error_number;
};

TEST(IntegerConversion, AcceptedForms) {
  // "36#zZ" shows that letter case does not matter: both digits are 35, giving 1295. "16#FFFFFFFF"
  // is read as a bit pattern and so comes out as -1.
  const Case cases[] = {
      {"", 0, 0},
      {"0", 0, 0},
      {"-0", 0, 0},
      {"+10", 10, 0},
      {"007", 7, 0},
      {"+", 0, 0},
      {"-", 0, 0},
      {"2147483647", 2147483647, 0},
      {"-2147483647", -2147483647, 0},
      {"-2147483648", INT32_MIN, 0},
      {"12\x1A"
       "5",
       12, 0},  // an end-of-file byte ends a decimal number
      {"16#1F", 31, 0},
      {"#10", 16, 0},
      {"0#ff", 255, 0},
      {"2#101", 5, 0},
      {"36#zZ", 35 * 36 + 35, 0},
      {"16#FFFFFFFF", -1, 0},
      {"-16#F", -15, 0},
      {"16#", 0, 0},
      {"10#2147483647", 2147483647, 0},
      {"16#80000000", INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    Conversion got = convert_integer(c.token);
    EXPECT_EQ(got.error_number, 0) << c.token;
    EXPECT_EQ(got.value, c.value) << c.token;
  }
}

// The error numbers are written out, not taken from the header under test.
TEST(IntegerConversion, Failures) {
  // The token with a zero byte is given its length, or the view would end at that byte. 0x1A ends
  // plain decimal digits but is an error after "#".
  const Case cases[] = {
      {"10.5", 0, 6101},
      {"1e3", 0, 6101},
      {"ten", 0, 6101},
      {"10-5", 0, 6101},
      {"0x10", 0, 6101},
      {"+-5", 0, 6101},
      {"2#102", 0, 6101},
      {"16#1\x1A", 0, 6101},
      {std::string_view("1\0"
                        "2",
                        3),
       0, 6101},
      {"2147483648", 0, 6100},
      {"-2147483649", 0, 6100},
      {"-02147483648", 0, 6100},
      {"+2147483648", 0, 6100},
      {"12345678901", 0, 6100},
      {"10#2147483648", 0, 6100},
      {"16#100000000", 0, 6100},
      {"2#100000000000000000000000000000000", 0, 6100},
      {"1#5", 0, 6303},
      {"37#5", 0, 6303},
      {"16#1#2", 0, 6302},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_integer(c.token).error_number, c.error_number) << c.token;
}

}  // namespace
}  // namespace talkbell::console
