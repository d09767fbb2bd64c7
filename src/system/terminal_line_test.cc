#include "system/terminal_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace talkbell {
namespace {

// Serves the line as a console's reads of up to 132 bytes would.
std::vector<std::string> serve(const std::string& typed) {
  TerminalLine line{};
  std::memcpy(line.bytes, typed.data(), typed.size());
  load_terminal_line(line, static_cast<int>(typed.size()));
  std::vector<std::string> reads;
  char buffer[132];
  while (has_unserved_bytes(line)) reads.emplace_back(buffer, serve_terminal_line(line, buffer, 132));
  return reads;
}

TEST(TerminalLine, LineEndBecomesCarriageReturnAndLineFeed) {
  EXPECT_EQ(serve("10,12,15\n"), std::vector<std::string>{"10,12,15\r\n"});
  EXPECT_EQ(serve("\n"), std::vector<std::string>{"\r\n"});
  // Ctrl+D in mid-line hands over the bytes typed so far, with no line end.
  EXPECT_EQ(serve("10"), std::vector<std::string>{"10"});
}

TEST(TerminalLine, LongLinesAreServedInPieces) {
  EXPECT_EQ(serve(std::string(130, 'a') + "\n"), std::vector<std::string>{std::string(130, 'a') + "\r\n"});
  EXPECT_EQ(serve(std::string(131, 'a') + "\n"),
            (std::vector<std::string>{std::string(131, 'a') + "\r", "\n"}));
  std::string longest(terminal_line_capacity - 1, 'b');
  auto pieces = serve(longest + "\n");
  std::string joined;
  for (auto& p : pieces) joined += p;
  EXPECT_EQ(joined, longest + "\r\n");
}

}  // namespace
}  // namespace talkbell
