#pragma once

#include <string_view>

namespace kavo {

// Writes `text` and a newline to stderr with one write(2), so that lines of concurrent
// threads and processes never interleave. The text is written as it is, never as a format.
void writeLogLine(std::string_view text);

}  // namespace kavo
