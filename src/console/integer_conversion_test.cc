#include "console/integer_conversion.h"

#include <gtest/gtest.h>

#include "console/error_report.h"

namespace talkbell::console {
namespace {

struct Case {
  std::string_view token;
  int32_t value;
  int error_number;
};

TEST(IntegerConversion, AcceptedForms) {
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

TEST(IntegerConversion, Failures) {
  const Case cases[] = {
      {"10.5", 0, error::not_an_integer},
      {"1e3", 0, error::not_an_integer},
      {"ten", 0, error::not_an_integer},
      {"10-5", 0, error::not_an_integer},
      {"0x10", 0, error::not_an_integer},
      {"+-5", 0, error::not_an_integer},
      {"2#102", 0, error::not_an_integer},
      {"16#1\x1A", 0, error::not_an_integer},
      {std::string_view("1\0"
                        "2",
                        3),
       0, error::not_an_integer},
      {"2147483648", 0, error::value_too_large},
      {"-2147483649", 0, error::value_too_large},
      {"-02147483648", 0, error::value_too_large},
      {"+2147483648", 0, error::value_too_large},
      {"12345678901", 0, error::value_too_large},
      {"10#2147483648", 0, error::value_too_large},
      {"16#100000000", 0, error::value_too_large},
      {"2#100000000000000000000000000000000", 0, error::value_too_large},
      {"1#5", 0, error::bad_radix},
      {"37#5", 0, error::bad_radix},
      {"16#1#2", 0, error::second_radix_mark},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_integer(c.token).error_number, c.error_number) << c.token;
}

}  // namespace
}  // namespace talkbell::console
