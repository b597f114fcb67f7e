#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kavo {

// Paths kept as text, one after the other in large blocks, in the order they were added.
// A run records a path for each of its entries, and an archive may hold hundreds of
// thousands: a string object per path costs three to five times its text (the object, the
// allocation beside it, the slack of a growing vector), this only its text and a byte.
class PathArena {
public:
    // Where a path lies: its block in the upper bits, its place there in the lower.
    using Id = std::uint32_t;

    PathArena() = default;
    PathArena(PathArena&&) noexcept = default;
    PathArena& operator=(PathArena&&) noexcept = default;

    // Copies `path` (which holds no NUL) in. Throws std::length_error past 4 GiB of text.
    Id add(std::string_view path);
    std::string_view at(Id id) const;
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    // Calls `visit(std::string_view)` for every path, in the order they were added.
    template <class Visit>
    void forEach(Visit visit) const {
        for (const Block& block : blocks_) {
            for (std::size_t at = 0; at < block.used;) {
                const std::string_view path(block.text.get() + at);
                visit(path);
                at += path.size() + 1;
            }
        }
    }

private:
    static constexpr unsigned offsetBits = 16;
    static constexpr std::size_t blockSize = std::size_t(1) << offsetBits;

    struct Block {
        std::unique_ptr<char[]> text;
        std::size_t used = 0;
        std::size_t capacity = 0;
    };
    std::vector<Block> blocks_;
    std::size_t count_ = 0;
};

}  // namespace kavo
