// libFuzzer entry for the frame decoder: any byte stream either yields frames that the
// engine schema accepts or refuses, or is refused itself with a FrameError; nothing else
// (no crash, no other exception, no unbounded recursion).
#include <cstddef>
#include <cstdint>
#include <span>

#include "XPC/EngineWire.h"
#include "XPC/FrameCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto schema = kavo::engineWireSchema();
    kavo::FrameDecoder decoder;
    // Split once, as two reads from a socket would.
    std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    try {
        decoder.feed(std::span(data, cut));
        decoder.feed(std::span(data + cut, size - cut));
        while (auto frame = decoder.next()) {
            if (frame->type == kavo::FrameType::call || frame->type == kavo::FrameType::message) {
                for (auto role : {kavo::ConnectionRole::engine, kavo::ConnectionRole::application}) {
                    try {
                        schema->checkIncoming(*frame, role);
                    } catch (const kavo::FrameError&) {
                    }
                }
            }
            // What decodes must encode again.
            (void)kavo::FrameCodec::encode(std::move(*frame));
        }
        decoder.finish();
    } catch (const kavo::FrameError&) {
    }
    return 0;
}
