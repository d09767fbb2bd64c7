/*
 * Builds each console record in the shared output state, a carriage control in byte 0 and the body
 * behind it, and writes it to standard output. A record must be started before anything is
 * appended, because starting it sets the position where appended text goes. The control decides
 * what precedes the body: a bare return for a tick record, otherwise the line end that the
 * previous record left pending. Writing the record then leaves a line end of its own pending.
 */
#include "console/record_output.h"

#include <algorithm>
#include <cstring>

#include "console/error_report.h"
#include "system/platform.h"

namespace talkbell::console {

namespace {
// Every text record begins with a blank carriage control and takes at most
// this many characters of the text.
constexpr int text_piece_length = 79;
constexpr char normal_control = ' ';
constexpr char overprint_control = '+';
constexpr int minutes_width = 5;
constexpr int seconds_width = 2;

void write_raw(const char* bytes, int count) {
  platform::write_bytes(platform::standard_output, bytes, count);
}

void start_record(RecordState& state, char carriage_control) {
  state.record[0] = carriage_control;
  state.fill_count = 1;
}

// The caller keeps the record within its 132 bytes: a text record reaches at most 1 + 79 = 80, a
// tick record 13.
void append(RecordState& state, const char* text, int length) {
  std::memcpy(state.record + state.fill_count, text, length);
  state.fill_count += length;
}

// The bytes in front of the record body: overprint returns to the start of
// the line, any other control ends the pending line.
void write_carriage_control(const RecordState& state) {
  if (state.record[0] == overprint_control)
    write_raw("\r", 1);
  else
    end_pending_line(state);
}

void write_body(const RecordState& state) {
  int body_length = state.fill_count - 1;
  if (body_length == 0) return;
  switch (platform::write_bytes(platform::standard_output, state.record + 1, body_length)) {
    case platform::WriteResult::disk_full:
      raise_condition(error::disk_full, StatementKind::write, "no room left for the output");
    case platform::WriteResult::refused:
      raise_condition(error::write_refused, StatementKind::write, "output not permitted");
    case platform::WriteResult::written:
    case platform::WriteResult::failed:
      break;
  }
}

void write_console_record(RecordState& state) {
  write_carriage_control(state);
  write_body(state);
  // Set only after the carriage control is written, which still needs the flag as the previous
  // record left it.
  state.pending_line_end = true;
  state.fill_count = 0;
}
}  // namespace

void write_text_record(const char* text, int32_t length) {
  RecordState& state = output_state();
  start_record(state, normal_control);
  if (length <= 0) return write_console_record(state);
  int32_t left = length;
  // A full piece always goes out as its own record, so a text of exactly 79 characters is followed
  // by an empty record, and one of 100 by a record of 21.
  while (left >= text_piece_length) {
    append(state, text, text_piece_length);
    write_console_record(state);
    text += text_piece_length;
    left -= text_piece_length;
    start_record(state, normal_control);
  }
  append(state, text, left);
  write_console_record(state);
}

void write_empty_record() {
  RecordState& state = output_state();
  start_record(state, normal_control);
  write_console_record(state);
}

void write_tick_record(int32_t minutes, int32_t seconds) {
  RecordState& state = output_state();
  start_record(state, overprint_control);
  append(state, "TIME", 4);
  char* end = append_integer_field(state.record + state.fill_count, minutes, minutes_width);
  *end++ = ':';
  end = append_integer_field(end, seconds, seconds_width);
  // The integer fields are written straight into the record, past the fill count, so the count is
  // taken again from the end pointer: 1 + 4 + 5 + 1 + 2 = 13.
  state.fill_count = static_cast<int>(end - state.record);
  write_console_record(state);
}

void end_pending_line(const RecordState& state) {
  if (state.pending_line_end) write_raw("\r\n", 2);
}

void clear_pending_line_end(RecordState& state) { state.pending_line_end = false; }

char* append_integer_field(char* out, int32_t value, int width) {
  // Ten digits and a sign are the longest case, 11 characters.
  char digits[12];
  int length = 0;
  // Digits are taken from the magnitude as unsigned, so that the most
  // negative value needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The body runs at least once, so that zero yields one digit.
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[length++] = '-';
  // The sign takes a column too: -9 fits a width of 2, while -10 becomes "**".
  if (length > width) return std::fill_n(out, width, '*');
  out = std::fill_n(out, width - length, ' ');
  return std::reverse_copy(digits, digits + length, out);
}

}  // namespace talkbell::console
