/*
 * Checks how an ArchiveError travels inside a RemoteError and comes back: as a JSON record, stored
 * as bytes in userInfo under one key, with a fixed domain and code. The first tests send errors
 * both ways through XPCErrorBox and ArchiveErrorDTO; the later ones build damaged or foreign
 * objects by hand. Those end in one of two ways: nothing when no record can be read, or an
 * internalError with the object's description when the record names no usable error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XPC/EngineDTO.h"

namespace kavo {
namespace {

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One sample of each kind, with paths, non-ASCII text and spaces among the details so that the
// JSON step has something to get wrong. The round-trip test compares the count with kindCount, so
// a new kind needs a sample here.
std::vector<ArchiveError> everyCase() {
    return {
        ArchiveError::unsupportedFormat(FormatType::stuffit),
        ArchiveError::fileNotFound("/tmp/归档 1.zip"),
        ArchiveError::pathTraversalBlocked("../../etc/passwd"),
        ArchiveError::unsupportedEntry("dev/sda"),
        ArchiveError::ioError("No space left on device"),
        ArchiveError::internalError("registry 未配置（缺 7zz 路径）"),
        ArchiveError::passwordRequired(),
        ArchiveError::wrongPassword(),
        ArchiveError::passwordRetryLimitExceeded(),
        ArchiveError::corruptArchive(),
        ArchiveError::truncatedArchive(),
        ArchiveError::diskFull(),
        ArchiveError::decompressionBombBlocked(),
        ArchiveError::cancelled(),
    };
}

TEST(XPCErrorBox, EveryCaseRoundTripsThroughTheErrorObject) {
    auto cases = everyCase();
    ASSERT_EQ(cases.size(), std::size_t(ArchiveError::kindCount));
    for (const ArchiveError& error : cases) {
        SCOPED_TRACE(error.what());
        RemoteError object = XPCErrorBox::nsError(error);
        EXPECT_EQ(object.domain, "com.kavo.engine");
        EXPECT_EQ(object.code, 2);
        ASSERT_EQ(object.userInfo.size(), 1u);
        // The value has to be the bytes alternative: the same JSON held as a string is ignored on
        // reading, as a malformed case below shows.
        ASSERT_TRUE(std::holds_alternative<Bytes>(object.userInfo.at("com.kavo.archiveError")));
        EXPECT_EQ(XPCErrorBox::archiveError(object), error);
        EXPECT_EQ(ArchiveErrorDTO::decode(ArchiveErrorDTO::encode(error)), error);
    }
}

TEST(XPCErrorBox, CancelledCarriesJustItsKind) {
    RemoteError object = XPCErrorBox::nsError(ArchiveError::cancelled());
    // Compares the exact bytes, so a kind without details must leave out "detail" altogether
    // instead of sending it empty or null.
    EXPECT_EQ(object, (RemoteError{"com.kavo.engine", 2, {{"com.kavo.archiveError", bytes(R"({"kind":"cancelled"})")}}}));
    EXPECT_EQ(object.localizedDescription(), "操作无法完成（com.kavo.engine 错误 2）");
}

TEST(XPCErrorBox, DetailsThatAreNotUtf8ArriveWithReplacementCharacters) {
    EXPECT_EQ(XPCErrorBox::archiveError(XPCErrorBox::nsError(ArchiveError::ioError("bad \xFF name"))),
              ArchiveError::ioError("bad \xEF\xBF\xBD name"));
    // 0xC3 announces a two-byte character, but "(" cannot continue it. Just the 0xC3 is replaced
    // by U+FFFD (EF BF BD) and the bracket survives.
    EXPECT_EQ(XPCErrorBox::archiveError(XPCErrorBox::nsError(ArchiveError::fileNotFound("/tmp/\xC3("))),
              ArchiveError::fileNotFound("/tmp/\xEF\xBF\xBD("));
}

TEST(XPCErrorBox, MalformedObjectsGiveNothingOrTheGenericInternalError) {
    const std::string key = "com.kavo.archiveError";
    const std::string generic = "操作无法完成（com.kavo.engine 错误 2）";
    struct Case {
        const char* name;
        RemoteError object;
        std::optional<ArchiveError> expected;
    };
    // The domain does not decide whether a record is read: "org.example" with a wrongPassword
    // record still gives wrongPassword, and the domain shows up only in the fallback text. The
    // detail "7Z" matches no format, so that record is treated like an unknown kind. A description
    // in userInfo wins over the text built from domain and code.
    const std::vector<Case> cases = {
        {"no entry", {"com.kavo.engine", 2, {}}, std::nullopt},
        {"entry under another key", {"com.kavo.engine", 2, {{"other", bytes(R"({"kind":"cancelled"})")}}}, std::nullopt},
        {"text instead of bytes", {"com.kavo.engine", 2, {{key, std::string(R"({"kind":"cancelled"})")}}}, std::nullopt},
        {"bytes that are not JSON", {"com.kavo.engine", 2, {{key, bytes("not json")}}}, std::nullopt},
        {"empty bytes", {"com.kavo.engine", 2, {{key, Bytes{}}}}, std::nullopt},
        {"JSON that is no record", {"com.kavo.engine", 2, {{key, bytes(R"({"kind":5})")}}}, std::nullopt},
        {"unknown kind", {"com.kavo.engine", 2, {{key, bytes(R"({"kind":"bogus"})")}}}, ArchiveError::internalError(generic)},
        {"unsupportedFormat without a known format",
         {"com.kavo.engine", 2, {{key, bytes(R"({"kind":"unsupportedFormat","detail":"7Z"})")}}},
         ArchiveError::internalError(generic)},
        {"unknown kind, own description",
         {"com.kavo.engine", 2,
          {{key, bytes(R"({"kind":"bogus"})")}, {std::string(RemoteError::localizedDescriptionKey), std::string("断开")}}},
         ArchiveError::internalError("断开")},
        {"another domain with a readable record",
         {"org.example", 7, {{key, bytes(R"({"kind":"wrongPassword"})")}}}, ArchiveError::wrongPassword()},
        {"another domain with an unknown kind",
         {"org.example", 7, {{key, bytes(R"({"kind":"x"})")}}}, ArchiveError::internalError("操作无法完成（org.example 错误 7）")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XPCErrorBox::archiveError(c.object), c.expected);
    }
}

TEST(XPCErrorBox, StaticDecodeFailsOnBytesThatAreNoRecord) {
    EXPECT_THROW(ArchiveErrorDTO::decode(Bytes{}), DecodingError);
    EXPECT_THROW(ArchiveErrorDTO::decode(bytes("[]")), DecodingError);
    // A well-formed record with an unknown kind gives an empty result instead of throwing. This
    // difference is what lets the malformed cases above end in nothing for unreadable bytes but in
    // internalError for an unknown kind.
    EXPECT_EQ(ArchiveErrorDTO::decode(bytes(R"({"kind":"nope"})")), std::nullopt);
}

}  // namespace
}  // namespace kavo
