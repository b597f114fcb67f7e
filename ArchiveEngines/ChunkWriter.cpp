/*
 * Passes chunk indices between two threads: next() takes one from free_, submit() puts it in
 * pending_, and the writing thread returns it to free_ after the write. The queues and flags sit
 * under mutex_, and one condition variable serves both sides. A caller runs begin(), then next()
 * and submit() in pairs, then finish(), or abandon() to give up.
 */
#include "ChunkWriter.h"

#include "DestinationTree.h"
#include "SystemError.h"

namespace kavo {

ChunkWriter::~ChunkWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ChunkWriter::begin(int fd, std::filesystem::path location) {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) {
        for (std::size_t i = 0; i < chunkCount; ++i) {
            chunks_.push_back(std::make_unique<char[]>(chunkSize));
            free_.push_back(i);
        }
        thread_ = std::thread([this] { work(); });
    }
    fd_ = fd;
    location_ = std::move(location);
    failure_ = 0;
}

std::span<char> ChunkWriter::next() {
    std::unique_lock lock(mutex_);
    // After a failure this wakes even with no free chunk, so the decoding side learns of it early.
    changed_.wait(lock, [&] { return !free_.empty() || failure_ != 0; });
    if (failure_ != 0) throwFailure();
    current_ = free_.front();
    free_.pop_front();
    taken_ = true;
    return {chunks_[current_].get(), chunkSize};
}

void ChunkWriter::submit(std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        pending_.emplace_back(current_, size);
        taken_ = false;
    }
    changed_.notify_all();
}

void ChunkWriter::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (pending_.empty() && !busy_) || failure_ != 0; });
    if (failure_ != 0) {
        // The caller may close the descriptor once this throws, so the write under way has to end
        // first.
        changed_.wait(lock, [&] { return pending_.empty() && !busy_; });
        throwFailure();
    }
}

void ChunkWriter::abandon() noexcept {
    std::unique_lock lock(mutex_);
    for (const auto& [chunk, size] : pending_) free_.push_back(chunk);
    pending_.clear();
    // A chunk taken but never submitted would otherwise be lost to later files.
    if (taken_) free_.push_back(current_);
    taken_ = false;
    changed_.wait(lock, [&] { return !busy_; });
    fd_ = -1;
}

int ChunkWriter::failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

void ChunkWriter::throwFailure() { throw SystemError::writing(failure_, location_); }

void ChunkWriter::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, nothing left
        const auto [chunk, size] = pending_.front();
        pending_.pop_front();
        const int fd = fd_;
        // After a failure, later chunks are only recycled, not written, so waiting callers still
        // come to an end.
        const bool write = failure_ == 0;
        busy_ = true;
        lock.unlock();
        // Written without the lock, so the other side can fill chunks meanwhile.
        const int error = write ? -DestinationTree::writeAll(fd, {chunks_[chunk].get(), size}) : 0;
        lock.lock();
        busy_ = false;
        if (error != 0 && failure_ == 0) failure_ = error;
        free_.push_back(chunk);
        changed_.notify_all();
    }
}

}  // namespace kavo
