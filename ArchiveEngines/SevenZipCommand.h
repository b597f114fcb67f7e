#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Models/ArchiveRequest.h"

namespace kavo {

// The arguments of one 7zz run plus what goes to its standard input. The password travels on
// standard input, never in the arguments, which every local user can read; only one that
// holds a line feed (it could not be told from its end there) is passed as an argument. File
// names come after "--" with wildcards off: a name never acts as a switch, a list file or a
// pattern.
struct SevenZipCommand {
    std::vector<std::string> arguments;
    std::optional<std::string> input;

    static SevenZipCommand list(const std::string& archive, const std::optional<std::string>& password);
    // Runs with the destination as working directory: "-o" would expand a "*" in it.
    static SevenZipCommand extract(const std::string& archive, ExtractionRequest::OverwriteMode mode,
                                   const std::optional<std::string>& password);
    // Runs in the sources' common parent, which `names` are relative to.
    static SevenZipCommand compress(const CompressionRequest& request, const std::string& destination,
                                    const std::vector<std::string>& names);
};

}  // namespace kavo
