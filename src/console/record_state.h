// The console record states: what the console layer keeps for the console
// for the life of the process. One state serves both directions when
// standard input and standard output are both character devices; otherwise
// a second one serves writing.
#pragma once

namespace talkbell::console {

constexpr int record_capacity = 132;

struct RecordState {
  const char* device_name;  // the unit name that error reports show
  char record[record_capacity];
  int fill_count;         // characters of the output record being assembled
  int held_count;         // valid input bytes in `record`; 0 when empty
  int read_position;      // next input byte to take
  bool pending_line_end;  // a record was written whose line end was not
};

// Creates the console record states; `shared` when both standard streams
// are character devices.
void create_record_states(bool shared, bool input_is_character_device);

RecordState& input_state();
RecordState& output_state();
bool input_is_character_device();

}  // namespace talkbell::console
