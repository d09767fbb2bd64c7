// Free-form (list-directed) input of integers from standard input: values
// separated by commas, blanks or line ends, with null values, a slash that
// ends the read, repeat counts (3*10) and radix forms (16#1F).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace talkbell::console {

// Reads one value into each item, in order. An item given a null value, or
// passed over after a slash, keeps what it held. With no items the read
// takes one input line and ignores it. A failure reports and ends the
// process.
void read_list(std::initializer_list<int32_t*> items);

}  // namespace talkbell::console
