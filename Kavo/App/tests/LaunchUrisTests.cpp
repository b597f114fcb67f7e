/*
 * Checks, case by case from a table, how launch arguments become URIs. Each case's arguments are
 * laid out as main() would receive them, passed to launchUris, and compared with the expected
 * list, order included, after the current folder is filled in.
 */
#include "KavoApplication.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavo {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> arguments;
    QStringList uris;  // "%CWD%" stands for the current folder as a URI path
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"AbsolutePath", {"/srv/a #1.zip"}, {"file:///srv/a%20%231.zip"}},
    {"RelativePathMadeAbsolute", {"sub/b.zip"}, {"file://%CWD%/sub/b.zip"}},
    {"UrisAsTheyAre", {"kavo://extract?path=%2Fa.zip", "file:///srv/c.zip", "sftp://host/d.zip"},
     {"kavo://extract?path=%2Fa.zip", "file:///srv/c.zip", "sftp://host/d.zip"}},
    {"NotUtf8ByteForByte", {"/usb/\xC4\xE3.zip"}, {"file:///usb/%C4%E3.zip"}},
    {"BusStartAndEmptySkipped", {"--gapplication-service", ""}, {}},
    {"OrderKept", {"/b", "kavo://compress?path=%2Fa", "/a"}, {"file:///b", "kavo://compress?path=%2Fa", "file:///a"}},
};

class LaunchUris : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchUris, FromArguments) {
    std::vector<std::string> storage{"kavo"};
    storage.insert(storage.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    // The pointers lead into `storage`, which must not grow from here on.
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Keeps '/' unescaped: a folder "/tmp/a b" gives "/tmp/a%20b".
    const QString cwd = QString::fromLatin1(QFile::encodeName(QDir::currentPath()).toPercentEncoding("/"));
    QStringList expected;
    for (QString uri : GetParam().uris) expected.append(uri.replace(QStringLiteral("%CWD%"), cwd));
    EXPECT_EQ(KavoApplication::launchUris(int(storage.size()), argv.data()), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchUris, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavo
