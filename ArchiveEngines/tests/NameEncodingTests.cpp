#include <gtest/gtest.h>

#include <string>

#include "ArchiveFixtures.h"
#include "ArchiveNameEncoding.h"
#include "LibarchiveEngine.h"

namespace kavo {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(ArchiveNameEncoding, StrictUtf8Table) {
    struct Case { std::string bytes; bool utf8; };
    const Case cases[] = {
        {"", true},
        {"plain/ascii.txt", true},
        {"中文/文件.txt", true},
        {"\xF0\x9F\x98\x80", true},     // U+1F600
        {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF
        {"\xC0\xAF", false},            // overlong slash
        {"\xC1\xBF", false},
        {"\xE0\x80\x80", false},        // overlong
        {"\xED\xA0\x80", false},        // surrogate
        {"\xF4\x90\x80\x80", false},    // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},                // stray continuation
        {"abc\xE4\xB8", false},         // cut off at the end
        {"\xD6\xD0\xCE\xC4", false},    // GB18030 bytes of 中文
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArchiveNameEncoding::isUTF8(c.bytes.c_str()), c.utf8) << testing::PrintToString(c.bytes);
    }
}

TEST(ArchiveNameEncoding, CodePage437TraceTable) {
    struct Case { std::string text; bool traces; };
    const Case cases[] = {
        {"readme.txt", false},
        {"中文文件名.txt", false},
        {"café.txt", false},          // one accented letter scores 1
        {"éé.txt", true},             // two score 2
        {"ÿÀ", true},                 // both ends of the Latin-1 letter range
        {"αβ", true},                 // a Greek pair
        {"Ω", false},                 // one Greek letter
        {"╔", true},                  // box drawing scores 2 alone
        {"▒", true},                  // a shade scores 2 alone
        {"×÷", true},                 // signs inside the Latin-1 range count like letters
        {"€€", false},                // non-ASCII outside every scored range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArchiveNameEncoding::hasCP437Artifacts(c.text), c.traces) << c.text;
    }
}

TEST(LegacyDecision, LooksAtTheFirst24NamesOnly) {
    TempDir dir;
    const std::string gbName = "\xD6\xD0\xCE\xC4.txt";  // 中文.txt in GB18030, written as raw bytes
    std::vector<test::FixtureEntry> first24;
    for (int i = 0; i < 24; ++i) first24.push_back(test::file("name" + std::to_string(i), "x"));

    std::vector<test::FixtureEntry> legacyFirst = {test::file(gbName, "x")};
    std::vector<test::FixtureEntry> legacyLate = first24;
    legacyLate.push_back(test::file(gbName, "x"));
    std::vector<test::FixtureEntry> legacy24th(first24.begin(), first24.end() - 1);
    legacy24th.push_back(test::file(gbName, "x"));
    std::vector<test::FixtureEntry> cp437 = {test::file("\xE2\x95\x94\xE2\x95\x90.txt", "x")};  // ╔═

    struct Case { const char* name; std::vector<test::FixtureEntry> entries; bool legacy; };
    const Case cases[] = {
        {"ascii", first24, false},
        {"legacy-first", legacyFirst, true},
        {"legacy-24th", legacy24th, true},
        {"legacy-25th", legacyLate, false},
        {"cp437-looking", cp437, true},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        const fs::path archive = dir / (std::string(c.name) + ".tar");
        test::writeArchive(archive, test::archiveFormat("ustar"), c.entries);
        EXPECT_EQ(LibarchiveEngine::needsLegacyDecoding(archive, std::nullopt), c.legacy) << c.name;
    }
    test::writeFile(dir / "not-an-archive", "hello, this is no archive at all\n");
    EXPECT_FALSE(LibarchiveEngine::needsLegacyDecoding(dir / "not-an-archive", std::nullopt));
    EXPECT_FALSE(LibarchiveEngine::needsLegacyDecoding(dir / "missing", std::nullopt));
}

}  // namespace
}  // namespace kavo
