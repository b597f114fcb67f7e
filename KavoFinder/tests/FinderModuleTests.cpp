// Loads the built module as Nautilus does, drives its menu provider with stand-in file
// objects, and chooses each item: the application's desktop entry (a logging program)
// and a stand-in application on a private bus record what reaches them, and the
// application's own command-URL parser reads back every command URL that arrived.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "CommandURL.h"

extern "C" {
#include "FakeFileInfo.h"
}

namespace {

using Lines = std::vector<std::string>;
using Command = kavo::CommandURL::Command;

// The paths of every command URL among LINES, as the application reads them; each URL
// must be a command of kind EXPECTED.
Lines commandPaths(const Lines& lines, Command expected) {
    Lines paths;
    for (const auto& line : lines) {
        // Passes over the leading "exec" or method name, and local paths handed to the program; a
        // log of nothing else gives an empty list.
        if (line.rfind("kavo:", 0) != 0) continue;
        auto command = kavo::CommandURL::parse(QString::fromStdString(line));
        if (!command) {
            ADD_FAILURE() << "the application does not read " << line;
            continue;
        }
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
        // return one. A wrong kind is reported and its paths are still collected.
        EXPECT_EQ(command->command, expected) << line;
        for (const auto& path : command->paths) paths.push_back(path.toStdString());
    }
    return paths;
}

// The module's entry points and the one type it offers; provider stays G_TYPE_INVALID until
// loading has succeeded, which is how Provider learns of a failure.
struct Module {
    void (*initialize)(GTypeModule*) = nullptr;
    void (*listTypes)(const GType**, int*) = nullptr;
    GType provider = G_TYPE_INVALID;
};

// Loads the module on the first call only: the static is initialized once, and later calls share
// the result, a failed one included. GTypes live as long as the process, so registering them again
// for each test is avoided.
const Module& module() {
    static Module loaded = [] {
        Module m;
        // RTLD_NOW resolves every function symbol here, so a missing one fails with dlerror's text
        // instead of ending the process at its first call.
        void* handle = dlopen(KAVO_FINDER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << dlerror();
            return m;
        }
        m.initialize = reinterpret_cast<void (*)(GTypeModule*)>(dlsym(handle, "nautilus_module_initialize"));
        m.listTypes = reinterpret_cast<void (*)(const GType**, int*)>(dlsym(handle, "nautilus_module_list_types"));
        if (m.initialize == nullptr || m.listTypes == nullptr || dlsym(handle, "nautilus_module_shutdown") == nullptr) {
            ADD_FAILURE() << "the module lacks an entry point";
            return m;
        }
        // Kept for the life of the process, as Nautilus keeps its modules.
        GTypeModule* typeModule = kavo_fake_type_module_new(m.initialize);
        // The first use loads the type module, which runs initialize and so registers the types.
        // It must come before listTypes, whose answer is read right after.
        g_type_module_use(typeModule);
        const GType* types = nullptr;
        int count = 0;
        m.listTypes(&types, &count);
        // Any other count leaves the provider invalid, and the tests then fail in Provider's
        // constructor.
        if (count == 1) m.provider = types[0];
        return m;
    }();
    return loaded;
}

// Owns a fresh provider object for one menu request. When the module did not load, or its type is
// no menu provider, object stays null and the failure is already recorded, so callers only need to
// skip the call.
struct Provider {
    NautilusMenuProvider* object = nullptr;
    Provider() {
        GType type = module().provider;
        if (type == G_TYPE_INVALID || !g_type_is_a(type, NAUTILUS_TYPE_MENU_PROVIDER)) {
            ADD_FAILURE() << "the module offers no menu provider";
            return;
        }
        object = NAUTILUS_MENU_PROVIDER(g_object_new(type, nullptr));
    }
    ~Provider() { g_clear_object(&object); }
};

// Owns the list and the single reference to each file object, in the order of the URIs. No URIs
// give a null list, which is GLib's empty list.
struct Files {
    GList* list = nullptr;
    explicit Files(const std::vector<std::string>& uris) {
        for (const auto& uri : uris) list = g_list_append(list, kavo_fake_file_info_new(uri.c_str()));
    }
    ~Files() { g_list_free_full(list, g_object_unref); }
};

// Owns the menu items a provider returned, both the list and a reference to each item.
struct Items {
    GList* list = nullptr;
    ~Items() { g_list_free_full(list, g_object_unref); }
    Lines labels() const {
        Lines result;
        for (GList* l = list; l != nullptr; l = l->next) {
            // g_object_get hands out a new copy of the string, so it is freed on each pass, after
            // emplace_back has copied it.
            g_autofree char* label = nullptr;
            g_object_get(l->data, "label", &label, nullptr);
            result.emplace_back(label);
        }
        return result;
    }
    // Returns a borrowed item, valid only while this object lives, or null when no item has the
    // name.
    NautilusMenuItem* named(const std::string& name) const {
        for (GList* l = list; l != nullptr; l = l->next) {
            g_autofree char* itemName = nullptr;
            g_object_get(l->data, "name", &itemName, nullptr);
            if (name == itemName) return NAUTILUS_MENU_ITEM(l->data);
        }
        return nullptr;
    }
};

// The provider and the files are released on return, before a test activates any item. An item
// must therefore hold by itself whatever its action needs.
Items fileItems(const std::vector<std::string>& uris) {
    Provider provider;
    Files files(uris);
    Items items;
    if (provider.object != nullptr) items.list = nautilus_menu_provider_get_file_items(provider.object, files.list);
    return items;
}

Items backgroundItems(const std::string& folderUri) {
    Provider provider;
    // A list of one, used only for its ownership; the provider gets the file object itself, not
    // the list.
    Files folder({folderUri});
    Items items;
    if (provider.object != nullptr)
        items.list = nautilus_menu_provider_get_background_items(provider.object, NAUTILUS_FILE_INFO(folder.list->data));
    return items;
}

// The logs written by the logging program and the stand-in application, oldest name first.
std::vector<Lines> readLogs() {
    std::vector<Lines> logs;
    const char* dir = g_getenv("KAVO_TEST_LOG_DIR");
    g_autoptr(GDir) listing = g_dir_open(dir, 0, nullptr);
    if (listing == nullptr) return logs;
    std::vector<std::string> names;
    while (const char* name = g_dir_read_name(listing))
        if (name[0] != '.') names.emplace_back(name);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        g_autofree char* path = g_build_filename(dir, name.c_str(), nullptr);
        g_autofree char* text = nullptr;
        if (!g_file_get_contents(path, &text, nullptr, nullptr)) continue;
        g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
        Lines log(lines, lines + g_strv_length(lines));
        // Each line ends in a newline, so "Open\nuri\n" splits into "Open", "uri" and an empty
        // string; the last is dropped.
        if (!log.empty() && log.back().empty()) log.pop_back();
        logs.push_back(std::move(log));
    }
    return logs;
}

