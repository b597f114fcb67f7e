/*
 * Feeds a table of URL texts through CommandURL::parse and compares the command, the paths and,
 * where a row names one, the host. The same text goes to CommandURL::matches, which must agree
 * with parse on whether it is a command URL at all. The last test builds one very long URL to show
 * that length neither loses nor reorders paths.
 */
#include "CommandURL.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <optional>

namespace kavo {
namespace {

using Command = CommandURL::Command;

struct Case {
    const char* name;
    const char* text;
    std::optional<Command> command;  // nullopt: not a command URL at all
    QStringList paths;
    // Null leaves the host unchecked, while an empty string is checked and expects an empty host,
    // as in kavo:?path=/a.zip.
    const char* host = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A bad path costs that path, not the command: a row whose one path holds %00 still expects
// Extract, with an empty list.
const Case kCases[] = {
    {"Extract", "kavo://extract?path=%2Fhome%2Fu%2Fa.zip", Command::Extract, {"/home/u/a.zip"}},
    {"CompressKeepsOrderAndRepeats",
     "kavo://compress?path=/b&path=/a&path=/b", Command::Compress, {"/b", "/a", "/b"}},
    {"OtherHostExtractsWithSettings", "kavo://unpack?path=/a.zip", Command::Open, {"/a.zip"}, "unpack"},
    {"NoHost", "kavo:?path=/a.zip", Command::Open, {"/a.zip"}, ""},
    {"UpperCaseHostIsAnotherHost", "kavo://EXTRACT?path=/a.zip", Command::Open, {"/a.zip"}, "EXTRACT"},
    {"UpperCaseSchemeIsNoCommand", "KAVO://extract?path=/a.zip", std::nullopt, {}},
    {"OtherSchemeIsNoCommand", "file:///a.zip", std::nullopt, {}},
    {"EncodedUtf8SpacePlusAndHash",
     "kavo://extract?path=/%E6%A1%8C%E9%9D%A2/a%20%231+b%2Bc.zip", Command::Extract,
     {QString::fromUtf8("/桌面/a #1+b+c.zip")}},
    {"EncodedItemName", "kavo://extract?pa%74h=/a.zip", Command::Extract, {"/a.zip"}},
    {"RelativeDropped", "kavo://extract?path=a.zip&path=./b.zip&path=/c.zip", Command::Extract, {"/c.zip"}},
    {"EmptyAndValuelessDropped", "kavo://extract?path=&path&path=/c.zip", Command::Extract, {"/c.zip"}},
    {"OtherItemNamesIgnored", "kavo://extract?Path=/a&paths=/b&x=1", Command::Extract, {}},
    {"NoQuery", "kavo://extract", Command::Extract, {}},
    {"NulDropped", "kavo://extract?path=/a%00.zip", Command::Extract, {}},
    {"InvalidUtf8Dropped", "kavo://extract?path=/%C4%E3.zip&path=/b.zip", Command::Extract, {"/b.zip"}},
    {"Cleaned", "kavo://extract?path=/home//u/./x/../a.zip", Command::Extract, {"/home/u/a.zip"}},
    {"UserPortPathAndFragmentNotRead",
     "kavo://me@extract:99/some/path?path=/a.zip#path=/b.zip", Command::Extract, {"/a.zip"}, "extract"},
};

class CommandURLParse : public ::testing::TestWithParam<Case> {};

TEST_P(CommandURLParse, Reads) {
    const Case& c = GetParam();
    const auto parsed = CommandURL::parse(QString::fromUtf8(c.text));
    // ASSERT rather than EXPECT, because the lines below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), c.command.has_value());
    EXPECT_EQ(CommandURL::matches(QString::fromUtf8(c.text)), c.command.has_value());
    if (!parsed) {
        return;
    }
    EXPECT_EQ(parsed->command, *c.command);
    EXPECT_EQ(parsed->paths, c.paths);
    if (c.host) {
        EXPECT_EQ(parsed->host, QString::fromUtf8(c.host));
        // An empty host has to show up in the log text as a question mark; the other hosts in the
        // table appear unchanged.
        EXPECT_EQ(parsed->hostForLog(), *c.host ? QString::fromUtf8(c.host) : QStringLiteral("?"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandURLParse, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandURLParse, TakesOneUrlLongerThanACommandLineArgument) {
    // One compress command carries every selected item, past the 128 KiB of one argument.
    QString text = QStringLiteral("kavo://compress?");
    QStringList expected;
    for (int i = 0; i < 4000; ++i) {
        const QString path = QStringLiteral("/home/u/photos/%1-一个很长的文件名.jpg").arg(i);
        expected.append(path);
        // Each of the 8 Chinese characters is 3 UTF-8 bytes and so 9 ASCII characters once
        // encoded, which makes fromLatin1 lossless. The last '&' leaves an empty item that must
        // add no path.
        text += QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)) + u'&';
    }
    ASSERT_GT(text.toUtf8().size(), 128 * 1024);
    const auto parsed = CommandURL::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->paths, expected);
}

}  // namespace
}  // namespace kavo
