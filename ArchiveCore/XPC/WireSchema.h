#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "XPC/Frame.h"

namespace kavo {

// What one positional value may be.
enum class WireKind { text, optionalText, bytes, optionalBytes, optionalError };

// One selector of a remote interface: who serves it, its arguments and, for a call, its
// reply. `unansweredReply` is what a reply handle sends when it is dropped unanswered.
struct SelectorSpec {
    std::string selector;
    ConnectionRole servedBy = ConnectionRole::engine;
    bool hasReply = false;
    std::vector<WireKind> args;
    std::vector<WireKind> replyArgs;
    WireArgs unansweredReply;
};

// The selectors both ends of a connection agree on.
class WireSchema {
public:
    explicit WireSchema(std::vector<SelectorSpec> selectors) : selectors_(std::move(selectors)) {}

    const SelectorSpec* find(std::string_view selector) const;

    // The spec of an incoming call or message for the end `local`; throws FrameError when
    // the selector is unknown, served by the other end, of the other kind, or its
    // arguments do not fit.
    const SelectorSpec& checkIncoming(const Frame& frame, ConnectionRole local) const;

    // Throws FrameError when `args` do not fit `kinds` (count and each value).
    static void checkValues(const std::vector<WireKind>& kinds, const WireArgs& args, std::string_view what);

private:
    std::vector<SelectorSpec> selectors_;
};

}  // namespace kavo
