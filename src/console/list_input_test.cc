/*
 * Drives read_list on a fake platform that serves scripted input and records what is written. The
 * helpers reset the world, choose a console or redirected input, run console_startup and then
 * read, in that order, and return the status, items, read count and output together. The two big
 * tables run in both modes, because a console drops its whole held line at a record end while a
 * file is skipped up to its next line feed. The later tests cover buffer and token limits, lines
 * left for the next read, and input that ends or fails.
 */
#include "console/list_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/error_report.h"
#include "console/record_output.h"
#include "system/fake_platform.h"
#include "system/lifecycle.h"

namespace talkbell::console {
namespace {

// Each line is typed and ended with Enter: a console delivers it with
// "\r\n" in one read, a file holds it ended by "\n".
struct Read {
  int status;  // -1 when the read returned
  int32_t items[3];
  // Reads of standard input, which show whether the line after the values was touched.
  int reads;
  std::string output;
  std::string error;
};

// Reads the bell times from input that arrives in the given chunks, one
// chunk per read of standard input.
Read read_bell_times_from(const std::vector<std::string>& chunks, bool console) {
  fake::World& w = fake::reset_world();
  if (console) fake::use_console(w);
  w.input_chunks.assign(chunks.begin(), chunks.end());
  console_startup();
  // Starts the items at 0, so an item that a null value or a slash passes over shows as 0 in the
  // expected values.
  Read r{};
  // The items live outside the lambda, so what was assigned before a failure can still be checked
  // after the exit is caught.
  r.status = fake::run_until_exit([&] { read_list({&r.items[0], &r.items[1], &r.items[2]}); });
  r.reads = w.reads;
  r.output = w.output();
  r.error = w.error();
  return r;
}

Read read_bell_times(const std::vector<std::string>& lines, bool console) {
  std::vector<std::string> chunks;
  std::string file;
  for (const std::string& line : lines) {
    if (console)
      chunks.push_back(line + "\r\n");
    else
      file += line + "\n";
  }
  // All lines of a file go into one chunk, so a single read can hold several records.
  if (!console) chunks.push_back(file);
  return read_bell_times_from(chunks, console);
}

struct BellTimesCase {
  std::vector<std::string> lines;
  int32_t expected[3];
};

// In {"10", ",12,15"} the record end leaves a blank as the separator and the comma joins it, so 12
// is the second value; in {"10,", ",15"} a comma came first, so the next one ends a null value.
// "-1*7" wraps to a huge unsigned count and serves all three items. "1*3*4" is accepted because a
// count of 1 leaves no repeats outstanding when the second "*" comes; 3 then applies to 4. "10,2*"
// ends on a null value, so one more line is dropped.
const BellTimesCase bell_times_table[] = {
    {{"10,12,15"}, {10, 12, 15}},
    {{"10 12 15"}, {10, 12, 15}},
    {{"10\t12\t15"}, {10, 12, 15}},
    {{"  10 ,  12 ,15"}, {10, 12, 15}},
    {{"10", "12", "15"}, {10, 12, 15}},
    {{"", "10,12,15"}, {10, 12, 15}},
    {{"10,12,", "15"}, {10, 12, 15}},
    {{"10", ",12,15"}, {10, 12, 15}},
    {{"10,", ",15"}, {10, 0, 15}},
    {{"10,,15"}, {10, 0, 15}},
    {{",12,15"}, {0, 12, 15}},
    {{"10,12,,"}, {10, 12, 0}},
    {{"10/"}, {10, 0, 0}},
    {{"/"}, {0, 0, 0}},
    {{"10,12,15,20"}, {10, 12, 15}},
    {{"3*10"}, {10, 10, 10}},
    {{"2*5,9"}, {5, 5, 9}},
    {{"2*,15"}, {0, 0, 15}},
    {{"2*5/"}, {5, 5, 0}},
    {{"-1*7"}, {7, 7, 7}},
    {{"+10,-5,007"}, {10, -5, 7}},
    {{"+,-,5"}, {0, 0, 5}},
    {{"16#1F,#10,2#101"}, {31, 16, 5}},
    {{"2147483647,-2147483648,-0"}, {2147483647, INT32_MIN, 0}},
    {{"12\x1A"
      "5,1,2"},
     {12, 1, 2}},
    {{"10,2*", "ignored"}, {10, 0, 0}},
    {{"'',(),5"}, {0, 0, 5}},
    {{"10 , , 15"}, {10, 0, 15}},
    {{"1*3*4,5,6"}, {4, 4, 4}},
};

TEST(ListInput, BellTimesTableOnConsoleAndRedirected) {
  for (bool console : {true, false}) {
    for (const BellTimesCase& c : bell_times_table) {
      SCOPED_TRACE(::testing::Message() << (console ? "console: " : "redirected: ") << c.lines[0]);
      Read r = read_bell_times(c.lines, console);
      // A read that fails unexpectedly prints its report here.
      EXPECT_EQ(r.status, -1) << r.error;
      EXPECT_EQ(r.items[0], c.expected[0]);
      EXPECT_EQ(r.items[1], c.expected[1]);
      EXPECT_EQ(r.items[2], c.expected[2]);
    }
  }
}

// Each row's whole report, both lines, as the operator reads it; the
// numbers are written out, not taken from the header under test.
struct FailureCase {
  std::string line;
  // Runs from the error number up to the last line end; the test adds the fixed opening and that
  // line end.
  std::string report;
};

// In "3 *5" the blank ends 3 as the first item, so "*" meets an empty token, which converts to 0.
// "2*3*4" fails where "1*3*4" passes, since one repeat is still outstanding at the second "*". The
// comma in "(1,2)" is stored as part of the value. "10,12,15" with Ctrl+Z fails before any item is
// assigned, because the mark is looked for when the buffer is filled.
const FailureCase failure_table[] = {
    {"10.5", "F6101: READ(CON)\r\n- \".\" cannot be part of a whole number: 10.5"},
    {"1e3", "F6101: READ(CON)\r\n- \"e\" cannot be part of a whole number: 1e3"},
    {"ten", "F6101: READ(CON)\r\n- \"t\" cannot be part of a whole number: ten"},
    {"10-5", "F6101: READ(CON)\r\n- \"-\" cannot be part of a whole number: 10-5"},
    {"0x10", "F6101: READ(CON)\r\n- \"x\" cannot be part of a whole number: 0x10"},
    {"2#102", "F6101: READ(CON)\r\n- \"2\" cannot be part of a whole number: 2#102"},
    {"10=", "F6101: READ(CON)\r\n- \"=\" cannot be part of a whole number: 10="},
    {"1\x7f", "F6101: READ(CON)\r\n- \"\\x7F\" cannot be part of a whole number: 1\\x7F"},
    {"2147483648", "F6100: READ(CON)\r\n- number out of range: 2147483648"},
    {"-2147483649", "F6100: READ(CON)\r\n- number out of range: -2147483649"},
    {"-02147483648", "F6100: READ(CON)\r\n- number out of range: -02147483648"},
    {"12345678901", "F6100: READ(CON)\r\n- number out of range: 12345678901"},
    {"0*5", "F6502: READ(CON)\r\n- repeat count must be 1 or more: 0*"},
    {"*5", "F6502: READ(CON)\r\n- repeat count must be 1 or more: *"},
    {"3 *5", "F6502: READ(CON)\r\n- repeat count must be 1 or more: *"},
    {"2*3*4", "F6503: READ(CON)\r\n- only one repeat count per value"},
    {"'10'", "F6504: READ(CON)\r\n- a number is needed, not '10'"},
    {"(1,2)", "F6504: READ(CON)\r\n- a number is needed, not (1,2)"},
    {"\"5\"", "F6504: READ(CON)\r\n- a number is needed, not \"5\""},
    {"1#5", "F6303: READ(CON)\r\n- radix 1 is not from 2 to 36: 1#5"},
    {"37#5", "F6303: READ(CON)\r\n- radix 37 is not from 2 to 36: 37#5"},
    {"16#1#2", "F6302: READ(CON)\r\n- more than one # in 16#1#2"},
    {"10,12,15\x1A", "F6501: READ(CON)\r\n- end of input"},
    {"\x1A", "F6501: READ(CON)\r\n- end of input"},  // Ctrl+Z alone on the line
};

// Redirected, the line comes from a file with "\r\n" line ends, where a
// Ctrl+Z before the line end stands third from the end as on a console.
TEST(ListInput, FailureTableOnConsoleAndRedirected) {
  for (bool console : {true, false}) {
    for (const FailureCase& c : failure_table) {
      SCOPED_TRACE(::testing::Message() << (console ? "console: " : "redirected: ") << c.line);
      Read r = read_bell_times_from({c.line + "\r\n"}, console);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.error, "\r\nrun-time error " + c.report + "\r\n");
    }
  }
}

// Ctrl+Z alone on the line that would start a talk ends the input too.
TEST(ListInput, CtrlZAloneEndsTheWaitForEnter) {
  fake::World& w = fake::reset_world();
  fake::use_console(w);
  // The second line is there to be read, so the failure can only come from the Ctrl+Z and not from
  // input running out.
  w.input_chunks = {"\x1A\r\n", "\r\n"};
  console_startup();
  EXPECT_EQ(fake::run_until_exit([] { read_list({}); }), 1);
  EXPECT_EQ(w.error(), "\r\nrun-time error F6501: READ(CON)\r\n- end of input\r\n");
}

TEST(ListInput, ConsoleLineLimitIs130Characters) {
  std::string line_130(130, '1');
  // Puts three values in front and keeps the length at 130. The third ends at a comma, so the long
  // run of digits after it is dropped without being converted.
  line_130.replace(0, 6, "1,2,3,");
  Read fits = read_bell_times({line_130}, true);
  EXPECT_EQ(fits.status, -1);
  EXPECT_EQ(fits.items[2], 3);

  // Here the buffer fills without a line feed at its end, which is refused on a character device.
  Read too_long = read_bell_times({std::string(131, ' ')}, true);
  EXPECT_EQ(too_long.status, 1);
  EXPECT_NE(too_long.error.find("F6407"), std::string::npos);

  // A file or pipe has no line limit: a long line is read in pieces.
  Read file = read_bell_times({std::string(300, ' ') + "7,8,9"}, false);
  EXPECT_EQ(file.status, -1);
  EXPECT_EQ(file.items[0], 7);
  EXPECT_EQ(file.items[2], 9);
}

TEST(ListInput, ValueEndedByRecordEndLeavesTheNextLineUntouched) {
  // "10,12,15" and Enter: one read of the console, nothing more.
  Read r = read_bell_times({"10,12,15", "next"}, true);
  // The 15 was ended by the record end, which had already finished the line.
  EXPECT_EQ(r.reads, 1);
  // 10,2* ends on a null value, so the read drops one more whole line.
  Read extra = read_bell_times({"10,2*", "anything"}, true);
  EXPECT_EQ(extra.reads, 2);
  Read ended = read_bell_times({"10,2*"}, true);
  // The same extra line is wanted here but there is none, so the read fails even though all three
  // items were served.
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.error.find("F6501"), std::string::npos);
}

