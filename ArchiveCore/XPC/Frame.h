#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavo {

// One positional value of a call, reply or message: a CBOR text, null (an absent optional),
// a byte string (a path's raw bytes or a byte block) or an error object
// {domain: text, code: integer, userInfo: {text: text or bytes}}.
using WireValue = nlohmann::json;
using WireArgs = std::vector<WireValue>;
using WireBytes = nlohmann::json::binary_t;

enum class FrameType : int { hello = 0, call = 1, reply = 2, message = 3 };

// Which end of a connection a process is; each side announces its own in the hello.
enum class ConnectionRole { application, engine };
const char* roleName(ConnectionRole role);

// One frame on the wire: a 4-byte big-endian length, then one CBOR map.
struct Frame {
    FrameType type = FrameType::message;
    std::uint64_t id = 0;       // call and reply
    std::string selector;       // call and message
    WireArgs args;              // call, reply and message
    std::uint64_t proto = 0;    // hello
    std::string role;           // hello

    static Frame hello(ConnectionRole role);
    static Frame call(std::uint64_t id, std::string selector, WireArgs args);
    static Frame reply(std::uint64_t id, WireArgs args);
    static Frame message(std::string selector, WireArgs args);
};

inline constexpr std::uint64_t kWireProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderLength = 4;
inline constexpr std::size_t kMaxFrameLength = std::size_t{256} << 20;  // body bytes

// A frame that breaks the schema, or one that cannot be encoded. The text is technical.
class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A frame whose body would exceed kMaxFrameLength.
class FrameTooLarge : public FrameError {
public:
    using FrameError::FrameError;
};

}  // namespace kavo
