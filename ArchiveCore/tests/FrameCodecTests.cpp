/*
 * Checks the layer that turns frames into bytes and back, and the schema that judges their
 * arguments. A frame is a CBOR map behind a four-byte big-endian length. The decoder is fed pieces
 * of any size, next() yields a frame once it is complete, and finish() complains if a partial one
 * is left. Malformed bytes are refused while decoding; a well-formed frame can still be refused by
 * the schema for its selector, its receiving side or the kinds of its values. Many bad inputs are
 * built by hand or with the JSON library directly, since the encoder is not meant to produce them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "XPC/FrameCodec.h"
#include "XPC/WireSchema.h"

namespace kavo {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Takes the declared length apart from the body, so a test can announce more or less than it
// sends.
Bytes withHeader(const Bytes& body, std::size_t declared) {
    Bytes out(4 + body.size());
    // Writes the highest byte first: a declared length of 258 becomes 00 00 01 02.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(declared >> (8 * (3 - i)));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}
Bytes withHeader(const Bytes& body) { return withHeader(body, body.size()); }
// Encodes without going through FrameCodec, so a body can break the frame rules and still be valid
// CBOR.
Bytes cbor(const json& value) { return json::to_cbor(value); }

// Carries one binary and one text entry in userInfo, the two kinds that must stay distinct when an
// error crosses.
json errorObject() {
    return {{"domain", "com.kavo.engine"}, {"code", 2},
            {"userInfo", {{"com.kavo.archiveError", json::binary({'{', '}'})}, {"note", "text"}}}};
}

// Feeds `bytes` and takes frames until the decoder wants more; then ends the stream.
std::vector<Frame> decodeAll(const Bytes& bytes) {
    FrameDecoder decoder;
    decoder.feed(bytes);
    std::vector<Frame> frames;
    while (auto frame = decoder.next()) frames.push_back(std::move(*frame));
    // Bytes left over at this point belong to an unfinished frame, and finish() throws for them.
    decoder.finish();
    return frames;
}

TEST(FrameCodec, EveryFrameTypeRoundTripsWithEveryValueKind) {
    // Covers non-ASCII text, null, raw bytes that are not valid text (0xFF and an embedded zero),
    // and a nested error object.
    WireArgs args{json("tâche"), json(nullptr), json::binary({0x2F, 0xFF, 0x00, 0x61}), errorObject()};
    std::vector<Frame> sent{Frame::hello(ConnectionRole::engine), Frame::call(7, "listWithUrl:password:reply:", args),
                            Frame::reply(7, args), Frame::message("cancelWithTaskID:", {json("A")})};
    Bytes stream;
    for (const auto& frame : sent) {
        auto bytes = FrameCodec::encode(frame);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // Byte by byte, as a slow socket might deliver it.
    FrameDecoder decoder;
    std::vector<Frame> got;
    for (std::uint8_t byte : stream) {
        // The span points at a loop variable that changes on the next pass, so the decoder has to
        // keep its own copy.
        decoder.feed(std::span(&byte, 1));
        while (auto frame = decoder.next()) got.push_back(std::move(*frame));
    }
    decoder.finish();
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // All members are compared for all four frame types, so those a type does not use must
        // also come back as they started.
        EXPECT_EQ(got[i].type, sent[i].type);
        EXPECT_EQ(got[i].id, sent[i].id);
        EXPECT_EQ(got[i].selector, sent[i].selector);
        EXPECT_EQ(got[i].args, sent[i].args);
        EXPECT_EQ(got[i].proto, sent[i].proto);
        EXPECT_EQ(got[i].role, sent[i].role);
    }
    EXPECT_EQ(got[0].role, "engine");
    EXPECT_EQ(got[0].proto, 1u);
    EXPECT_TRUE(got[1].args[2].is_binary());  // bytes stay bytes, texts stay texts
    EXPECT_TRUE(got[1].args[3]["userInfo"]["com.kavo.archiveError"].is_binary());
    EXPECT_TRUE(got[1].args[3]["userInfo"]["note"].is_string());
}

TEST(FrameCodec, HeaderIsBigEndianBodyLength) {
    auto bytes = FrameCodec::encode(Frame::message("cancelWithTaskID:", {json("A")}));
    // The first byte is widened before the shift: as a plain int, a value of 128 or more would
    // land in the sign bit.
    std::size_t length = (std::size_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    // The length counts the body alone, without the four bytes that hold it.
    EXPECT_EQ(length, bytes.size() - 4);
}

TEST(FrameCodec, MalformedStreamsAreRefused) {
    // A valid call, from which several bad inputs below are made by changing one thing.
    json call = {{"t", 1}, {"id", 3}, {"sel", "s"}, {"args", json::array()}};
    Bytes callBody = cbor(call);
    Bytes trailing = callBody;
    // The CBOR item is complete, but the frame has one byte more; a frame must hold exactly one
    // item.
    trailing.push_back(0x00);
    Bytes tagged{0xC1};  // tag 1 around the map
    tagged.insert(tagged.end(), callBody.begin(), callBody.end());
    // Spells out {"t": 3, "t": 3}. A json object cannot hold the same key twice, so this has to be
    // written as bytes.
    Bytes duplicate{0xA2, 0x61, 't', 0x03, 0x61, 't', 0x03};
    // The map {1: 3}, also written by hand because json object keys are always strings.
    Bytes intKey{0xA1, 0x01, 0x03};
    // Forty arrays of one element each, with a null in the innermost.
    Bytes deep(40, 0x81);  // arrays inside arrays
    deep.push_back(0xF6);
    json badUtf8 = call;
    // 0xC3 opens a two-byte character, but 0x28 cannot continue one. to_cbor writes the string
    // without checking it.
    badUtf8["sel"] = std::string("\xC3\x28");
    json floatType = call;
    // Equal to 1 as a number but encoded as a float, which must not pass for an integer type.
    floatType["t"] = 1.0;
    // One byte per value on the wire, many times that once built.
    json manyValues = {{"t", 3}, {"sel", "eventWithTaskID:eventData:"}, {"args", json::array()}};
    for (int i = 0; i < 1000; ++i) manyValues["args"].push_back(i % 2 ? json::object() : json(nullptr));
    // Only eight bytes long, so the frame itself is complete; the refusal must come from the
    // announced count, before room is made for that many values.
    Bytes hugeArray{0xA1, 0x61, 'x', 0x9A, 0x7F, 0xFF, 0xFF, 0xFF};  // {x: [2^31 - 1 values...]}, none present

    struct Case {
        const char* name;
        Bytes stream;
        const char* message;  // a piece of the complaint
    };
    // Each row names the complaint it expects, so an input refused for the wrong reason fails too.
    // For "limit + 1" no body follows: the header alone must be refused, or the complaint would be
    // about a missing body. "truncated body" declares the full size but sends one byte less, so
    // the error appears only when the stream ends.
    std::vector<Case> cases{
        {"length 0", withHeader({}, 0), "out of range"},
        {"length 1, an empty map", withHeader({0xA0}), "no member 't'"},
        {"length 1, a number", withHeader({0x01}), "not a map"},
        {"limit + 1", withHeader({}, kMaxFrameLength + 1), "out of range"},
        {"truncated header", Bytes{0x00, 0x00, 0x01}, "inside a frame header"},
        {"truncated body", withHeader(Bytes(callBody.begin(), callBody.end() - 1), callBody.size()), "inside a frame body"},
        {"CBOR item shorter than the frame", withHeader(trailing), "bad CBOR"},
        {"not CBOR", withHeader({0xFF, 0xFF}), "bad CBOR"},
        {"array", withHeader(cbor(json::array({1, 2}))), "not a map"},
        {"tag", withHeader(tagged), "bad CBOR"},
        {"unknown t", withHeader(cbor({{"t", 4}})), "unknown frame type"},
        {"negative t", withHeader(cbor({{"t", -1}})), "not an unsigned integer"},
        {"float t", withHeader(cbor(floatType)), "not an unsigned integer"},
        {"call without id", withHeader(cbor({{"t", 1}, {"sel", "s"}, {"args", json::array()}})), "no member 'id'"},
        {"reply without args", withHeader(cbor({{"t", 2}, {"id", 1}})), "no member 'args'"},
        {"message with id", withHeader(cbor({{"t", 3}, {"id", 1}, {"sel", "s"}, {"args", json::array()}})), "unknown members"},
        {"hello without role", withHeader(cbor({{"t", 0}, {"proto", 1}})), "no member 'role'"},
        {"text id", withHeader(cbor({{"t", 2}, {"id", "1"}, {"args", json::array()}})), "not an unsigned integer"},
        {"args not an array", withHeader(cbor({{"t", 3}, {"sel", "s"}, {"args", "x"}})), "not an array"},
        {"selector not UTF-8", withHeader(cbor(badUtf8)), "UTF-8"},
        {"duplicate key", withHeader(duplicate), "duplicate"},
        {"integer key", withHeader(intKey), "bad CBOR"},
        {"nested too deeply", withHeader(deep), "nested too deeply"},
        {"a thousand values", withHeader(cbor(manyValues)), "too many values"},
        {"an array announcing more values than any frame holds", withHeader(hugeArray), "too many values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeAll(c.stream);
            ADD_FAILURE() << "decoded";
        } catch (const FrameError& e) {
            // Looks for a piece of the message, so the rest of the wording may change freely.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(FrameCodec, ABodyOfExactlyTheLimitPassesAndOneByteMoreDoesNot) {
    // One binary argument of n bytes, so the body grows by exactly one byte for each step of n.
    auto messageWith = [](std::size_t n) { return Frame::message("m", {json::binary(Bytes(n, 0x5A))}); };
    // The CBOR overhead is the same for any byte string of 64 KiB to 4 GiB.
    std::size_t overhead = FrameCodec::encode(messageWith(1 << 16)).size() - 4 - (1 << 16);
    // Leaves just enough room for the overhead, so the body comes to kMaxFrameLength and the whole
    // encoding to four bytes more.
    std::size_t fitting = kMaxFrameLength - overhead;

    auto bytes = FrameCodec::encode(messageWith(fitting));
    EXPECT_EQ(bytes.size(), 4 + kMaxFrameLength);
    FrameDecoder decoder;
    // The first 64 bytes hold the whole header and only the beginning of the body.
    decoder.feed(std::span(bytes.data(), 64));
    EXPECT_FALSE(decoder.next().has_value());  // a header at the limit waits for its body
    decoder.feed(std::span(bytes).subspan(64));
    bytes = {};
    auto frame = decoder.next();
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->args.size(), 1u);
    EXPECT_EQ(frame->args[0].get_binary().size(), fitting);
    frame.reset();
    // The encoder refuses the frame itself, with its own exception type, so an oversized body is
    // not left for the receiver to find.
    EXPECT_THROW(FrameCodec::encode(messageWith(fitting + 1)), FrameTooLarge);
}

TEST(FrameCodec, TheDecoderLetsGoOfALargeFrameOnceItHasBeenTaken) {
    auto big = FrameCodec::encode(Frame::message("m", {json::binary(Bytes(8 << 20, 1))}));
    auto small = FrameCodec::encode(Frame::message("m", {json("A")}));
    FrameDecoder decoder;
    decoder.feed(big);
    // Three bytes are less than a header, so the decoder cannot even know the next frame's length
    // yet.
    decoder.feed(std::span(small).first(3));
    ASSERT_TRUE(decoder.next().has_value());
    EXPECT_FALSE(decoder.next().has_value());  // a piece of the next frame is still held
    decoder.feed(std::span(small).subspan(3));
    ASSERT_TRUE(decoder.next().has_value());
    EXPECT_EQ(decoder.buffered(), 0u);
    // The large frame took over 8 MiB. A capacity of at most 1 MiB shows that the storage was
    // given back, not just marked empty.
    EXPECT_LE(decoder.capacity(), std::size_t{1} << 20);
}

TEST(FrameCodec, TextsThatAreNotUtf8AreNotSent) {
    // 0xFF occurs nowhere in valid UTF-8.
    EXPECT_THROW(FrameCodec::encode(Frame::message("m", {json(std::string("\xFF"))})), FrameError);
    json error = errorObject();
    // The first two bytes of a three-byte character, used as a key: object keys inside a nested
    // error are checked as well as values.
    error["userInfo"][std::string("\xE4\xB8")] = "cut";
    EXPECT_THROW(FrameCodec::encode(Frame::reply(1, {error})), FrameError);
}

class WireSchemaTest : public ::testing::Test {
protected:
    // Each row gives the selector, the side that receives it, whether it is a call with a reply,
    // the argument kinds and the reply kinds. The tests need one call and a one-way message in
    // each direction.
    WireSchema schema{{
        {"listWithUrl:password:reply:", ConnectionRole::engine, true, {WireKind::bytes, WireKind::optionalText},
         {WireKind::optionalBytes, WireKind::optionalError}, {}},
        {"cancelWithTaskID:", ConnectionRole::engine, false, {WireKind::text}, {}, {}},
        {"eventWithTaskID:eventData:", ConnectionRole::application, false, {WireKind::text, WireKind::bytes}, {}, {}},
    }};
};

TEST_F(WireSchemaTest, ArgumentsAreCheckedBySelectorArityAndType) {
    json path = json::binary({'/', 'a'});
    json badError = errorObject();
    // A number in userInfo makes the error invalid, although its other members are fine.
    badError["userInfo"]["n"] = 3;
    // Lacks userInfo altogether, which the schema does not treat as optional.
    json shortError = {{"domain", "d"}, {"code", 2}};
    struct Case {
        const char* name;
        Frame frame;
        // The side that received the frame; the same frame can be right for one side and refused
        // by the other.
        ConnectionRole local;
        bool accepted;
    };
    // Most refused rows differ from an accepted one in a single respect: kind, count, frame type
    // or receiving side. Null passes for the optional password but not for a task id. The last
    // selector differs from a known one only in the case of one letter, so names must match
    // exactly.
    std::vector<Case> cases{
        {"listing without password", Frame::call(1, "listWithUrl:password:reply:", {path, nullptr}), ConnectionRole::engine, true},
        {"listing with password", Frame::call(1, "listWithUrl:password:reply:", {path, "pw"}), ConnectionRole::engine, true},
        {"listing with a text location", Frame::call(1, "listWithUrl:password:reply:", {"/a", nullptr}), ConnectionRole::engine, false},
        {"listing with bytes as password", Frame::call(1, "listWithUrl:password:reply:", {path, path}), ConnectionRole::engine, false},
        {"listing short of one value", Frame::call(1, "listWithUrl:password:reply:", {path}), ConnectionRole::engine, false},
        {"listing with one value too many", Frame::call(1, "listWithUrl:password:reply:", {path, nullptr, nullptr}), ConnectionRole::engine, false},
        {"listing sent as a message", Frame::message("listWithUrl:password:reply:", {path, nullptr}), ConnectionRole::engine, false},
        {"cancel sent as a call", Frame::call(2, "cancelWithTaskID:", {"A"}), ConnectionRole::engine, false},
        {"cancel", Frame::message("cancelWithTaskID:", {"A"}), ConnectionRole::engine, true},
        {"cancel with a null id", Frame::message("cancelWithTaskID:", {nullptr}), ConnectionRole::engine, false},
        {"cancel reaching the application", Frame::message("cancelWithTaskID:", {"A"}), ConnectionRole::application, false},
        {"event", Frame::message("eventWithTaskID:eventData:", {"A", path}), ConnectionRole::application, true},
        {"event reaching the engine", Frame::message("eventWithTaskID:eventData:", {"A", path}), ConnectionRole::engine, false},
        {"unknown selector", Frame::message("cancelWithTaskId:", {"A"}), ConnectionRole::engine, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(schema.checkIncoming(c.frame, c.local));
        } else {
            EXPECT_THROW(schema.checkIncoming(c.frame, c.local), FrameError);
        }
    }

    // A reply frame carries an id but no selector, so its kinds have to be looked up through the
    // call it answers.
    const auto& reply = schema.find("listWithUrl:password:reply:")->replyArgs;
    // Both reply values are optional: a listing comes with a null error, and a failure with null
    // data.
    EXPECT_NO_THROW(WireSchema::checkValues(reply, {path, nullptr}, "r"));
    EXPECT_NO_THROW(WireSchema::checkValues(reply, {nullptr, errorObject()}, "r"));
    EXPECT_THROW(WireSchema::checkValues(reply, {nullptr, badError}, "r"), FrameError);
    EXPECT_THROW(WireSchema::checkValues(reply, {nullptr, shortError}, "r"), FrameError);
    // A bare text is not accepted in place of an error object.
    EXPECT_THROW(WireSchema::checkValues(reply, {nullptr, "error"}, "r"), FrameError);
}

}  // namespace
}  // namespace kavo