TEST(ListInput, FilesMayEndLinesWithLineFeedAloneOrNotAtAll) {
  Read lf = read_bell_times_from({"10\n12\n15\n"}, false);
  EXPECT_EQ(lf.status, -1);
  EXPECT_EQ(lf.items[2], 15);
  // The buffer gets a line feed of its own after a short read that lacks one, and that ends the
  // 15.
  Read unended = read_bell_times_from({"10,12,15"}, false);
  EXPECT_EQ(unended.status, -1);
  EXPECT_EQ(unended.items[2], 15);
  // The third item still needs a value when the input runs out.
  Read short_file = read_bell_times({"10,12"}, false);
  EXPECT_EQ(short_file.status, 1);
  EXPECT_NE(short_file.error.find("F6501"), std::string::npos);
}

TEST(ListInput, PipeDeliveringALineInPiecesEndsARecordAtEachPiece) {
  Read r = read_bell_times_from({"1", "0,12,15\n"}, false);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.items[0], 1);
  EXPECT_EQ(r.items[1], 0);  // the "0" that begins the second piece
  // The 15 left over is dropped with the rest of its record.
  EXPECT_EQ(r.items[2], 12);
}

TEST(ListInput, OverlongValueFromAFileIsRefusedWithoutOverrun) {
  // These 601 digits pass the 519 bytes that a token can hold, so the refusal comes while
  // scanning, before any conversion.
  Read r = read_bell_times({std::string(600, '0') + "5"}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.error.find("F6100"), std::string::npos);
  EXPECT_NE(r.error.find("...\r\n"), std::string::npos);
}

