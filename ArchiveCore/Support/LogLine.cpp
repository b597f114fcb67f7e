/*
 * Builds the whole line in one buffer before writing it to stderr, and drops what is left on a
 * write error other than EINTR.
 */
#include "Support/LogLine.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kavo {

void writeLogLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // After a short write the next pass sends the remainder.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace kavo
