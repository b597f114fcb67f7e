#pragma once

#include <filesystem>
#include <memory>

#include "XPC/EngineXPCProtocol.h"
#include "XPC/RemoteError.h"
#include "XPC/WireSchema.h"

namespace kavo {

// The selectors of EngineXPCProtocol (served by the engine) and EngineEventSink (served by
// the application), with the wire types of their arguments and replies.
std::shared_ptr<const WireSchema> engineWireSchema();

// The detail of the error a reply handle sends when its request was never answered.
inline constexpr std::string_view kUnansweredDetail = "请求未应答";
// The detail of the error that replaces a listing too large for one frame.
inline constexpr std::string_view kListingTooLargeDetail = "list 响应过大";

// Error objects as wire values, and back (the value must have passed the schema).
WireValue toWire(const RemoteError& error);
RemoteError remoteErrorFromWire(const WireValue& value);

// Byte strings: a path's raw bytes, or a byte block.
WireValue toWire(const std::filesystem::path& path);
WireValue toWire(Bytes bytes);
// Takes the bytes out of a byte-string value.
Bytes takeBytes(WireValue& value);

}  // namespace kavo
