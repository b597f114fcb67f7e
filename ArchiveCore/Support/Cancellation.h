#pragma once

#include <exception>

namespace kavo {

// The error a cancelled operation ends with inside one process. It is distinct from
// ArchiveError::cancelled, which is how a cancellation crosses the process boundary.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "operation cancelled"; }
};

}  // namespace kavo
