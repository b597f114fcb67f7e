#include "PathArena.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kavo {

PathArena::Id PathArena::add(std::string_view path) {
    const std::size_t needed = path.size() + 1;
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < needed) {
        // The last block stays unused: its last place is the id PathSet keeps for "none".
        if (blocks_.size() + 1 >= (std::size_t(1) << (32 - offsetBits))) throw std::length_error("too many paths");
        // A path longer than a block (possible: only each name is bounded) gets one of its own.
        const std::size_t capacity = std::max(blockSize, needed);
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
    }
    Block& block = blocks_.back();
    // Such a long path starts its block, so its place there is still 0.
    const Id id = Id((blocks_.size() - 1) << offsetBits) | Id(block.used);
    std::memcpy(block.text.get() + block.used, path.data(), path.size());
    block.text[block.used + path.size()] = '\0';
    block.used += needed;
    ++count_;
    return id;
}

std::string_view PathArena::at(Id id) const {
    const Block& block = blocks_[id >> offsetBits];
    return std::string_view(block.text.get() + (id & (blockSize - 1)));
}

}  // namespace kavo
