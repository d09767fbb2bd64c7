/*
 * Drives the record writers against a fake console and compares the exact bytes, and in places the
 * separate writes, that come out. Each case starts the console afresh, because a pending line end
 * outlives the call that left it and would change the next case's output. The last two tests make
 * standard output fail while standard error keeps working, which tells a reported failure from a
 * silent one.
 */
#include "console/record_output.h"

#include <gtest/gtest.h>

#include <string>

#include "system/fake_platform.h"
#include "system/lifecycle.h"

namespace talkbell::console {
namespace {

fake::World& start_console() {
  fake::World& w = fake::reset_world();
  fake::use_console(w);
  console_startup();
  return w;
}

std::string tick_body(int32_t minutes, int32_t seconds) {
  fake::World& w = start_console();
  write_tick_record(minutes, seconds);
  return w.output();
}

// The rows sit on both sides of each field's limit: 99999 minutes fit and 100000 do not, -9999
// fits and -10000 does not.
TEST(RecordOutput, TickRecordBodies) {
  struct Case {
    int32_t minutes, seconds;
    const char* bytes;
  } cases[] = {
      {0, 0, "\rTIME    0: 0"},        {12, 7, "\rTIME   12: 7"},
      {123, 45, "\rTIME  123:45"},     {-1, -5, "\rTIME   -1:-5"},
      {0, -10, "\rTIME    0:**"},      {100000, 0, "\rTIME*****: 0"},
      {99999, 99, "\rTIME99999:99"},   {-9999, -9, "\rTIME-9999:-9"},
      {-10000, 100, "\rTIME*****:**"}, {INT32_MIN, INT32_MIN, "\rTIME*****:**"},
  };
  for (const Case& c : cases) EXPECT_EQ(tick_body(c.minutes, c.seconds), c.bytes);
}

// "First" leaves its line end to the empty record, which leaves another to "Second", hence two in
// a row. The ticks write only returns, so the line end after "Second" waits for "Third".
TEST(RecordOutput, LineEndIsWrittenByWhatComesNext) {
  fake::World& w = start_console();
  write_empty_record();  // meets no pending line: writes nothing
  write_text_record("First", 5);
  write_empty_record();
  write_text_record("Second", 6);
  write_tick_record(0, 1);
  write_tick_record(0, 2);
  write_text_record("Third", 5);
  EXPECT_EQ(w.output(), "\r\nFirst\r\n\r\nSecond\rTIME    0: 1\rTIME    0: 2\r\nThird");
}

TEST(RecordOutput, LongTextsAreCutInto79CharacterRecords) {
  struct Case {
    int length;
    std::string expected;
  } cases[] = {
      {78, std::string(78, 'x')},
      {79, std::string(79, 'x') + "\r\n"},
      {100, std::string(79, 'x') + "\r\n" + std::string(21, 'x')},
      {158, std::string(79, 'x') + "\r\n" + std::string(79, 'x') + "\r\n"},
      {0, ""},
      {-5, ""},
  };
  for (const Case& c : cases) {
    fake::World& w = start_console();
    // A negative length would turn into a huge string size, so the text is empty then, while the
    // writer still gets the negative length.
    std::string text(c.length > 0 ? c.length : 0, 'x');
    write_text_record(text.data(), c.length);
    EXPECT_EQ(w.output(), c.expected) << c.length;
  }
}

// "Prompt" finds no pending line and takes one write, the tick takes two for its return and body,
// and the empty record has only a line end to write.
TEST(RecordOutput, EveryRecordCostsAtMostTwoWrites) {
  fake::World& w = start_console();
  write_text_record("Prompt", 6);
  write_tick_record(1, 2);
  write_empty_record();
  ASSERT_EQ(w.writes.size(), 4u);
  EXPECT_EQ(w.writes[0].bytes, "Prompt");
  EXPECT_EQ(w.writes[1].bytes, "\r");
  EXPECT_EQ(w.writes[2].bytes, "TIME    1: 2");
  EXPECT_EQ(w.writes[3].bytes, "\r\n");
}

TEST(RecordOutput, RefusedOrFullOutputEndsTheProcess) {
  struct Case {
    platform::WriteResult result;
    const char* report_start;
  } cases[] = {
      {platform::WriteResult::disk_full, "\r\nrun-time error F6422: WRITE(CON)\r\n- "},
      {platform::WriteResult::refused, "\r\nrun-time error F6421: WRITE(CON)\r\n- "},
  };
  for (const Case& c : cases) {
    fake::World& w = start_console();
    write_text_record("Before", 6);
    // Set after "Before" is out, so that the tick record is the first to meet the failure.
    w.write_result = [&](int descriptor) {
      return descriptor == 1 ? c.result : platform::WriteResult::written;
    };
    EXPECT_EQ(fake::run_until_exit([] { write_tick_record(0, 0); }), 1);
    // Only the start of the report is compared; the message text after the dash is free to change.
    EXPECT_EQ(w.error().rfind(c.report_start, 0), 0u) << w.error();
  }
}

TEST(RecordOutput, OtherWriteFailuresAreLostSilently) {
  fake::World& w = start_console();
  // Standard error still takes what is written to it, so a report would show.
  w.write_result = [](int descriptor) {
    return descriptor == 1 ? platform::WriteResult::failed : platform::WriteResult::written;
  };
  EXPECT_EQ(fake::run_until_exit([] {
              write_text_record("Lost", 4);
              write_tick_record(0, 0);
            }),
            -1);
  EXPECT_EQ(w.writes.size(), 0u);
  EXPECT_EQ(w.error(), "");
  // The record counts as written even though its bytes were lost, so the next text record would
  // still begin with a line end.
  EXPECT_TRUE(output_state().pending_line_end);
}

}  // namespace
}  // namespace talkbell::console
