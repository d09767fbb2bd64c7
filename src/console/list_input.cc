#include "console/list_input.h"

#include <cstdio>
#include <string_view>

#include "console/error_report.h"
#include "console/integer_conversion.h"
#include "console/record_output.h"
#include "console/record_state.h"
#include "system/platform.h"

namespace talkbell::console {

namespace {
constexpr int token_capacity = 519;
constexpr char end_of_file_byte = 0x1A;
// A console delivers a line ending in Ctrl+Z as "...\x1A\r\n".
constexpr int end_of_file_offset = 3;

enum class TokenMode { plain, parenthesised, quoted };

// The scanner of the current read. Reads never overlap, so one serves the
// process; the token survives from one item to the next for repeat counts.
struct Scanner {
  RecordState* state;
  char last_separator;  // ',', ' ', '/', or the byte after a closing quote
  uint32_t repeat_count;
  bool record_end_mark;  // the last value held characters and a record end ended it
  char token[token_capacity + 1];
  int token_length;
  TokenMode mode;
  char quote;
  int32_t failure_detail;  // what the report of a failed conversion shows
};

Scanner scanner;

std::string_view token_text(const Scanner& s) { return {s.token, static_cast<size_t>(s.token_length)}; }

int fill_buffer(Scanner& s, char& byte) {
  RecordState& state = *s.state;
  int count = platform::read_input(state.record, record_capacity);
  if (count < 0) return error::read_failed;
  state.held_count = count;
  state.read_position = 0;
  if (count == 0) return error::end_of_input;
  bool ends_in_line_feed = state.record[count - 1] == '\n';
  // Whatever one read delivers ends a record.
  if (count < record_capacity && !ends_in_line_feed) state.record[state.held_count++] = '\n';
  if (count == record_capacity && !ends_in_line_feed && input_is_character_device())
    return error::line_too_long;
  if (count >= end_of_file_offset && state.record[count - end_of_file_offset] == end_of_file_byte)
    return error::end_of_input;
  byte = state.record[0];
  state.read_position = 1;
  return 0;
}

int take_byte(Scanner& s, char& byte) {
  RecordState& state = *s.state;
  if (state.read_position >= state.held_count) return fill_buffer(s, byte);
  byte = state.record[state.read_position++];
  return 0;
}

// Drops the rest of the current record. A console drops its whole line (and
// reads one when none has been read yet); a file or pipe drops up to and
// including the next line feed.
int advance_record(Scanner& s) {
  RecordState& state = *s.state;
  if (input_is_character_device()) {
    char dropped;
    if (state.read_position == 0 && state.held_count == 0)
      if (int e = fill_buffer(s, dropped)) return e;
    state.held_count = 0;
    state.read_position = 0;
  } else {
    char byte;
    do {
      if (int e = take_byte(s, byte)) return e;
    } while (byte != '\n');
  }
  clear_pending_line_end(state);
  return 0;
}

// A record end met while scanning: the advance starts at the byte that ended it.
int end_record(Scanner& s) {
  s.state->read_position -= 1;
  return advance_record(s);
}

int append_to_token(Scanner& s, char byte) {
  if (s.token_length == token_capacity) return error::value_too_large;
  s.token[s.token_length++] = byte;
  return 0;
}

int end_value(Scanner& s, char separator) {
  s.last_separator = separator;
  return 0;
}

// At a "*": the token so far is the count of items that the value after it
// serves.
int start_repeat(Scanner& s) {
  if (s.repeat_count != 0) return error::second_repeat_count;
  Conversion count = convert_integer(token_text(s));
  s.failure_detail = count.detail;
  if (count.error_number != 0) return count.error_number;
  if (count.value == 0) return error::zero_repeat_count;
  s.repeat_count = static_cast<uint32_t>(count.value) - 1;
  s.token_length = 0;
  return 0;
}

// A byte of a quoted value. Two quotes stand for one; after the closing
// quote the next byte, whatever it is, ends the value.
int scan_quoted(Scanner& s, char byte, bool& ended) {
  if (byte != s.quote) return append_to_token(s, byte);
  char next;
  if (int e = take_byte(s, next)) return e;
  if (next == s.quote) return append_to_token(s, next);
  if (next == '\n') s.state->read_position -= 1;
  ended = true;
  return end_value(s, next);
}

int scan_value(Scanner& s) {
  s.token_length = 0;
  s.mode = TokenMode::plain;
  s.record_end_mark = false;
  for (;;) {
    char byte;
    if (int e = take_byte(s, byte)) return e;
    if (s.mode == TokenMode::quoted && byte != '\r' && byte != '\n') {
      bool ended = false;
      if (int e = scan_quoted(s, byte, ended)) return e;
      if (ended) return 0;
      continue;
    }
    switch (byte) {
      case '\r':
      case '\n':
        if (int e = end_record(s)) return e;
        if (s.mode == TokenMode::quoted) {
          // A quoted value goes on past the record end, less one byte.
          if (int e = take_byte(s, byte)) return e;
          continue;
        }
        if (s.token_length > 0) s.record_end_mark = true;
        [[fallthrough]];
      case ' ':
      case '\t':
        if ((s.token_length == 0 && s.repeat_count == 0) || s.mode == TokenMode::parenthesised) continue;
        return end_value(s, ' ');
      case '(':
        if (s.token_length != 0) break;
        s.mode = TokenMode::parenthesised;
        continue;
      case ')':
        if (s.mode != TokenMode::parenthesised) break;
        return end_value(s, ' ');
      case '\'':
      case '"':
        if (s.token_length != 0) break;
        s.mode = TokenMode::quoted;
        s.quote = byte;
        continue;
      case '*':
        if (int e = start_repeat(s)) return e;
        continue;
      case ',':
        // Blanks and a record end before a comma form one separator with it.
        if (s.token_length == 0 && s.last_separator == ' ' && s.repeat_count == 0) {
          s.last_separator = ',';
          continue;
        }
        if (s.mode == TokenMode::parenthesised) break;
        return end_value(s, ',');
      case '/':
        return end_value(s, '/');
    }
    if (int e = append_to_token(s, byte)) return e;
  }
}

// Assigns the scanned value to the item; an empty value leaves it alone.
int finish_value(Scanner& s, int32_t* item) {
  if (s.token_length == 0) return 0;
  if (s.mode != TokenMode::plain) return error::quoted_value;
  Conversion converted = convert_integer(token_text(s));
  s.failure_detail = converted.detail;
  if (converted.error_number != 0) return converted.error_number;
  *item = converted.value;
  return 0;
}

int value_step(Scanner& s, int32_t* item) {
  if (s.last_separator == '/' && s.repeat_count == 0) return 0;
  if (s.repeat_count > 0) {
    --s.repeat_count;
    return finish_value(s, item);
  }
  if (int e = scan_value(s)) return e;
  return finish_value(s, item);
}

int run_read(Scanner& s, std::initializer_list<int32_t*> items) {
  s.state = &input_state();
  if (s.state->pending_line_end) {
    end_pending_line(*s.state);
    s.state->held_count = 0;
    s.state->read_position = 0;
  }
  s.last_separator = ',';
  s.repeat_count = 0;
  s.record_end_mark = false;
  for (int32_t* item : items)
    if (int e = value_step(s, item)) return e;
  // A value that a record end ended leaves the next line untouched;
  // otherwise the rest of the record is dropped.
  if (!s.record_end_mark) return advance_record(s);
  return 0;
}

constexpr int shown_value_limit = 32;
constexpr int message_capacity = 200;

// A byte as the report shows it: bytes that a terminal might take as part
// of a control sequence are written as \xNN.
void show_byte(unsigned char byte, char*& out, const char* end) {
  if (byte >= 0x20 && byte < 0x7F) {
    if (out < end) *out++ = static_cast<char>(byte);
    return;
  }
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  for (char c : std::string_view(escaped))
    if (out < end) *out++ = c;
}

// The value as typed, with its quotes or parentheses, cut short when long.
void show_value(const Scanner& s, char* out, int capacity) {
  char* end = out + capacity - 1;
  char open = s.mode == TokenMode::quoted ? s.quote : s.mode == TokenMode::parenthesised ? '(' : 0;
  char close = s.mode == TokenMode::parenthesised ? ')' : open;
  if (open) show_byte(open, out, end);
  for (int i = 0; i < s.token_length && i < shown_value_limit; ++i)
    show_byte(static_cast<unsigned char>(s.token[i]), out, end);
  if (s.token_length > shown_value_limit)
    for (char c : std::string_view("...")) show_byte(c, out, end);
  if (close) show_byte(close, out, end);
  *out = 0;
}

void describe(int error_number, const Scanner& s, char (&message)[message_capacity]) {
  char value[4 * shown_value_limit + 8];
  show_value(s, value, sizeof value);
  char byte[8];
  char* byte_end = byte;
  show_byte(static_cast<unsigned char>(s.failure_detail), byte_end, byte + sizeof byte - 1);
  *byte_end = 0;
  int n = message_capacity;
  switch (error_number) {
    case error::value_too_large:
      std::snprintf(message, n, "number out of range: %s", value);
      return;
    case error::not_an_integer:
      std::snprintf(message, n, "\"%s\" cannot be part of a whole number: %s", byte, value);
      return;
    case error::second_radix_mark:
      std::snprintf(message, n, "more than one # in %s", value);
      return;
    case error::bad_radix:
      std::snprintf(message, n, "radix %d is not from 2 to 36: %s", s.failure_detail, value);
      return;
    case error::line_too_long:
      std::snprintf(message, n, "input line longer than 130 characters");
      return;
    case error::read_failed:
      std::snprintf(message, n, "standard input cannot be read");
      return;
    case error::end_of_input:
      std::snprintf(message, n, "end of input");
      return;
    case error::zero_repeat_count:
      std::snprintf(message, n, "repeat count must be 1 or more: %s*", value);
      return;
    case error::second_repeat_count:
      std::snprintf(message, n, "only one repeat count per value");
      return;
    case error::quoted_value:
      std::snprintf(message, n, "a number is needed, not %s", value);
      return;
  }
  message[0] = 0;
}
}  // namespace

void read_list(std::initializer_list<int32_t*> items) {
  if (int e = run_read(scanner, items)) {
    char message[message_capacity];
    describe(e, scanner, message);
    raise_condition(e, StatementKind::read, message);
  }
}

}  // namespace talkbell::console
