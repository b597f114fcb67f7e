#include <gtest/gtest.h>

#include <string>

#include "ArchiveFixtures.h"
#include "LibarchiveEngine.h"

namespace kavo {
namespace {

using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

TEST(TreeSize, CountsFilesAndLinksToFilesButWalksNoLinkedFolder) {
    TempDir dir;
    const fs::path tree = dir / "tree";
    writeFile(tree / "a.txt", std::string(100, 'a'));
    writeFile(tree / ".hidden", std::string(10, 'h'));
    writeFile(tree / "sub/deeper/b.bin", std::string(1000, 'b'));
    writeFile(tree / "sub/.DS_Store", std::string(7, 'j'));
    writeFile(tree / "__MACOSX/._a.txt", std::string(3, 'm'));  // junk folder, ordinary name
    writeFile(dir / "outside/big", std::string(5000, 'o'));
    fs::create_symlink("a.txt", tree / "link-to-file");
    fs::create_symlink(dir / "outside", tree / "link-to-folder");
    fs::create_symlink("missing", tree / "dangling");

    EXPECT_EQ(LibarchiveEngine::treeSize(tree, false), 100 + 10 + 1000 + 7 + 3 + 100);
    EXPECT_EQ(LibarchiveEngine::treeSize(tree, true), 100 + 10 + 1000 + 3 + 100);
    EXPECT_EQ(LibarchiveEngine::treeSize(tree / "sub/deeper/b.bin", true), 1000);
    // A junk file given directly is sized like any file.
    EXPECT_EQ(LibarchiveEngine::treeSize(tree / "sub/.DS_Store", true), 7);
    EXPECT_EQ(LibarchiveEngine::treeSize(tree / "link-to-folder", true), 5000);
    EXPECT_EQ(LibarchiveEngine::treeSize(dir / "nothing-here", true), 0);
    EXPECT_EQ(LibarchiveEngine::treeSize(tree / "dangling", true), 0);
}

}  // namespace
}  // namespace kavo
