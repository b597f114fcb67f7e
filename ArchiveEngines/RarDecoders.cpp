/*
 * Each extra thread walks the archive through its own library handle, decodes the entries dealt to
 * it into strings and passes them through a bounded queue of its own, from which take() removes
 * them in the same order. The mutex of a Handle guards that queue, its byte count and the waiting
 * flags, and one condition variable serves both sides. The caller runs its own Turns over the same
 * headers to know which owner to ask. An error travels as the last item of a queue and is rethrown
 * in the caller.
 */
#include "RarDecoders.h"

#include <algorithm>

#include "RarEntryWriter.h"
#include "Support/Cancellation.h"

namespace kavo {
namespace {

// Ahead of the caller by at most this much per handle.
constexpr std::size_t maxReadyFiles = 64;
constexpr std::size_t maxReadyBytes = std::size_t(1) << 20;

}  // namespace

// hardware_concurrency() may be 0 when unknown, which clamps to 1, the caller alone; 6 gives 3,
// and 8 or more give 4.
unsigned RarDecoders::defaultCount() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

unsigned RarDecoders::Turns::owner(const RARHeaderDataEx& header) {
    // These stay with the caller and use up no turn, so the deal depends on the headers alone and
    // comes out the same in each handle.
    if (!RarEntryWriter::decodedWhole(header)) return 0;
    // With count_ 3 the owners run 0, 1, 2, 0.
    return static_cast<unsigned>(dealt_++ % count_);
}

RarDecoders::RarDecoders(const std::filesystem::path& archive, const RarEngine::RarSession& session, unsigned count)
    : archive_(archive), password_(session.password), cancel_(session.cancel), count_(std::max(count, 1u)) {
    try {
        for (unsigned number = 1; number < count_; ++number) {
            // Held by pointer, so the reference the thread keeps survives growth of the vector.
            auto& handle = *handles_.emplace_back(std::make_unique<Handle>());
            handle.thread = std::thread([this, number, &handle] { decode(number, handle); });
        }
    } catch (...) {
        // Threads already started must be joined: destroying a joinable std::thread ends the
        // program.
        stop();
        throw;
    }
}

RarDecoders::~RarDecoders() { stop(); }

void RarDecoders::stop() noexcept {
    for (auto& handle : handles_) {
        {
            // Set under the lock, or a thread between its check and its wait would miss the wake.
            std::lock_guard lock(handle->mutex);
            handle->stopping = true;
        }
        handle->changed.notify_all();
    }
    // Joined only after all were told, so they wind down side by side.
    for (auto& handle : handles_) {
        if (handle->thread.joinable()) handle->thread.join();
    }
}

bool RarDecoders::hand(Handle& handle, Decoded decoded) {
    std::unique_lock lock(handle.mutex);
    // One file is always let in, however large.
    auto room = [&] {
        return handle.stopping || handle.ready.empty() ||
               (handle.ready.size() < maxReadyFiles && handle.readyBytes + decoded.data.size() <= maxReadyBytes);
    };
    while (!room()) {
        handle.decoderWaits = true;
        handle.changed.wait(lock);
        handle.decoderWaits = false;
    }
    if (handle.stopping) return false;
    handle.readyBytes += decoded.data.size();
    handle.ready.push_back(std::move(decoded));
    // Waking the other side costs a system call: only when it waits.
    const bool wake = handle.takerWaits;
    lock.unlock();
    if (wake) handle.changed.notify_all();
    return true;
}

void RarDecoders::decode(unsigned number, Handle& handle) noexcept {
    std::uint64_t index = 0;
    try {
        // index goes by reference so that a failure carries the number of the header it happened
        // at.
        decodeShare(number, handle, index);
    } catch (...) {
        (void)hand(handle, {index, {}, std::current_exception()});
    }
}

void RarDecoders::decodeShare(unsigned number, Handle& handle, std::uint64_t& index) {
    RarEngine::RarSession session;
    session.password = password_;
    session.cancel = cancel_;
    RarArchive archive(archive_, RAR_OM_EXTRACT, session);
    auto header = std::make_unique<RARHeaderDataEx>();
    Turns turns(count_);
    for (;; ++index) {
        if (session.cancel.isCancelled()) throw CancellationError();
        const int result = RARReadHeaderEx(archive.handle(), header.get());
        // The caller's handle reads the same headers and meets the end, or the same damage, itself.
        if (result == ERAR_END_ARCHIVE) throw ArchiveError::corruptArchive();
        if (result != ERAR_SUCCESS) archive.failHeader(result, index > 0, session.password.has_value());
        if (turns.owner(*header) != number) {
            archive.skip();
            continue;
        }
        const auto declared = static_cast<std::size_t>(RarArchive::unpackedSize(*header));
        std::string data;
        data.reserve(declared);
        session.buffer = &data;
        session.bufferLimit = declared;
        const int processed = RARProcessFileW(archive.handle(), RAR_TEST, nullptr, nullptr);
        session.buffer = nullptr;
        if (session.cancel.isCancelled()) throw CancellationError();
        if (session.overran) throw ArchiveError::corruptArchive();
        if (processed != ERAR_SUCCESS) {
            const bool encrypted = RarArchive::isEncrypted(*header) || archive.headersEncrypted();
            throw RarArchive::resultError(processed, {session.password.has_value(), encrypted}, archive.path());
        }
        if (!hand(handle, {index, std::move(data), nullptr})) return;
    }
}

std::string RarDecoders::take(unsigned owner, std::uint64_t index) {
    Handle& handle = *handles_.at(owner - 1);
    std::unique_lock lock(handle.mutex);
    while (handle.ready.empty()) {
        handle.takerWaits = true;
        handle.changed.wait(lock);
        handle.takerWaits = false;
    }
    Decoded& next = handle.ready.front();
    if (next.failure) std::rethrow_exception(next.failure);  // stays: the handle has ended
    if (next.index != index) throw ArchiveError::internalError("RAR handles out of step");
    std::string data = std::move(next.data);
    handle.readyBytes -= data.size();
    handle.ready.pop_front();
    // The decoder goes on once half its room is free, not after every file.
    const bool wake = handle.decoderWaits && handle.ready.size() <= maxReadyFiles / 2 &&
                      handle.readyBytes <= maxReadyBytes / 2;
    lock.unlock();
    // An emptied queue meets both limits, so a decoder waiting for room is woken at the latest
    // then.
    if (wake) handle.changed.notify_all();
    return data;
}

}  // namespace kavo
