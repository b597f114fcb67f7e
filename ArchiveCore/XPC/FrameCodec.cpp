#include "XPC/FrameCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "Support/Utf8.h"

namespace kavo {

const char* roleName(ConnectionRole role) {
    return role == ConnectionRole::application ? "application" : "engine";
}

Frame Frame::hello(ConnectionRole role) {
    Frame frame;
    frame.type = FrameType::hello;
    frame.proto = kWireProtocolVersion;
    frame.role = roleName(role);
    return frame;
}

Frame Frame::call(std::uint64_t id, std::string selector, WireArgs args) {
    Frame frame;
    frame.type = FrameType::call;
    frame.id = id;
    frame.selector = std::move(selector);
    frame.args = std::move(args);
    return frame;
}

Frame Frame::reply(std::uint64_t id, WireArgs args) {
    Frame frame;
    frame.type = FrameType::reply;
    frame.id = id;
    frame.args = std::move(args);
    return frame;
}

Frame Frame::message(std::string selector, WireArgs args) {
    Frame frame;
    frame.type = FrameType::message;
    frame.selector = std::move(selector);
    frame.args = std::move(args);
    return frame;
}

namespace {

using json = nlohmann::json;

// The frame map nests at most four deep (frame, args, error object, userInfo). A limit a
// little above that keeps a hostile body from recursing the parser off the stack.
constexpr std::size_t kMaxNesting = 8;
// The largest frame of the schema holds about a dozen values. Each value costs one byte or
// so on the wire but tens of bytes once built, so a bound on their number, not only on the
// frame's length, keeps one frame from exhausting the receiver's memory.
constexpr std::size_t kMaxValues = 256;
// What start_array and start_object are told for a container of indefinite length.
constexpr std::size_t kUnknownLength = static_cast<std::size_t>(-1);
// The buffer a frame decoder keeps between frames; more is given back once it is empty.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

// Builds the value like the library's own DOM parser, but refuses deep nesting, more values
// than any frame holds, duplicate map keys and non-text keys, and keeps the parser's
// complaint instead of throwing.
class BoundedBuilder {
public:
    json root;
    std::string error;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool value) { return put(json(value)); }
    bool number_integer(json::number_integer_t value) { return put(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
    bool number_float(json::number_float_t value, const std::string&) { return put(json(value)); }
    bool string(json::string_t& value) { return put(json(std::move(value))); }
    bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

    bool start_object(std::size_t length) { return open(json::object(), length); }
    bool key(json::string_t& key) {
        if (stack_.back()->contains(key)) return refuse("duplicate map key");
        key_ = std::move(key);
        return true;
    }
    bool end_object() { stack_.pop_back(); return true; }
    bool start_array(std::size_t length) { return open(json::array(), length); }
    bool end_array() { stack_.pop_back(); return true; }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return refuse(e.what());
    }

private:
    bool refuse(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    json* place(json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(value));
            return &top->back();
        }
        json& slot = (*top)[key_];
        slot = std::move(value);
        return &slot;
    }

    bool counted() {
        if (++values_ > kMaxValues) return refuse("too many values");
        return true;
    }

    bool put(json value) {
        if (!counted()) return false;
        place(std::move(value));
        return true;
    }

    // `length`: the number of elements or pairs announced, refused before any is read.
    bool open(json container, std::size_t length) {
        if (!counted()) return false;
        if (length != kUnknownLength && length > kMaxValues - values_) return refuse("too many values");
        if (stack_.size() >= kMaxNesting) return refuse("CBOR nested too deeply");
        stack_.push_back(place(std::move(container)));
        return true;
    }

    std::vector<json*> stack_;
    std::string key_;
    std::size_t values_ = 0;
};

void requireUtf8(std::string_view text, const char* what) {
    if (!isValidUtf8(text)) throw FrameError(std::string(what) + " is not valid UTF-8");
}

// Every text in a value, map keys included, must be UTF-8 before it goes out as a CBOR text.
void requireUtf8Texts(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        requireUtf8(value.get_ref<const std::string&>(), "a text");
        break;
    case json::value_t::array:
        for (const auto& element : value) requireUtf8Texts(element);
        break;
    case json::value_t::object:
        for (const auto& [key, element] : value.items()) {
            requireUtf8(key, "a map key");
            requireUtf8Texts(element);
        }
        break;
    default:
        break;
    }
}

std::uint64_t unsignedMember(const json& map, const char* key) {
    const json& value = map.at(key);
    if (!value.is_number_unsigned()) throw FrameError(std::string("frame member '") + key + "' is not an unsigned integer");
    return value.get<std::uint64_t>();
}

std::string textMember(const json& map, const char* key) {
    const json& value = map.at(key);
    if (!value.is_string()) throw FrameError(std::string("frame member '") + key + "' is not a text");
    std::string text = value.get<std::string>();
    requireUtf8(text, key);
    return text;
}

// Moved out: a listing's bytes are not copied again.
WireArgs argsMember(json& map) {
    json& value = map.at("args");
    if (!value.is_array()) throw FrameError("frame member 'args' is not an array");
    return std::move(*value.get_ptr<json::array_t*>());
}

