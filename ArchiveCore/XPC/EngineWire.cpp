/*
 * Converts errors, paths and byte blocks to the values a frame carries and back, and builds the
 * schema of selectors that both ends share. The schema uses the error conversion itself, to
 * prepare the answer for a request that was never answered.
 */
#include "XPC/EngineWire.h"

#include "Models/ArchiveError.h"
#include "XPC/EngineDTO.h"

namespace kavo {

WireValue toWire(const RemoteError& error) {
    WireValue userInfo = WireValue::object();
    for (const auto& [key, value] : error.userInfo) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            userInfo[key] = *text;
        } else {
            // Tagged as binary, because the reader tells bytes from text by that tag alone.
            userInfo[key] = WireValue::binary(std::get<Bytes>(value));
        }
    }
    return {{"domain", error.domain}, {"code", error.code}, {"userInfo", std::move(userInfo)}};
}

RemoteError remoteErrorFromWire(const WireValue& value) {
    RemoteError error;
    error.domain = value.at("domain").get<std::string>();
    error.code = value.at("code").get<std::int64_t>();
    for (const auto& [key, entry] : value.at("userInfo").items()) {
        if (entry.is_binary()) {
            error.userInfo.emplace(key, Bytes(entry.get_binary()));
        } else {
            error.userInfo.emplace(key, entry.get<std::string>());
        }
    }
    return error;
}

WireValue toWire(const std::filesystem::path& path) {
    // A path need not be valid UTF-8, and the frame encoder throws for a text that is not, so it
    // travels as a byte string.
    const std::string& raw = path.native();
    return WireValue::binary(Bytes(raw.begin(), raw.end()));
}

WireValue toWire(Bytes bytes) { return WireValue::binary(std::move(bytes)); }

// Leaves an empty byte string behind. A null or other non-binary value makes get_binary() throw,
// so an optional must be tested for null first.
Bytes takeBytes(WireValue& value) { return std::move(static_cast<Bytes&>(value.get_binary())); }

std::shared_ptr<const WireSchema> engineWireSchema() {
    // Built once, on the first call, and shared by later callers.
    static const auto schema = [] {
        using K = WireKind;
        const auto engine = ConnectionRole::engine;
        const WireValue unanswered = toWire(XPCErrorBox::nsError(ArchiveError::internalError(std::string(kUnansweredDetail))));
        // The last list of an entry lines up with its reply kinds: for list, null for the bytes
        // and the error for the optional error.
        return std::make_shared<const WireSchema>(std::vector<SelectorSpec>{
            // The service answers the version at once; an empty text stands in should that ever fail.
            {std::string(selectors::version), engine, true, {}, {K::text}, {WireValue("")}},
            {std::string(selectors::configure), engine, false, {K::text}, {}, {}},
            {std::string(selectors::list), engine, true, {K::bytes, K::optionalText},
             {K::optionalBytes, K::optionalError}, {nullptr, unanswered}},
            {std::string(selectors::extract), engine, true, {K::text, K::bytes}, {K::optionalError}, {unanswered}},
            {std::string(selectors::compress), engine, true, {K::text, K::bytes}, {K::optionalError}, {unanswered}},
            {std::string(selectors::cancel), engine, false, {K::text}, {}, {}},
            {std::string(selectors::event), ConnectionRole::application, false, {K::text, K::bytes}, {}, {}},
        });
    }();
    return schema;
}

}  // namespace kavo
