/*
 * Checks the settings object against real files in temporary folders: how stored text is read,
 * what changes and a reset write back, and where an archive's files are to go. Two parameterised
 * suites cover reading and placement, one table row per case, with the row's name as the test's
 * name. The last test changes an environment variable of the whole process and puts it back at the
 * end.
 */
#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>

#include "AppSettings.h"
#include "ArchiveFixtures.h"
#include "ModelTestSupport.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Mode = AppSettings::DestinationMode;
using Policy = AppSettings::ConflictPolicy;

struct Stored {
    const char* name;
    const char* text;  // the line written under [General], or nothing
    Mode mode;
    Policy policy;
    // The value expected of all four boolean settings.
    bool switches;
};
// GoogleTest finds this by argument-dependent lookup and shows the case name in a failure instead
// of the bytes of the struct.
void PrintTo(const Stored& row, std::ostream* os) { *os << row.name; }

class StoredValues : public ::testing::TestWithParam<Stored> {};

// The file is written by hand, as a user or an older version would leave it.
TEST_P(StoredValues, ReadBackExactlyOrAsTheDefault) {
    test::application();
    test::TempDir dir;
    // A null text leaves the file out altogether, which differs from a file with empty values.
    if (GetParam().text) test::writeFile(dir / "kavo.conf", std::string("[General]\n") + GetParam().text);
    AppSettings settings(QString::fromStdString((dir / "kavo.conf").native()));
    EXPECT_EQ(settings.destinationMode(), GetParam().mode);
    EXPECT_EQ(settings.conflictPolicy(), GetParam().policy);
    EXPECT_EQ(settings.revealInFinder(), GetParam().switches);
    EXPECT_EQ(settings.notifyOnFinish(), GetParam().switches);
    EXPECT_EQ(settings.rememberPasswords(), GetParam().switches);
    EXPECT_EQ(settings.skipJunkFiles(), GetParam().switches);
    EXPECT_EQ(fs::exists(dir / "kavo.conf"), GetParam().text != nullptr);  // reading writes nothing
}

// The argument must be a string literal, as it is joined to its neighbours: SWITCHES("0") gives
// "kavo.revealInFinder=0", a line break, and so on for the other three keys.
#define SWITCHES(v) "kavo.revealInFinder=" v "\nkavo.notifyOnFinish=" v "\nkavo.rememberPasswords=" v "\nkavo.skipJunkFiles=" v "\n"
// Each key falls back on its own: in NumbersAreNoSwitches the policy is still read as overwrite
// while the switches take their default, true. FALSE also ends as true, so only the exact spelling
// counts. In Lists, QSettings reads an unquoted comma as a list, and even a list that names valid
// values gives the default.
INSTANTIATE_TEST_SUITE_P(Settings, StoredValues, ::testing::Values(
    Stored{"NoFile", nullptr, Mode::alongside, Policy::rename, true},
    Stored{"Exact", "kavo.destinationMode=sameFolder\nkavo.conflictPolicy=skip\n" SWITCHES("false"), Mode::sameFolder, Policy::skip, false},
    Stored{"Custom", "kavo.destinationMode=custom\nkavo.conflictPolicy=ask\n" SWITCHES("true"), Mode::custom, Policy::ask, true},
    Stored{"OtherLetterCase", "kavo.destinationMode=samefolder\nkavo.conflictPolicy=Overwrite\n" SWITCHES("FALSE"), Mode::alongside, Policy::rename, true},
    Stored{"NumbersAreNoSwitches", "kavo.conflictPolicy=overwrite\n" SWITCHES("0"), Mode::alongside, Policy::overwrite, true},
    Stored{"Empty", "kavo.destinationMode=\nkavo.conflictPolicy=\n" SWITCHES(""), Mode::alongside, Policy::rename, true},
    Stored{"Lists", "kavo.destinationMode=custom, sameFolder\n" SWITCHES("false, true"), Mode::alongside, Policy::rename, true}),
    [](const auto& info) { return std::string(info.param.name); });
#undef SWITCHES