// A lower bound of the encoded size: the bytes of every text and byte string.
std::size_t payloadSize(const json& value) {
    switch (value.type()) {
    case json::value_t::string: return value.get_ref<const std::string&>().size();
    case json::value_t::binary: return value.get_binary().size();
    case json::value_t::array:
    case json::value_t::object: {
        std::size_t total = 0;
        for (const auto& element : value) total += payloadSize(element);
        return total;
    }
    default: return 0;
    }
}

}  // namespace

std::vector<std::uint8_t> FrameCodec::encode(Frame frame) {
    json map = json::object();
    map["t"] = static_cast<int>(frame.type);
    switch (frame.type) {
    case FrameType::hello:
        map["proto"] = frame.proto;
        map["role"] = frame.role;
        break;
    case FrameType::call:
        map["id"] = frame.id;
        map["sel"] = frame.selector;
        map["args"] = std::move(frame.args);
        break;
    case FrameType::reply:
        map["id"] = frame.id;
        map["args"] = std::move(frame.args);
        break;
    case FrameType::message:
        map["sel"] = frame.selector;
        map["args"] = std::move(frame.args);
        break;
    }
    requireUtf8Texts(map);
    std::size_t payload = payloadSize(map);
    if (payload > kMaxFrameLength) {
        throw FrameTooLarge("frame of more than " + std::to_string(payload) + " bytes exceeds the limit");
    }

    std::vector<std::uint8_t> bytes(kFrameHeaderLength, 0);
    bytes.reserve(kFrameHeaderLength + payload + 64);
    json::to_cbor(map, bytes);
    std::size_t length = bytes.size() - kFrameHeaderLength;
    if (length > kMaxFrameLength) {
        throw FrameTooLarge("frame of " + std::to_string(length) + " bytes exceeds the limit");
    }
    for (std::size_t i = 0; i < kFrameHeaderLength; ++i) {
        bytes[i] = static_cast<std::uint8_t>(length >> (8 * (kFrameHeaderLength - 1 - i)));
    }
    return bytes;
}

Frame FrameCodec::decodeBody(std::span<const std::uint8_t> body) {
    BoundedBuilder builder;
    bool parsed = json::sax_parse(body.begin(), body.end(), &builder, json::input_format_t::cbor, /*strict=*/true);
    if (!parsed) throw FrameError("bad CBOR: " + (builder.error.empty() ? std::string("unreadable") : builder.error));
    json& map = builder.root;
    if (!map.is_object()) throw FrameError("frame is not a map");
    if (!map.contains("t")) throw FrameError("frame has no member 't'");

    std::uint64_t t = unsignedMember(map, "t");
    if (t > static_cast<std::uint64_t>(FrameType::message)) throw FrameError("unknown frame type " + std::to_string(t));
    Frame frame;
    frame.type = static_cast<FrameType>(t);

    std::vector<const char*> keys{"t"};
    switch (frame.type) {
    case FrameType::hello: keys.insert(keys.end(), {"proto", "role"}); break;
    case FrameType::call: keys.insert(keys.end(), {"id", "sel", "args"}); break;
    case FrameType::reply: keys.insert(keys.end(), {"id", "args"}); break;
    case FrameType::message: keys.insert(keys.end(), {"sel", "args"}); break;
    }
    for (const char* key : keys) {
        if (!map.contains(key)) throw FrameError(std::string("frame has no member '") + key + "'");
    }
    if (map.size() != keys.size()) throw FrameError("frame has unknown members");

    switch (frame.type) {
    case FrameType::hello:
        frame.proto = unsignedMember(map, "proto");
        frame.role = textMember(map, "role");
        break;
    case FrameType::call:
        frame.id = unsignedMember(map, "id");
        frame.selector = textMember(map, "sel");
        frame.args = argsMember(map);
        break;
    case FrameType::reply:
        frame.id = unsignedMember(map, "id");
        frame.args = argsMember(map);
        break;
    case FrameType::message:
        frame.selector = textMember(map, "sel");
        frame.args = argsMember(map);
        break;
    }
    return frame;
}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes) {
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameDecoder::next() {
    if (buffered() < kFrameHeaderLength) return std::nullopt;
    const std::uint8_t* head = buffer_.data() + offset_;
    std::size_t length = 0;
    for (std::size_t i = 0; i < kFrameHeaderLength; ++i) length = (length << 8) | head[i];
    if (length == 0 || length > kMaxFrameLength) {
        throw FrameError("frame length " + std::to_string(length) + " out of range");
    }
    if (buffered() - kFrameHeaderLength < length) return std::nullopt;
    std::span<const std::uint8_t> body(head + kFrameHeaderLength, length);
    offset_ += kFrameHeaderLength + length;
    Frame frame = FrameCodec::decodeBody(body);
    if (buffered() == 0) {
        buffer_.clear();
        offset_ = 0;
        // The room a large listing took is not kept for the rest of the connection's life.
        if (buffer_.capacity() > kKeptCapacity) std::vector<std::uint8_t>().swap(buffer_);
    }
    return frame;
}

void FrameDecoder::finish() const {
    if (buffered() == 0) return;
    throw FrameError(buffered() < kFrameHeaderLength ? "stream ended inside a frame header"
                                                     : "stream ended inside a frame body");
}

}  // namespace kavo
