/*
 * Turns errno values and caught exceptions into archive errors. The four builders test for a full
 * disk before they word anything, so that case hides the path and description given. They return
 * the error, and the throwing functions only wrap them.
 */
#include "SystemError.h"

#include <cerrno>
#include <system_error>

#include "Support/Utf8.h"

namespace kavo {

namespace {

std::string systemText(int code) { return std::generic_category().message(code); }

}  // namespace

bool SystemError::isNoSpace(int code) { return code == ENOSPC || code == EDQUOT; }

ArchiveError SystemError::writing(int code, const std::filesystem::path& path) {
    if (isNoSpace(code)) return ArchiveError::diskFull();
    return ArchiveError::ioError("无法写入: " + displayText(path) + ": " + systemText(code));
}

ArchiveError SystemError::reading(int code, const std::filesystem::path& path) {
    if (isNoSpace(code)) return ArchiveError::diskFull();
    return ArchiveError::ioError("无法读取: " + displayText(path) + ": " + systemText(code));
}

ArchiveError SystemError::described(int code, std::string_view description) {
    if (isNoSpace(code)) return ArchiveError::diskFull();
    return ArchiveError::ioError(sanitizeUtf8(description) + ": " + systemText(code));
}

ArchiveError SystemError::operation(int code, std::string_view operation, const std::filesystem::path& path) {
    if (isNoSpace(code)) return ArchiveError::diskFull();
    // Never thrown: it is built for its what(), which joins the operation, the path and the
    // system's text.
    const std::filesystem::filesystem_error error(std::string(operation), path,
                                                  std::error_code(code, std::generic_category()));
    return ArchiveError::internalError(sanitizeUtf8(error.what()));
}

// Rethrowing is how the type behind the pointer is found; `failure` must not be null. The category
// is compared as well as the number, since another category may use the same number for something
// else.
std::exception_ptr SystemError::translate(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        // filesystem_error is a system_error; both carry the errno of the failed call.
        if (isNoSpace(error.code().value()) && (error.code().category() == std::generic_category() ||
                                                error.code().category() == std::system_category())) {
            return std::make_exception_ptr(ArchiveError::diskFull());
        }
    } catch (...) {
    }
    // Returns the pointer it was given, so the exception keeps its type and contents.
    return failure;
}

void SystemError::throwWriting(int code, const std::filesystem::path& path) { throw writing(code, path); }

void SystemError::throwOperation(int code, std::string_view what, const std::filesystem::path& path) {
    throw operation(code, what, path);
}

}  // namespace kavo
