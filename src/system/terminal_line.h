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

// One console read: the rest of the line, or, once it is all served, the
// next line that `read_line` takes from the terminal (at most
// terminal_line_capacity bytes; 0 at the end of input and -1 on a failure,
// both passed on).
int read_terminal(TerminalLine& line, char* buffer, int capacity,
                  int (*read_line)(char* bytes, int capacity));

}  // namespace talkbell
