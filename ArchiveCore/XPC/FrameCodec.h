#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "XPC/Frame.h"

namespace kavo {

// Frames to bytes and back. Decoding checks the frame's structure (length, CBOR, keys and
// their types); what a selector's arguments must be is WireSchema's business.
class FrameCodec {
public:
    // Header and body. Throws FrameTooLarge, or FrameError for a text that is not UTF-8.
    static std::vector<std::uint8_t> encode(Frame frame);

    // One frame body: exactly one CBOR map, strict (no tags, no trailing bytes).
    static Frame decodeBody(std::span<const std::uint8_t> body);
};

// Cuts a byte stream into frames. Feed what arrives; take frames while there are whole
// ones; call finish() at the end of the stream.
class FrameDecoder {
public:
    void feed(std::span<const std::uint8_t> bytes);

    // The next whole frame, or nothing while its bytes have not all arrived.
    // Throws FrameError for a length out of range or a body that does not decode.
    std::optional<Frame> next();

    // Throws FrameError when the stream ended inside a frame.
    void finish() const;

    std::size_t buffered() const { return buffer_.size() - offset_; }
    // The bytes held for frames to come; small again once a large frame has been taken.
    std::size_t capacity() const { return buffer_.capacity(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t offset_ = 0;
};

}  // namespace kavo
