/*
 * Builds archive errors and turns them into text for logs, users and transport. An error holds a
 * kind and at most one payload, a format, a path or a string, and the factories decide which
 * payload goes with which kind. The constructor composes the technical description once, so what()
 * only hands out a stored string. The accessors and userMessage read the payload back and rely on
 * that pairing.
 */
#include "Models/ArchiveError.h"

#include <array>

namespace kavo {
namespace {

// Indexed by the value of Kind, so the order must follow the enum. A forgotten name at the end
// would still compile and leave an empty view there.
constexpr std::array<std::string_view, ArchiveError::kindCount> kindNames = {
    "unsupportedFormat", "fileNotFound",    "pathTraversalBlocked", "unsupportedEntry",
    "ioError",           "internalError",   "passwordRequired",     "wrongPassword",
    "passwordRetryLimitExceeded", "corruptArchive", "truncatedArchive", "diskFull",
    "decompressionBombBlocked", "cancelled",
};

// text() returns a reference, so its empty answer needs an object that outlives the call.
const std::string emptyText;

}  // namespace

ArchiveError::ArchiveError(Kind kind) : ArchiveError(kind, std::monostate{}) {}

// The body reads the members, not the parameter, which has been moved from by then. Without a
// payload no parentheses are added: wrongPassword gives "ArchiveError.wrongPassword".
ArchiveError::ArchiveError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {
    description_ = "ArchiveError.";
    description_ += kindName(kind_);
    if (auto* f = std::get_if<FormatType>(&payload_)) {
        description_ += "(" + std::string(rawValue(*f)) + ")";
    } else if (auto* p = std::get_if<std::filesystem::path>(&payload_)) {
        description_ += "(" + p->native() + ")";
    } else if (auto* t = std::get_if<std::string>(&payload_)) {
        description_ += "(" + *t + ")";
    }
}

ArchiveError ArchiveError::unsupportedFormat(FormatType format) { return {Kind::unsupportedFormat, format}; }
ArchiveError ArchiveError::fileNotFound(std::filesystem::path location) {
    return {Kind::fileNotFound, std::move(location)};
}
ArchiveError ArchiveError::pathTraversalBlocked(std::string path) {
    return {Kind::pathTraversalBlocked, std::move(path)};
}
ArchiveError ArchiveError::unsupportedEntry(std::string path) { return {Kind::unsupportedEntry, std::move(path)}; }
ArchiveError ArchiveError::ioError(std::string detail) { return {Kind::ioError, std::move(detail)}; }
ArchiveError ArchiveError::internalError(std::string detail) { return {Kind::internalError, std::move(detail)}; }

std::string_view ArchiveError::kindName(Kind kind) { return kindNames[static_cast<std::size_t>(kind)]; }

// The position in the table is the enumerator's value; a name that is not listed gives nothing.
std::optional<ArchiveError::Kind> ArchiveError::kindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kindNames.size(); ++i) {
        if (kindNames[i] == name) return static_cast<Kind>(i);
    }
    return std::nullopt;
}

std::optional<FormatType> ArchiveError::format() const {
    if (auto* f = std::get_if<FormatType>(&payload_)) return *f;
    return std::nullopt;
}

std::optional<std::filesystem::path> ArchiveError::location() const {
    if (auto* p = std::get_if<std::filesystem::path>(&payload_)) return *p;
    return std::nullopt;
}

const std::string& ArchiveError::text() const {
    if (auto* t = std::get_if<std::string>(&payload_)) return *t;
    return emptyText;
}

std::string ArchiveError::userMessage() const {
    switch (kind_) {
    case Kind::unsupportedFormat:
        // format() is dereferenced unchecked. This holds because the constructors are private and
        // the one factory for this kind always supplies a FormatType.
        return "暂不支持 " + std::string(displayName(*format())) + " 格式，请换用其它工具解压";
    case Kind::fileNotFound: return "文件不存在或已被移动";
    case Kind::pathTraversalBlocked: return "已拦截可疑条目「" + text() + "」：它试图写到目标目录之外";
    case Kind::unsupportedEntry: return "包内条目「" + text() + "」不受支持";
    case Kind::ioError: return "读写失败：" + text();
    case Kind::internalError: return "内部错误：" + text();
    case Kind::passwordRequired: return "压缩包已加密，需要输入密码";
    case Kind::wrongPassword: return "密码错误，请重试";
    case Kind::passwordRetryLimitExceeded: return "密码尝试次数已达上限，请确认密码后重新解压";
    case Kind::corruptArchive: return "压缩包已损坏，可能下载或传输不完整";
    case Kind::truncatedArchive: return "压缩包不完整（文件被截断）";
    case Kind::diskFull: return "磁盘空间不足，请清理后重试";
    case Kind::decompressionBombBlocked: return "解压后体积异常巨大，已中止以保护磁盘";
    case Kind::cancelled: return "已取消";
    }
    // Reached only if kind_ holds no listed value. With no default case above, a compiler can warn
    // when a new kind lacks a message.
    return {};
}

}  // namespace kavo
