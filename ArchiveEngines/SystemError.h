#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "Models/ArchiveError.h"

namespace kavo {

// The one reading of a failed system call for every engine. A full disk or an exhausted
// quota is diskFull wherever it happens; any other system error keeps its own kind and
// carries the path and the system's text. Damage is never inferred from a system error.
namespace SystemError {

// Whether `code` means the destination has no room.
bool isNoSpace(int code);

// A file could not be written or created: diskFull, else ioError "无法写入: <path>: <text>".
ArchiveError writing(int code, const std::filesystem::path& path);
// A file could not be read or opened: diskFull, else ioError "无法读取: <path>: <text>".
ArchiveError reading(int code, const std::filesystem::path& path);
// A library's own description of a failed system call: diskFull, else ioError
// "<description>: <text>".
ArchiveError described(int code, std::string_view description);
// Any other file operation: diskFull, else internalError with the platform's description of
// `operation` on `path` (what the service reports for a file-system error).
ArchiveError operation(int code, std::string_view operation, const std::filesystem::path& path);
// The same for a failure the platform reported as an exception; other failures pass unchanged.
std::exception_ptr translate(std::exception_ptr failure);

[[noreturn]] void throwWriting(int code, const std::filesystem::path& path);
[[noreturn]] void throwOperation(int code, std::string_view operation, const std::filesystem::path& path);

}  // namespace SystemError

}  // namespace kavo
