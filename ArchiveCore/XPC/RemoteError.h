#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavo {

// A block of bytes as it crosses the connection (request, listing, event and error records).
using Bytes = std::vector<std::uint8_t>;

// The error object of a reply: a domain, a code and extra information whose values are
// texts or byte blocks. Errors made by XPCErrorBox carry one byte block and no description.
struct RemoteError {
    using Value = std::variant<std::string, Bytes>;

    // Extra-information key of a description of the error's own, as a text.
    static constexpr std::string_view localizedDescriptionKey = "localizedDescription";

    std::string domain;
    std::int64_t code = 0;
    std::map<std::string, Value, std::less<>> userInfo;

    // The error's own description when it carries one, else the generic
    // "操作无法完成（<domain> 错误 <code>）".
    std::string localizedDescription() const;

    bool operator==(const RemoteError&) const = default;
};

}  // namespace kavo
