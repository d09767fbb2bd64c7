/*
 * Holds one terminal line and hands it out from `offset` on; a new line is read only when `offset`
 * has reached `length`, so unserved bytes are not overwritten.
 */
#include "system/terminal_line.h"

#include <algorithm>

namespace talkbell {

void load_terminal_line(TerminalLine& line, int count) {
  line.length = count;
  line.offset = 0;
  // "10\n" grows from 3 bytes to 4; a full line of 4096 fills the array's spare byte.
  if (count > 0 && line.bytes[count - 1] == '\n') {
    line.bytes[count - 1] = '\r';
    line.bytes[count] = '\n';
    line.length = count + 1;
  }
}

int serve_terminal_line(TerminalLine& line, char* buffer, int capacity) {
  int count = std::min(capacity, line.length - line.offset);
  std::copy_n(line.bytes + line.offset, count, buffer);
  line.offset += count;
  return count;
}

int read_terminal(TerminalLine& line, char* buffer, int capacity,
                  int (*read_line)(char* bytes, int capacity)) {
  if (!has_unserved_bytes(line)) {
    int count = read_line(line.bytes, terminal_line_capacity);
    if (count <= 0) return count;
    load_terminal_line(line, count);
  }
  return serve_terminal_line(line, buffer, capacity);
}

}  // namespace talkbell