// A report shows the offending value whole up to 32 bytes, and the first 32
// with a mark past that.
TEST(ListInput, TheOffendingValueIsShownWholeAtTheLimitAndCutOneByteOver) {
  std::string at_limit = std::string(31, '0') + "x";
  Read whole = read_bell_times({at_limit}, true);
  EXPECT_EQ(whole.error, "\r\nrun-time error F6101: READ(CON)\r\n- \"x\" cannot be part of a whole number: " +
                             at_limit + "\r\n");
  // The "x" is byte 33 and falls outside the part shown, yet the report still names it, because
  // the failing byte is kept apart from the token.
  std::string over = std::string(32, '0') + "x";
  Read cut = read_bell_times({over}, true);
  EXPECT_EQ(cut.error, "\r\nrun-time error F6101: READ(CON)\r\n- \"x\" cannot be part of a whole number: " +
                           std::string(32, '0') + "...\r\n");
}

TEST(ListInput, OddBytesFromAFile) {
  struct Case {
    std::string file;
    int error_number;
    // Compared only in rows whose error_number is 0.
    int32_t first;
  } cases[] = {
      {std::string("1\0"
                   "2,3,4\n",
                   7),
       6101, 0},
      {"\xe9,2,3\n", 6101, 0},
      {"5\x1a"
       "99,6,7\n",
       0, 5},
      {std::string(100000, ' ') + "1,2,3\n", 0, 1},
      {std::string(100000, '\t') + "\n" + std::string(5000, '\n') + "8,9,10\n", 0, 8},
      {std::string(100000, ' '), 6501, 0},
  };
  // The long runs of blanks and tabs exceed the token's capacity but do no harm, as blanks before
  // a value are not stored. Blanks alone give no value and end in F6501.
  for (const Case& c : cases) {
    Read r = read_bell_times_from({c.file}, false);
    if (c.error_number == 0) {
      EXPECT_EQ(r.status, -1) << r.error;
      EXPECT_EQ(r.items[0], c.first);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.error.find("F" + std::to_string(c.error_number)), std::string::npos) << r.error;
    }
  }
}

