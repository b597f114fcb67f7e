#pragma once

#include <string_view>
#include <vector>

#include "PathArena.h"

namespace kavo {

// A set of paths for runs of many entries: the texts in a PathArena, found through an
// open-addressing table of their ids (four bytes a slot) instead of a node per path.
class PathSet {
public:
    // False when it was there already.
    bool insert(std::string_view path);
    void erase(std::string_view path);
    bool contains(std::string_view path) const;
    bool empty() const { return live_ == 0; }

private:
    static constexpr PathArena::Id emptySlot = ~PathArena::Id(0);
    static constexpr PathArena::Id erasedSlot = emptySlot - 1;

    // The slot holding `path`, else the free one where it would go (the first erased one on
    // its way, or the empty one that ends it). The table is never full.
    std::size_t find(std::string_view path, bool& found) const;
    void grow();

    PathArena texts_;
    std::vector<PathArena::Id> slots_;
    std::size_t live_ = 0;
    std::size_t used_ = 0;  // live and erased slots
};

}  // namespace kavo
