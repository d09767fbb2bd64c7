/*
 * Checks the report text byte for byte, then the order of writes and the exit status of a failing
 * statement, on a fake platform that is reset first and hands the status back to the test.
 */
#include "console/error_report.h"

#include <gtest/gtest.h>

#include <string>

#include "console/record_output.h"
#include "system/fake_platform.h"
#include "system/lifecycle.h"

namespace talkbell::console {
namespace {

std::string report(int error_number, StatementKind kind, std::string_view message) {
  char bytes[report_capacity];
  return std::string(bytes, format_report(bytes, error_number, kind, "CON", message));
}

TEST(ErrorReport, Layout) {
  EXPECT_EQ(report(6501, StatementKind::read, "end of input"),
            "\r\nrun-time error F6501: READ(CON)\r\n- end of input\r\n");
  EXPECT_EQ(report(6422, StatementKind::write, "disk full"),
            "\r\nrun-time error F6422: WRITE(CON)\r\n- disk full\r\n");
  // With no message the second line stays blank, but its line end is still written.
  EXPECT_EQ(report(6500, StatementKind::read, ""), "\r\nrun-time error F6500: READ(CON)\r\n\r\n");
}

TEST(ErrorReport, ReportComesFirstThenThePendingLineEndAndStatus1) {
  fake::World& w = fake::reset_world();
  fake::use_console(w);
  console_startup();
  write_text_record("Ex. 10,12,15", 12);
  EXPECT_EQ(fake::run_until_exit([] { raise_condition(6501, StatementKind::read, "end of input"); }), 1);
  // The three writes are the text record, the report, and the line end that the record left
  // pending, which goes out during the exit.
  ASSERT_EQ(w.writes.size(), 3u);
  EXPECT_EQ(w.writes[1].descriptor, platform::standard_error);
  EXPECT_EQ(w.writes[2].descriptor, platform::standard_output);
  EXPECT_EQ(w.writes[2].bytes, "\r\n");
}

TEST(ErrorReport, LostReportStillExitsWithStatus1) {
  fake::World& w = fake::reset_world();
  console_startup();
  w.write_result = [](int) { return platform::WriteResult::failed; };
  EXPECT_EQ(fake::run_until_exit([] { raise_condition(6501, StatementKind::read, "end of input"); }), 1);
}

}  // namespace
}  // namespace talkbell::console