TEST(ListInput, ItemsAssignedBeforeAFailureKeepTheirValues) {
  Read r = read_bell_times({"4,x"}, false);
  EXPECT_EQ(r.status, 1);
  // Each item is assigned before the next is scanned, so 4 is in place when "x" fails.
  EXPECT_EQ(r.items[0], 4);
}

TEST(ListInput, WaitForEnterTakesExactlyOneLine) {
  // With no items nothing is scanned, so "abc" raises no error; the line is read and dropped
  // whole.
  for (std::string line : {"abc", "10,12,15", ""}) {
    fake::World& w = fake::reset_world();
    fake::use_console(w);
    w.input_chunks = {line + "\r\n", "next\r\n"};
    console_startup();
    EXPECT_EQ(fake::run_until_exit([] { read_list({}); }), -1);
    EXPECT_EQ(w.reads, 1) << line;
  }
}

TEST(ListInput, ConsoleReadEndsThePendingLineFirst) {
  fake::World& w = fake::reset_world();
  fake::use_console(w);
  w.input_chunks = {"\r\n"};
  console_startup();
  write_text_record("Prompt", 6);
  fake::run_until_exit([] { read_list({}); });
  write_text_record("Next", 4);
  // The line end between the two texts is the one that the read puts out before it waits for
  // input, and it appears once.
  EXPECT_EQ(w.output(), "Prompt\r\nNext");
}

TEST(ListInput, ReportShowsTheOffendingValueSafely) {
  // Only the escape byte is rewritten; "[2J" is printable and, without that byte before it, is
  // plain text to a terminal.
  Read r = read_bell_times({"1\x1b[2J"}, false);
  EXPECT_EQ(
      r.error,
      "\r\nrun-time error F6101: READ(CON)\r\n- \"\\x1B\" cannot be part of a whole number: 1\\x1B[2J\r\n");
  Read quoted = read_bell_times({"'10'"}, false);
  EXPECT_NE(quoted.error.find("- a number is needed, not '10'\r\n"), std::string::npos);
}

TEST(ListInput, MissingStandardInputFailsToRead) {
  fake::World& w = fake::reset_world();
  // A failed read is reported as F6500, apart from F6501 for input that has merely ended.
  w.input_missing = true;
  console_startup();
  EXPECT_EQ(fake::run_until_exit([] { read_list({}); }), 1);
  EXPECT_NE(w.error().find("F6500: READ(CON)"), std::string::npos);
}

}  // namespace
}  // namespace talkbell::console
