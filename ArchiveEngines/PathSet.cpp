/*
 * Finds paths by linear probing over a power-of-two table whose slots hold ids into the arena.
 * find() walks from the hash to the first empty slot, so the table has to exist and keep an empty
 * one: insert() grows it first, while erase() and contains() return early on an unallocated one.
 */
#include "PathSet.h"

#include <functional>

namespace kavo {

std::size_t PathSet::find(std::string_view path, bool& found) const {
    found = false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t free = slots_.size();
    for (std::size_t at = std::hash<std::string_view>{}(path) & mask;; at = (at + 1) & mask) {
        const PathArena::Id id = slots_[at];
        if (id == emptySlot) return free < slots_.size() ? free : at;
        if (id == erasedSlot) {
            if (free == slots_.size()) free = at;
        } else if (texts_.at(id) == path) {
            found = true;
            return at;
        }
    }
}

void PathSet::grow() {
    // Kept at most half full, so that a search ends after a few slots.
    std::vector<PathArena::Id> old = std::move(slots_);
    // Doubles only when at least a quarter of the slots is live: at 64 slots, 16 live paths give
    // 128, while 15 keep 64 and merely shed the erased marks.
    slots_.assign(old.empty() ? 64 : (live_ * 2 >= old.size() / 2 ? old.size() * 2 : old.size()), emptySlot);
    used_ = live_;
    const std::size_t mask = slots_.size() - 1;
    for (PathArena::Id id : old) {
        if (id == emptySlot || id == erasedSlot) continue;
        std::size_t at = std::hash<std::string_view>{}(texts_.at(id)) & mask;
        while (slots_[at] != emptySlot) at = (at + 1) & mask;
        slots_[at] = id;
    }
}

bool PathSet::insert(std::string_view path) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    bool found = false;
    const std::size_t at = find(path, found);
    if (found) return false;
    // A reused erased slot is already in used_.
    if (slots_[at] == emptySlot) ++used_;
    slots_[at] = texts_.add(path);
    ++live_;
    return true;
}

void PathSet::erase(std::string_view path) {
    if (slots_.empty()) return;
    bool found = false;
    const std::size_t at = find(path, found);
    if (!found) return;
    slots_[at] = erasedSlot;
    --live_;
}

bool PathSet::contains(std::string_view path) const {
    if (slots_.empty()) return false;
    bool found = false;
    find(path, found);
    return found;
}

}  // namespace kavo
