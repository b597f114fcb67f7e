/*
 * Holds decodeListing and encodeListing to the results of the longer route through a Json tree and
 * EntryDTO. One test gives both decoders the same valid and malformed texts and expects equal
 * entries or equal error descriptions. The other writes generated entries, compares the bytes with
 * the record writer's output and reads them back. The two helpers turn a DecodingError into a
 * string inside a variant, so success and failure go through one comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "XPC/EngineDTO.h"

namespace kavo {
namespace {

// What the record rules give for a listing text: every element read as an entry record.
std::variant<std::vector<ArchiveEntry>, std::string> byTheRules(const std::string& text) {
    // The first failing element ends the loop by exception, so entries read before it are dropped
    // and just the error text is returned.
    try {
        Json array = parseJSON(text);
        if (!array.is_array()) return std::string("Expected to decode Array<EntryDTO> for the listing.");
        std::vector<ArchiveEntry> entries;
        for (const Json& item : array) entries.push_back(EntryDTO::fromJSON(item).entry());
        return entries;
    } catch (const DecodingError& e) {
        return e.description();
    }
}

std::variant<std::vector<ArchiveEntry>, std::string> decoded(const std::string& text) {
    try {
        // The span borrows the characters of text without copying them.
        return decodeListing(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const DecodingError& e) {
        return e.description();
    }
}

// No expected results are written down: each text must merely be treated alike by both routes. The
// size 18446744073709551615, for instance, is beyond a signed 64-bit integer, and whatever one
// route makes of it the other must too.
TEST(ListingCodec, ReadingGivesWhatTheRecordRulesGive) {
    const std::string entry = R"("path":"a\u00e9\n/\"b\"","size":7,"isDirectory":false,"isEncrypted":true,"isSymlink":false)";
    const std::vector<std::string> texts{
        "[]",
        " [ {" + entry + "} , {" + entry + ",\"modified\":90.5} ] ",
        "[{" + entry + ",\"modified\":null}]",
        "[{" + entry + ",\"modified\":1700000000}]",
        "[{\"modified\":-0.25," + entry + "}]",
        "[{" + entry + ",\"other\":{\"x\":[1]}}]",                                   // extra member
        R"([{"path":"a","size":40.0,"isDirectory":false,"isEncrypted":false,"isSymlink":false}])",  // integral float
        R"([{"path":"a","size":40.5,"isDirectory":false,"isEncrypted":false,"isSymlink":false}])",
        R"([{"path":"a","size":18446744073709551615,"isDirectory":false,"isEncrypted":false,"isSymlink":false}])",
        R"([{"path":"a","path":"b","size":1,"isDirectory":false,"isEncrypted":false,"isSymlink":false}])",
        R"([{"path":"a","size":1,"isDirectory":0,"isEncrypted":false,"isSymlink":false}])",
        R"([{"path":null,"size":1,"isDirectory":false,"isEncrypted":false,"isSymlink":false}])",
        R"([{"size":1,"isDirectory":false,"isEncrypted":false,"isSymlink":false}])",
        R"([{"path":"a","size":1,"isDirectory":false,"isEncrypted":false,"isSymlink":false,"modified":"x"}])",
        "[1]", "[[]]", "{}", "", "[", "[{}] x", "null",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decoded(text), byTheRules(text));
    }
}

TEST(ListingCodec, AListingReadsBackAsWritten) {
    std::vector<ArchiveEntry> entries;
    for (int i = 0; i < 300; ++i) {
        ArchiveEntry entry;
        // The control character, tab, quote and backslash need escaping in JSON, while the Chinese
        // letters test multi-byte text.
        entry.path = "dir " + std::to_string(i) + "/\x01\t\"\\文件.txt";
        entry.size = i * 1000003LL;
        entry.isDirectory = i % 3 == 0;
        entry.isEncrypted = i % 5 == 0;
        entry.isSymlink = i % 7 == 0;
        // Odd entries get a date and even ones none. Eighths are exact in binary, so i = 3 gives
        // 1700000000.375 with no rounding.
        if (i % 2) entry.modifiedDate = Timestamp(std::chrono::duration<double>(1.7e9 + i / 8.0));
        entries.push_back(entry);
    }
    Bytes bytes = encodeListing(entries);
    std::string text(bytes.begin(), bytes.end());
    // The same text as the record's own writer gives.
    Json array = Json::array();
    for (const auto& entry : entries) array.push_back(EntryDTO(entry).toJSON());
    // Comparing text rather than parsed values also pins member order, number format and spacing.
    EXPECT_EQ(text, dumpJSON(array));
    EXPECT_EQ(decodeListing(bytes), entries);
}

}  // namespace
}  // namespace kavo
