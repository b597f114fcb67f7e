#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CancelFlag.h"
#include "RarArchive.h"
#include "RarEngine.h"

namespace kavo {

// More handles on one archive that decode the small files ahead of the extraction's own
// handle, each a share of them, so that the library's per-file cost (on archives with
// quick-open data it rereads that data after every file) is paid on several cores. Only for
// archives where a file can be decoded without the ones before it: not solid, one volume.
//
// Every handle reads every header. The small files are dealt out in turn: the n-th goes to
// handle n % count, where handle 0 is the caller's own; the others skip what is not theirs
// and hold each decoded file until the caller takes it, in archive order.
class RarDecoders {
public:
    // Starts `count - 1` handles beside the caller's, with the caller's password and cancel flag.
    RarDecoders(const std::filesystem::path& archive, const RarEngine::RarSession& session, unsigned count);
    ~RarDecoders();  // stops the handles and joins them
    RarDecoders(const RarDecoders&) = delete;
    RarDecoders& operator=(const RarDecoders&) = delete;

    // How many handles pay on this machine, counting the caller's.
    static unsigned defaultCount();

    // Which handle decodes a header; called for every header in archive order, by each handle
    // on its own copy.
    class Turns {
    public:
        explicit Turns(unsigned count) : count_(count) {}
        unsigned owner(const RARHeaderDataEx& header);

    private:
        unsigned count_;
        std::uint64_t dealt_ = 0;
    };

    // The data of the header at `index` (counted from 0), decoded by handle `owner` (not 0).
    // Waits for it; throws the failure that handle met at or before it.
    std::string take(unsigned owner, std::uint64_t index);

private:
    struct Decoded {
        std::uint64_t index = 0;
        std::string data;
        std::exception_ptr failure;  // the handle's last item; ends it
    };
    struct Handle {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Decoded> ready;
        std::size_t readyBytes = 0;
        bool stopping = false;
        bool decoderWaits = false;  // for room
        bool takerWaits = false;    // for a file
        std::thread thread;
    };

    void decode(unsigned number, Handle& handle) noexcept;
    void decodeShare(unsigned number, Handle& handle, std::uint64_t& index);
    // False once the caller stopped the handle.
    static bool hand(Handle& handle, Decoded decoded);

    void stop() noexcept;

    const std::filesystem::path archive_;
    const std::optional<std::string> password_;
    const CancelFlag cancel_;  // a copy shares the caller's flag
    const unsigned count_;
    std::vector<std::unique_ptr<Handle>> handles_;  // handle 0, the caller's, has no entry
};

}  // namespace kavo