TEST(AppSettings, ChangesAreWrittenThroughAndResetWritesEveryKey) {
    test::application();
    test::TempDir dir;
    // The folder "sub" has not been created, so saving has to make it.
    const QString file = QString::fromStdString((dir / "sub/kavo.conf").native());
    {
        AppSettings settings(file);
        int changes = 0;
        QObject::connect(&settings, &AppSettings::notifyOnFinishChanged, [&] { ++changes; });
        settings.setDestinationMode(Mode::custom);
        settings.setCustomDestinationPath(QStringLiteral("/srv/解压"));
        settings.setConflictPolicy(Policy::ask);
        settings.setNotifyOnFinish(false);
        // The same value again must not emit the signal, so the count stays at 1.
        settings.setNotifyOnFinish(false);
        EXPECT_EQ(changes, 1);
    }
    {
        // A new object on the same path, after the first is gone, shows that the values came from
        // the file.
        AppSettings settings(file);
        EXPECT_EQ(settings.destinationMode(), Mode::custom);
        EXPECT_EQ(settings.customDestinationPath(), QStringLiteral("/srv/解压"));
        EXPECT_EQ(settings.conflictPolicy(), Policy::ask);
        EXPECT_FALSE(settings.notifyOnFinish());
        settings.resetToDefaults();
    }
    // Read with plain QSettings, because AppSettings would hide a missing key behind its default.
    QSettings raw(file, QSettings::IniFormat);
    EXPECT_EQ(raw.value("kavo.destinationMode").toString(), "alongside");
    EXPECT_EQ(raw.value("kavo.conflictPolicy").toString(), "rename");
    // A missing key would also read as an empty string below, so its presence is checked
    // separately.
    EXPECT_TRUE(raw.contains("kavo.customDestinationPath"));
    EXPECT_EQ(raw.value("kavo.customDestinationPath").toString(), "");
    for (const char* key : {"kavo.revealInFinder", "kavo.notifyOnFinish", "kavo.rememberPasswords", "kavo.skipJunkFiles"})
        EXPECT_EQ(raw.value(key).toString(), "true") << key;
}

// One archive name under one mode, with the folder its files should go to.
struct Placement {
    const char* name;
    Mode mode;
    const char* custom;  // relative to the test folder; "" for none
    const char* archive;
    const char* expected;  // relative to the test folder
};
void PrintTo(const Placement& row, std::ostream* os) { *os << row.name; }

class Destinations : public ::testing::TestWithParam<Placement> {};

TEST_P(Destinations, FollowTheMode) {
    test::application();
    test::TempDir dir;
    // The file inside makes "target" an existing folder. "plain-file" exists but is no folder, and
    // "missing" is not created at all, so the three custom paths cover each case.
    test::writeFile(dir / "target/.keep", "");
    test::writeFile(dir / "plain-file", "");
    AppSettings settings(QString::fromStdString((dir / "kavo.conf").native()));
    settings.setDestinationMode(GetParam().mode);
    // With an empty custom value the setter is not called, so the path keeps its default.
    if (*GetParam().custom) settings.setCustomDestinationPath(QString::fromStdString((dir / GetParam().custom).native()));
    // No archive is written here, so the destination has to follow from the path alone.
    EXPECT_EQ(settings.destination(dir / "in" / GetParam().archive), dir / GetParam().expected);
}

// A custom folder counts only if it exists and is a folder; otherwise photos.zip goes to
// in/photos, as in alongside mode. For "notes" the result is the archive's own path, which
// extractArchives replaces with a free name.
INSTANTIATE_TEST_SUITE_P(Settings, Destinations, ::testing::Values(
    Placement{"AlongsideDropsOnlyTheLastExtension", Mode::alongside, "", "backup.tar.gz", "in/backup.tar"},
    Placement{"AlongsideWithoutExtensionIsTheArchivesOwnPath", Mode::alongside, "", "notes", "in/notes"},
    Placement{"SameFolder", Mode::sameFolder, "", "photos.zip", "in"},
    Placement{"CustomFolder", Mode::custom, "target", "photos.zip", "target/photos"},
    Placement{"CustomEmptyIsAlongside", Mode::custom, "", "photos.zip", "in/photos"},
    Placement{"CustomMissingIsAlongside", Mode::custom, "missing", "photos.zip", "in/photos"},
    Placement{"CustomFileIsAlongside", Mode::custom, "plain-file", "photos.zip", "in/photos"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppSettings, TheFileLivesInTheUsersConfigFolder) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(AppSettings::defaultFilePath(), "/elsewhere/config/kavo/kavo.conf");
    // The XDG base directory rules accept absolute paths only, so a relative value counts as unset
    // and gives the same result as the last case.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(AppSettings::defaultFilePath(), QDir::homePath() + "/.config/kavo/kavo.conf");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AppSettings::defaultFilePath(), QDir::homePath() + "/.config/kavo/kavo.conf");
    // qgetenv returns a null array for an unset variable. In that case the variable stays unset,
    // as it was before the test.
    if (!saved.isNull()) qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace
}  // namespace kavo
