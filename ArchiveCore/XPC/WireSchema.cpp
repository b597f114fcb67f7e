/*
 * Checks the values of decoded frames against a table of selectors. checkIncoming looks the
 * selector up, compares the serving end and the frame type, then the arguments, and throws a
 * FrameError at the first mismatch. checkValues needs no table, so replies, which carry an id but
 * no selector, are held to the same rules.
 */
#include "XPC/WireSchema.h"

#include "Support/Utf8.h"

namespace kavo {
namespace {

bool isUtf8Text(const WireValue& value) {
    return value.is_string() && isValidUtf8(value.get_ref<const std::string&>());
}

// {domain: text, code: integer, userInfo: {text: text or bytes}}, nothing else.
bool isErrorObject(const WireValue& value) {
    // Three members in all, so once the three names below are found there is no room for another.
    if (!value.is_object() || value.size() != 3) return false;
    if (!value.contains("domain") || !isUtf8Text(value["domain"])) return false;
    // True for signed and unsigned integers, but not for 1.0.
    if (!value.contains("code") || !value["code"].is_number_integer()) return false;
    if (!value.contains("userInfo") || !value["userInfo"].is_object()) return false;
    for (const auto& [key, entry] : value["userInfo"].items()) {
        if (!isValidUtf8(key)) return false;
        if (!isUtf8Text(entry) && !entry.is_binary()) return false;
    }
    return true;
}

bool fits(WireKind kind, const WireValue& value) {
    switch (kind) {
    case WireKind::text: return isUtf8Text(value);
    case WireKind::optionalText: return value.is_null() || isUtf8Text(value);
    case WireKind::bytes: return value.is_binary();
    case WireKind::optionalBytes: return value.is_null() || value.is_binary();
    case WireKind::optionalError: return value.is_null() || isErrorObject(value);
    }
    return false;
}

}  // namespace

const SelectorSpec* WireSchema::find(std::string_view selector) const {
    for (const auto& spec : selectors_) {
        // The pointer goes into selectors_, which no method changes, so it stays valid as long as
        // the schema.
        if (spec.selector == selector) return &spec;
    }
    return nullptr;
}

const SelectorSpec& WireSchema::checkIncoming(const Frame& frame, ConnectionRole local) const {
    const SelectorSpec* spec = find(frame.selector);
    if (!spec || spec->servedBy != local) throw FrameError("unknown selector " + sanitizeUtf8(frame.selector));
    bool isCall = frame.type == FrameType::call;
    if (spec->hasReply != isCall) {
        throw FrameError(frame.selector + (isCall ? " is a one-way message, sent as a call" : " is a call, sent as a one-way message"));
    }
    checkValues(spec->args, frame.args, frame.selector);
    return *spec;
}

void WireSchema::checkValues(const std::vector<WireKind>& kinds, const WireArgs& args, std::string_view what) {
    if (args.size() != kinds.size()) {
        throw FrameError(std::string(what) + ": " + std::to_string(args.size()) + " values where " +
                         std::to_string(kinds.size()) + " are due");
    }
    // The counts are equal by now, so args[i] is in range.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (!fits(kinds[i], args[i])) throw FrameError(std::string(what) + ": value " + std::to_string(i) + " has the wrong type");
    }
}

}  // namespace kavo
