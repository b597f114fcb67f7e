#pragma once

#include <exception>
#include <utility>

#include "SystemError.h"

namespace kavo {

// Runs a job that feeds a stream and ends the stream with the job's outcome: finished, or
// failed with the job's failure as SystemError reads it. The failure is handed over only
// after its catch block has ended, so this thread holds no reference to the exception once
// the consumer can take it: the consumer's thread then drops the last one, after the
// stream's lock has ordered the two threads. (Handed over from inside the catch block, the
// exception may be destroyed here, through a reference count in libstdc++ that
// ThreadSanitizer cannot see, and every such run is reported as a race.)
template <class Continuation, class Job>
void runStreamJob(const Continuation& continuation, Job&& job) {
    std::exception_ptr failure;
    try {
        std::forward<Job>(job)();
    } catch (...) {
        failure = SystemError::translate(std::current_exception());
    }
    if (failure) {
        continuation.fail(std::move(failure));
    } else {
        continuation.finish();
    }
}

}  // namespace kavo
