#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CancelFlag.h"
#include "ChunkWriter.h"
#include "Engine/ArchiveEngine.h"
#include "Models/ArchiveEntry.h"
#include "SerialQueue.h"

namespace kavo {

// Lists and extracts RAR archives (RAR4 and RAR5, volume sets included) through the UnRAR
// library. The library decodes and checks each file in its test mode and hands the data over;
// the destination writer creates the files.
class RarEngine final : public ArchiveEngine {
public:
    // What the library's callback needs during one listing or extraction.
    struct RarSession {
        std::optional<std::string> password;
        CancelFlag cancel;
        std::function<void(ExtractionProgress)> onEvent;  // extraction only
        std::int64_t totalWritten = 0;                     // bytes the library reported as processed
        std::int64_t totalBytes = 0;                       // unpacked sizes of the headers read so far
        ChunkWriter* chunks = nullptr;  // writes the entry's data while the library tests it
        std::span<char> chunk;          // the chunk being filled, and how far
        std::size_t filled = 0;
        int outputError = 0;   // errno of a failed write; the library is told to stop
        std::string* buffer = nullptr;  // instead of `chunks`: the whole data, up to bufferLimit
        std::size_t bufferLimit = 0;
        bool overran = false;  // the data went past bufferLimit; the library is told to stop

        // Copies data into `chunks`, handing over each chunk once full; false after a failed
        // write (outputError says which).
        bool fillChunks(const char* data, std::size_t size);

        void send(ExtractionProgress event) const {
            if (onEvent) onEvent(std::move(event));
        }
    };

    RarEngine();

    std::set<FormatType> supportedFormats() const override { return {FormatType::rar}; }
    std::vector<ArchiveEntry> list(const std::filesystem::path& url, const std::optional<std::string>& password,
                                   std::stop_token stop = {}) override;
    // Runs on the engine's queue, one extraction at a time.
    ExtractionStream extract(const ExtractionRequest& request) override;
    // RAR archives are never written.
    CompressionStream compress(const CompressionRequest& request) override;

    // The blocking work of one extraction, on the caller's thread. Events go to
    // session.onEvent; cancellation through session.cancel ends it with CancellationError.
    // Archives that allow it are decoded on up to `handles` library handles.
    static void extractBlocking(const ExtractionRequest& request, RarSession& session,
                                unsigned handles = defaultHandles());
    static unsigned defaultHandles();

    // The library's callback messages, answered for `session` (null: refused).
    static int handleCallback(unsigned msg, RarSession* session, long p1, long p2);
    // Copy a password into the library's buffer (capacity in bytes, or in 32-bit units for
    // the wide form) with its terminating zero; false when it does not fit.
    static bool copyPassword(const std::string& password, char* buffer, long capacity);
    static bool copyWidePassword(const std::string& password, wchar_t* buffer, long capacity);
    // A header's DOS date-time in the local time zone, to the minute.
    static std::optional<Timestamp> rarTime(std::uint32_t dosTime);

private:
    SerialQueue queue_{"engine.rar"};
};

}  // namespace kavo
