// Feeds arbitrary bytes, cut into arbitrary read chunks, to the read of
// three integers, on a console and redirected, over the simulated platform.
// A crash, a sanitizer report or an exit other than a report with status 1
// is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/list_input.h"
#include "system/fake_platform.h"
#include "system/lifecycle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talkbell;
  if (size < 1) return 0;
  // The first byte chooses the stream class and the largest chunk a read
  // delivers; the rest is the input.
  bool console = data[0] & 0x80;
  size_t largest_chunk = 1 + (data[0] & 0x7F) * 2;
  fake::World& w = fake::reset_world();
  if (console) fake::use_console(w);
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t at = 0; at < input.size(); at += largest_chunk)
    w.input_chunks.push_back(input.substr(at, largest_chunk));
  console_startup();
  int32_t items[3] = {};
  int status = fake::run_until_exit([&] { console::read_list({&items[0], &items[1], &items[2]}); });
  // A read either completes or ends the process with a report.
  if (status != -1 && (status != 1 || w.error().rfind("\r\nrun-time error F", 0) != 0)) std::abort();
  return 0;
}
