#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "PathArena.h"
#include "PathSet.h"

namespace kavo {
namespace {

// Names that collide in the table's low bits now and then, across many growths, with paths
// erased and added again, checked against the standard set after every step.
TEST(PathSet, AgreesWithAStandardSetThroughGrowthAndErasure) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 30000);
    std::uniform_int_distribution<int> action(0, 9);
    PathSet set;
    std::unordered_set<std::string> model;
    for (int step = 0; step < 200000; ++step) {
        const std::string path = "dir" + std::to_string(pick(random) % 300) + "/file" + std::to_string(pick(random));
        const int what = action(random);
        if (what < 6) {
            ASSERT_EQ(set.insert(path), model.insert(path).second) << path;
        } else if (what < 8) {
            set.erase(path);
            model.erase(path);
        }
        ASSERT_EQ(set.contains(path), model.contains(path)) << path << " at step " << step;
    }
    for (const std::string& path : model) ASSERT_TRUE(set.contains(path)) << path;
    EXPECT_FALSE(set.contains(""));
    EXPECT_TRUE(set.insert(""));
    EXPECT_TRUE(set.contains(""));
}

// Paths come back whole and in order, a path longer than a block of text among them.
TEST(PathArena, KeepsEveryPathInOrder) {
    PathArena arena;
    std::vector<std::string> added;
    std::vector<PathArena::Id> ids;
    for (int i = 0; i < 20000; ++i) {
        std::string path = "folder" + std::to_string(i % 97) + "/note" + std::to_string(i) + ".txt";
        if (i == 7000) path = std::string(200000, 'a') + "/deep.txt";
        if (i == 7001) path.clear();
        ids.push_back(arena.add(path));
        added.push_back(std::move(path));
    }
    std::vector<std::string> seen;
    arena.forEach([&](std::string_view path) { seen.emplace_back(path); });
    EXPECT_EQ(seen, added);
    EXPECT_EQ(arena.size(), added.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(arena.at(ids[i]), added[i]) << i;
}

}  // namespace
}  // namespace kavo
