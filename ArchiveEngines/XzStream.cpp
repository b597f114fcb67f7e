#include "XzStream.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace kavo {

namespace {

constexpr std::uint8_t magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

// Half the cores: the pre-scan decodes the same file beside the extraction, and the
// writing threads need their share.
std::uint32_t coresForDecoding() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1u, 8u);
}

// What one decoder may hold for its threads: a sixty-fourth of the memory (xz itself takes
// a quarter), within 64 to 192 MiB; the pre-scan's decoder takes as much again.
std::uint64_t threadingBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t physical = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
    return std::clamp<std::uint64_t>(physical / 64, std::uint64_t(64) << 20, std::uint64_t(192) << 20);
}

struct Blocks {
    std::uint64_t count = 0;
    std::uint64_t largest = 0;  // decoded size
};

// The blocks the file's index lists, read from its end; nothing when it cannot be read (the
// decoder then finds what is wrong where it is).
std::optional<Blocks> listedBlocks(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return std::nullopt;
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    constexpr std::uint64_t indexMemory = 16 << 20;
    if (lzma_file_info_decoder(&stream, &index, indexMemory, std::uint64_t(info.st_size)) != LZMA_OK) {
        lzma_end(&stream);
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t position = 0;
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK || status == LZMA_SEEK_NEEDED) {
        ssize_t n = 0;
        if (stream.avail_in == 0) {
            do {
                n = ::pread(fd, buffer.data(), buffer.size(), off_t(position));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) break;
            position += std::uint64_t(n);
            stream.next_in = buffer.data();
            stream.avail_in = std::size_t(n);
        }
        status = lzma_code(&stream, LZMA_RUN);
        if (status == LZMA_SEEK_NEEDED) {
            position = stream.seek_pos;
            stream.avail_in = 0;
        }
    }
    lzma_end(&stream);
    if (status != LZMA_STREAM_END) return std::nullopt;
    Blocks blocks{lzma_index_block_count(index), 0};
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
        blocks.largest = std::max(blocks.largest, iter.block.uncompressed_size);
    }
    lzma_index_end(index, nullptr);
    return blocks;
}

// How many threads decode: as many as the blocks, the cores and the budget allow, each
// holding about three times its block (the block in and out, and the dictionary). One
// thread decodes best without the threaded decoder's queue.
std::uint32_t decodingThreads(int fd) {
    const std::optional<Blocks> blocks = listedBlocks(fd);
    if (!blocks || blocks->count < 2) return 1;
    const std::uint64_t perThread = 3 * blocks->largest + (1 << 20);
    const std::uint64_t affordable = threadingBudget() / perThread;
    return std::uint32_t(std::min<std::uint64_t>({coresForDecoding(), blocks->count, affordable}));
}

// Large buffers are mapped by themselves: malloc would keep the decoder's blocks (tens of
// MiB each) in its arenas after the run, in an engine that stays up.
constexpr std::size_t header = 16;
constexpr std::size_t mappedFrom = 1 << 20;

void* allocate(void*, std::size_t count, std::size_t size) {
    if (size != 0 && count > (SIZE_MAX - header) / size) return nullptr;
    const std::size_t bytes = count * size + header;
    void* base;
    if (bytes >= mappedFrom) {
        base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
    } else {
        base = std::malloc(bytes);
        if (!base) return nullptr;
    }
    *static_cast<std::size_t*>(base) = bytes;
    return static_cast<char*>(base) + header;
}

void release(void*, void* pointer) {
    if (!pointer) return;
    char* base = static_cast<char*>(pointer) - header;
    const std::size_t bytes = *reinterpret_cast<std::size_t*>(base);
    if (bytes >= mappedFrom) {
        ::munmap(base, bytes);
    } else {
        std::free(base);
    }
}

const lzma_allocator allocator{allocate, release, nullptr};

}  // namespace

bool XzStream::startsWithMagic(int fd) {
    std::uint8_t head[sizeof magic];
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof head) && std::memcmp(head, magic, sizeof head) == 0;
}

XzStream::XzStream(int fd) : fd_(fd), input_(std::make_unique<std::uint8_t[]>(inputSize)) {
    stream_.allocator = &allocator;
    lzma_ret status;
    if (const std::uint32_t threads = decodingThreads(fd); threads > 1) {
        lzma_mt options{};
        options.flags = LZMA_CONCATENATED;
        options.threads = threads;
        options.memlimit_threading = threadingBudget();
        options.memlimit_stop = UINT64_MAX;  // as libarchive's reader: the process's own bound holds
        status = lzma_stream_decoder_mt(&stream_, &options);
    } else {
        status = lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED);
    }
    switch (status) {
    case LZMA_OK: ready_ = true; break;
    case LZMA_MEM_ERROR: fail(ENOMEM, "xz: cannot allocate memory"); break;
    default: fail(-1, "xz: cannot start the decoder"); break;
    }
}

XzStream::~XzStream() {
    lzma_end(&stream_);  // joins the decoder's threads
}

bool XzStream::fail(int code, const char* text) {
    failure_ = {code, text};
    ready_ = false;
    return false;
}

bool XzStream::refill() {
    ssize_t n;
    do {
        n = ::read(fd_, input_.get(), inputSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(errno, "xz: cannot read the file");
    stream_.next_in = input_.get();
    stream_.avail_in = static_cast<std::size_t>(n);
    fileBytes_ += n;
    inputEnded_ = n == 0;
    return true;
}

ssize_t XzStream::read(std::uint8_t* out, std::size_t size) {
    if (!ready_) return ended_ ? 0 : -1;
    stream_.next_out = out;
    stream_.avail_out = size;
    while (stream_.avail_out == size) {
        if (stream_.avail_in == 0 && !inputEnded_ && !refill()) return -1;
        const lzma_ret status = lzma_code(&stream_, inputEnded_ ? LZMA_FINISH : LZMA_RUN);
        if (status == LZMA_STREAM_END) {
            ended_ = true;
            ready_ = false;
            break;
        }
        if (status == LZMA_OK) continue;
        switch (status) {
        case LZMA_MEM_ERROR: fail(ENOMEM, "xz: cannot allocate memory"); break;
        case LZMA_MEMLIMIT_ERROR: fail(ENOMEM, "xz: the file needs more memory than allowed"); break;
        case LZMA_FORMAT_ERROR: fail(-1, "xz: not in the xz format"); break;
        case LZMA_OPTIONS_ERROR: fail(-1, "xz: unsupported compression options"); break;
        case LZMA_BUF_ERROR: fail(-1, "xz: the file is truncated"); break;
        default: fail(-1, "xz: the data is damaged"); break;
        }
        // What was decoded before the failure goes out first, as the single-threaded decoder's.
        if (stream_.avail_out < size) break;
        return -1;
    }
    return static_cast<ssize_t>(size - stream_.avail_out);
}

}  // namespace kavo
