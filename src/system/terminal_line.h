// A terminal line served the way a Windows console serves a line: its "\n"
// becomes "\r\n", and a line longer than a read can take is served in
// pieces over several reads.
#pragma once

namespace talkbell {

// A terminal in canonical mode delivers at most 4096 bytes in one line.
constexpr int terminal_line_capacity = 4096;

struct TerminalLine {
  char bytes[terminal_line_capacity + 1];  // room for the added "\r"
  int length;
  int offset;  // next byte to serve
};

inline bool has_unserved_bytes(const TerminalLine& line) { return line.offset < line.length; }

// Takes the `count` bytes that one terminal read left in `line.bytes`.
void load_terminal_line(TerminalLine& line, int count);

// Serves up to `capacity` bytes of the line and returns how many.
int serve_terminal_line(TerminalLine& line, char* buffer, int capacity);

}  // namespace talkbell
