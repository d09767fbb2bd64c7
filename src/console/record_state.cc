/*
 * Keeps both console states in static storage, so the references handed out stay valid for the
 * whole process, and selects which of them serves output.
 */
#include "console/record_state.h"

namespace talkbell::console {

namespace {
constexpr const char* console_device_name = "CON";

struct RecordStates {
  RecordState first;
  RecordState second;
  RecordState* output;
  bool input_is_character_device;
};

RecordStates states;
}  // namespace

void create_record_states(bool shared, bool input_is_character_device) {
  states.first = RecordState{console_device_name, {}, 0, 0, 0, false};
  states.second = RecordState{console_device_name, {}, 0, 0, 0, false};
  states.output = shared ? &states.first : &states.second;
  states.input_is_character_device = input_is_character_device;
}

RecordState& input_state() { return states.first; }
// The pointer is null until create_record_states has run, so that call must come first.
RecordState& output_state() { return *states.output; }
bool input_is_character_device() { return states.input_is_character_device; }

}  // namespace talkbell::console
