/*
 * Builds a report piece by piece in a fixed stack buffer, sends it in one write and exits without
 * looking at the write's result, so a lost report cannot hold up the exit.
 */
#include "console/error_report.h"

#include <algorithm>
#include <cstdio>

#include "console/record_state.h"
#include "system/lifecycle.h"
#include "system/platform.h"

namespace talkbell::console {

namespace {
constexpr int failure_exit_status = 1;

struct Report {
  char (&bytes)[report_capacity];
  int length = 0;

  void append(std::string_view text) {
    // Cuts what does not fit: with 10 bytes left, a 25-byte piece adds its first 10, and length
    // stays within report_capacity.
    auto n = std::min<size_t>(text.size(), report_capacity - length);
    std::copy_n(text.data(), n, bytes + length);
    length += static_cast<int>(n);
  }
};
}  // namespace

int format_report(char (&out)[report_capacity], int error_number, StatementKind kind,
                  std::string_view unit_name, std::string_view message) {
  Report report{out};
  char number[8];
  std::snprintf(number, sizeof number, "F%04d", error_number);
  report.append("\r\nrun-time error ");
  report.append(number);
  report.append(kind == StatementKind::read ? ": READ(" : ": WRITE(");
  report.append(unit_name);
  report.append(message.empty() ? ")\r\n" : ")\r\n- ");
  report.append(message);
  report.append("\r\n");
  return report.length;
}

void raise_condition(int error_number, StatementKind kind, std::string_view message) {
  char report[report_capacity];
  const RecordState& state = kind == StatementKind::read ? input_state() : output_state();
  int length = format_report(report, error_number, kind, state.device_name, message);
  // Must come before normal_exit, which does not return; length marks the end, as the report has
  // no closing zero byte.
  platform::write_bytes(platform::standard_error, report, length);
  normal_exit(failure_exit_status);
}

}  // namespace talkbell::console
