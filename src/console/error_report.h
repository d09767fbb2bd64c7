// Run-time error reports: a console statement that cannot complete writes
// its report to standard error and the process exits with status 1.
#pragma once

#include <string_view>

namespace talkbell::console {

enum class StatementKind { read, write };

// Error numbers of the conditions that console statements raise.
namespace error {
constexpr int value_too_large = 6100;
constexpr int not_an_integer = 6101;
constexpr int second_radix_mark = 6302;
constexpr int bad_radix = 6303;
constexpr int line_too_long = 6407;
constexpr int write_refused = 6421;
constexpr int disk_full = 6422;
constexpr int read_failed = 6500;
constexpr int end_of_input = 6501;
constexpr int zero_repeat_count = 6502;
constexpr int second_repeat_count = 6503;
constexpr int quoted_value = 6504;
}  // namespace error

constexpr int report_capacity = 320;

// Lays out the report in `out` and returns its length in bytes.
int format_report(char (&out)[report_capacity], int error_number, StatementKind kind,
                  std::string_view unit_name, std::string_view message);

// Writes the report for the condition and ends the process with a normal
// exit with status 1.
[[noreturn]] void raise_condition(int error_number, StatementKind kind, std::string_view message);

}  // namespace talkbell::console
