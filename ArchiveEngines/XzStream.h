#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace kavo {

// The decoded bytes of an .xz file. Files made by a threaded xz hold many blocks, which this
// decodes on several threads at once (libarchive's own xz reader decodes on one); a file of
// one block decodes on one thread, as before. Concatenated streams are read as one, and a
// damaged or truncated file fails exactly where the single-threaded decoder fails.
class XzStream {
public:
    struct Failure {
        int code = 0;              // an errno value, or -1 for damage
        const char* text = "";     // static text
    };

    // Whether the file at `fd` begins with the xz magic; the file's offset does not move.
    static bool startsWithMagic(int fd);

    // Reads `fd` (not owned) from its current offset.
    explicit XzStream(int fd);
    ~XzStream();
    XzStream(const XzStream&) = delete;
    XzStream& operator=(const XzStream&) = delete;

    // Up to `size` decoded bytes into `out`; 0 at the end; -1 after a failure (see failure()).
    ssize_t read(std::uint8_t* out, std::size_t size);
    const Failure& failure() const { return failure_; }
    // Bytes of the file taken in so far.
    std::int64_t fileBytes() const { return fileBytes_; }

private:
    bool fail(int code, const char* text);
    bool refill();

    static constexpr std::size_t inputSize = 1 << 20;

    int fd_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ready_ = false;
    bool inputEnded_ = false;
    bool ended_ = false;
    std::int64_t fileBytes_ = 0;
    Failure failure_;
    std::unique_ptr<std::uint8_t[]> input_;
};

}  // namespace kavo
