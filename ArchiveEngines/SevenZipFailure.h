#pragma once

#include <string_view>

#include "Models/ArchiveError.h"
#include "SevenZipProcess.h"

namespace kavo {

// What a run of 7zz that did not succeed means.
class SevenZipFailure {
public:
    // The error for the run. Only 7-Zip's own phrases in its "ERROR:" lines count, with the
    // archive's path and the entry names cut away: the user's file names must not decide the
    // error. `archive` is the archive argument as it was passed.
    static ArchiveError map(const RunResult& result, bool passwordProvided, std::string_view archive);
};

}  // namespace kavo
