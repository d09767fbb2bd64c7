// Console record output: text records, the empty record and the overprinted
// tick record. A record's line end is written late: it stays pending until
// the next record, the next read or the end of the process settles it.
#pragma once

#include <cstdint>

#include "console/record_state.h"

namespace talkbell::console {

// Writes the text as one text record, or as several when it holds 79
// characters or more; a length of 0 or less writes the empty record.
void write_text_record(const char* text, int32_t length);

void write_empty_record();

// Writes "TIME", the minutes in 5 columns, ":" and the seconds in 2 columns
// over the current console line.
void write_tick_record(int32_t minutes, int32_t seconds);

// Writes "\r\n" if the state has a pending line end; the flag stays as it is.
void end_pending_line(const RecordState& state);

void clear_pending_line_end(RecordState& state);

// Appends `value` in decimal, right-aligned in `width` columns, or `width`
// asterisks when it does not fit. Returns the new end of `out`.
char* append_integer_field(char* out, int32_t value, int width);

}  // namespace talkbell::console