// Runs the main context (the D-Bus calls complete there) until a log appears.
std::vector<Lines> awaitLogs() {
    // A steady clock keeps the 20-second limit unaffected by changes to the system time. Running
    // out gives an empty list, which the callers' comparisons report as a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Handles everything that is ready without blocking, then goes on to look for logs; a
        // blocking iteration could sleep past a log that a separate process wrote.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        auto logs = readLogs();
        if (!logs.empty()) return logs;
        g_usleep(2000);
    }
    return {};
}

struct MenuCase {
    const char* name;
    friend void PrintTo(const MenuCase& row, std::ostream* out) { *out << row.name; }
    std::vector<std::string> uris;
    Lines labels;
};

class FileMenu : public testing::TestWithParam<MenuCase> {};

TEST_P(FileMenu, ShowsItems) {
    EXPECT_EQ(fileItems(GetParam().uris).labels(), GetParam().labels);
}

const char* const kExtract = "用 kavo 解压";
const char* const kOpen = "用 kavo 打开";
const char* const kCompressOne = "用 kavo 压缩…";

// Items without a usable local path neither count nor bring archive items: in
// SkippedItemsNotCounted five are selected, but only a.zip and d remain, hence 2. In
// OnlyRemoteArchive the sftp archive drops out, so one plain file is left.
INSTANTIATE_TEST_SUITE_P(Selections, FileMenu,
    testing::Values(
        MenuCase{"OneUpperCaseZip", {"file:///srv/a.ZIP"}, {kExtract, kOpen, kCompressOne}},
        MenuCase{"ArchiveAndTwoFolders", {"file:///srv/a.zip", "file:///srv/dir1", "file:///srv/dir2"},
            {kExtract, kOpen, "用 kavo 压缩这 3 项…"}},
        MenuCase{"TwoArchivesOneExtractItem", {"file:///srv/a.tar.gz", "file:///srv/b.7z"},
            {kExtract, kOpen, "用 kavo 压缩这 2 项…"}},
        MenuCase{"NoArchive", {"file:///srv/notes.txt"}, {kCompressOne}},
        MenuCase{"SkippedItemsNotCounted",
            {"file:///srv/a.zip", "sftp://host/b.zip", "file:///srv/%FF.zip", "trash:///c.zip", "file:///srv/d"},
            {kExtract, kOpen, "用 kavo 压缩这 2 项…"}},
        MenuCase{"OnlyRemoteArchive", {"sftp://host/b.zip", "file:///srv/notes"}, {kCompressOne}},
        MenuCase{"OnlySkippedItems", {"sftp://host/b.zip", "file:///srv/%FF%FE.zip"}, {}},
        MenuCase{"NothingSelected", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackgroundMenu, OffersCompressForLocalFolder) {
    EXPECT_EQ(backgroundItems("file:///srv/shown").labels(), Lines{kCompressOne});
    EXPECT_EQ(backgroundItems("sftp://host/srv/shown").labels(), Lines{});
}

struct ActionCase {
    const char* name;
    friend void PrintTo(const ActionCase& row, std::ostream* out) { *out << row.name; }
    std::vector<std::string> uris;  // empty: the background of /srv/shown
    const char* item;
    Lines log;  // what reached the application: "exec" or the D-Bus method first
    Command command;
    Lines paths;  // what the application reads in the command URLs of the log
};

class MenuAction : public testing::TestWithParam<ActionCase> {};

TEST_P(MenuAction, ReachesApplication) {
    const auto& row = GetParam();
    Items items = row.uris.empty() ? backgroundItems("file:///srv/shown") : fileItems(row.uris);
    NautilusMenuItem* item = items.named(row.item);
    // Stops here, as there is nothing to activate and waiting for a log would only use up the time
    // limit.
    ASSERT_NE(item, nullptr) << row.item;
    nautilus_menu_item_activate(item);
    const auto logs = awaitLogs();
    // Compares the whole list, so two archives that arrive as two logged launches fail even if
    // each URL is right.
    EXPECT_EQ(logs, std::vector<Lines>{row.log});
    // Guards logs[0], since the failed comparison above does not end the test.
    if (logs.size() == 1) {
        EXPECT_EQ(commandPaths(logs[0], row.command), row.paths);
    }
}

INSTANTIATE_TEST_SUITE_P(Items, MenuAction,
    testing::Values(
        ActionCase{"ExtractEachArchiveInOneLaunch", {"file:///srv/a.zip", "file:///srv/notes.txt", "file:///srv/b.TAR.GZ"},
            "KavoFinder::Extract",
            {"exec", "kavo://extract?path=%2Fsrv%2Fa.zip", "kavo://extract?path=%2Fsrv%2Fb.TAR.GZ"},
            Command::Extract, {"/srv/a.zip", "/srv/b.TAR.GZ"}},
        ActionCase{"ExtractEscapesQueryCharacters",
            {"file:///srv/%E6%88%91%E7%9A%84%20a&b=c%23d%3F%25+.zip"}, "KavoFinder::Extract",
            {"exec", "kavo://extract?path=%2Fsrv%2F%E6%88%91%E7%9A%84%20a%26b%3Dc%23d%3F%25%2B.zip"},
            Command::Extract, {"/srv/我的 a&b=c#d?%+.zip"}},
        // GLib hands file URIs to a %U program as local paths (over D-Bus they stay URIs).
        ActionCase{"OpenHandsArchives", {"file:///srv/a.zip", "file:///srv/%E6%88%91%20b.rar", "file:///srv/c.txt"},
            "KavoFinder::Open", {"exec", "/srv/a.zip", "/srv/我 b.rar"}, Command::Open, {}},
        ActionCase{"CompressOverTheBus",
            {"file:///srv/a.zip", "sftp://host/x", "file:///srv/my%20dir", "file:///srv/%FF"}, "KavoFinder::Compress",
            {"Open", "kavo://compress?path=%2Fsrv%2Fa.zip&path=%2Fsrv%2Fmy%20dir"},
            Command::Compress, {"/srv/a.zip", "/srv/my dir"}},
        ActionCase{"CompressShownFolder", {}, "KavoFinder::CompressFolder",
            {"Open", "kavo://compress?path=%2Fsrv%2Fshown"}, Command::Compress, {"/srv/shown"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Far more than one program argument may hold (128 KiB): it must go over the bus whole.
TEST(MenuActionMany, CompressesTwoThousandItemsInOneCommand) {
    // Each name has 107 to 110 characters. With 6 for the "path=" part and its separator and 23
    // for the escaped folder, an item adds at least 136 bytes, so 2000 items give over 272,000,
    // well past 131,072.
    const std::string stem(100, 'x');
    std::vector<std::string> uris;
    Lines paths;
    std::string expected = "kavo://compress";
    for (int i = 0; i < 2000; i++) {
        const std::string name = "item-" + std::to_string(i) + "-" + stem;
        uris.push_back("file:///srv/long%20name/" + name);
        paths.push_back("/srv/long name/" + name);
        expected += (i == 0 ? "?path=" : "&path=") + std::string("%2Fsrv%2Flong%20name%2F") + name;
    }
    ASSERT_GT(expected.size(), 128u * 1024u);
    Items items = fileItems(uris);
    // The compress item comes last in the menu, after the archive items if there are any.
    EXPECT_EQ(items.labels().back(), "用 kavo 压缩这 2000 项…");
    NautilusMenuItem* item = items.named("KavoFinder::Compress");
    ASSERT_NE(item, nullptr);
    nautilus_menu_item_activate(item);
    const auto logs = awaitLogs();
    EXPECT_EQ(logs, (std::vector<Lines>{{"Open", expected}}));
    if (logs.size() == 1) {
        EXPECT_EQ(commandPaths(logs[0], Command::Compress), paths);
    }
}

}  // namespace
