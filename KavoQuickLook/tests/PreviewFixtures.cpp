/*
 * Builds the sample archives the preview tests open, sound and damaged alike. Plain ones go
 * through writeArchive and writeFiltered, encrypted ones are packed by rar or 7zz from a small
 * docs folder, and sparse or bomb tars are put together from hand-made header blocks. The archives
 * that must be damaged are first written whole, then read back, patched and written again. Each
 * builder returns the path of its archive, and those that take a directory also leave the docs
 * folder there.
 */
#include "PreviewFixtures.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace kavo::test {

fs::path zipOf(const fs::path& out, const std::vector<FixtureEntry>& entries) {
    writeArchive(out, archiveFormat("zip"), entries);
    return out;
}

fs::path manyFiles(const fs::path& out, int count) {
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < count; ++i) entries.push_back(file("f" + std::to_string(i) + ".txt", "x"));
    return zipOf(out, entries);
}

namespace {

// Turns a non-zero exit status into an exception, so a test stops here when rar or 7zz is not
// installed instead of opening an archive that was never made.
void mustRun(const std::string& command) {
    if (run(command + " >/dev/null 2>&1") != 0) throw std::runtime_error("failed: " + command);
}

fs::path documents(const fs::path& dir) {
    writeFile(dir / "docs" / "说明.txt", "hello");
    writeFile(dir / "docs" / "data.bin", noise(3000));
    return dir / "docs";
}

}  // namespace

fs::path encryptedRar5(const fs::path& dir) {
    documents(dir);
    // The cd makes the stored names start at docs/ instead of carrying the path of dir.
    mustRun("cd " + shellQuoted(dir) + " && rar a -idq -y -ma5 -hpsecret secret.rar docs");
    return dir / "secret.rar";
}

fs::path encrypted7z(const fs::path& dir) {
    documents(dir);
    mustRun("cd " + shellQuoted(dir) + " && 7zz a -bd -y -mhe=on -psecret secret.7z docs");
    return dir / "secret.7z";
}

fs::path tarDamagedAfter(const fs::path& out, int good) {
    std::vector<FixtureEntry> entries;
    // Runs to i == good on purpose: the extra file is the one whose header gets damaged. With good
    // = 4, f0 to f3 stay readable and f4 is spoilt.
    for (int i = 0; i <= good; ++i) entries.push_back(file("f" + std::to_string(i) + ".txt", "data"));
    writeArchive(out, archiveFormat("ustar"), entries);
    // Each file takes a header block and a data block; spoil the checksum of the next header.
    std::string bytes = readFile(out);
    // The checksum field starts 148 bytes into a header, so for good = 4 the patch begins at 4 *
    // 1024 + 148 = 4244.
    bytes.replace(static_cast<std::size_t>(good) * 1024 + 148, 8, "9999999");
    writeFile(out, bytes);
    return out;
}

fs::path sevenZipDamagedHeader(const fs::path& dir) {
    documents(dir);
    mustRun("cd " + shellQuoted(dir) + " && 7zz a -bd -y plain.7z docs");
    std::string bytes = readFile(dir / "plain.7z");
    // Inverting a byte is sure to change it, whatever it held. Counting starts at 1 because size()
    // - 1 is the last byte.
    for (std::size_t i = 1; i <= 5; ++i) bytes[bytes.size() - i] = static_cast<char>(~bytes[bytes.size() - i]);
    writeFile(dir / "damaged.7z", bytes);
    return dir / "damaged.7z";
}

fs::path gzippedText(const fs::path& out) {
    std::string words;
    for (const char* word : {"apple", "banana", "cherry", "date", "elder", "fig", "grape"}) words += word, words += '\n';
    writeFiltered(out, "gzip", words);
    return out;
}

namespace {

// One GNU tar header block; `realSize` (base 256) is a sparse file's full size.
std::string tarHeader(const std::string& name, char type, std::uint64_t size, std::uint64_t realSize = 0) {
    std::string block(512, '\0');
    // Writes `value` as width - 1 octal digits with leading zeros and leaves the field's last byte
    // as it was, so field(100, 8, 0644) gives "0000644" and a NUL. The value must fit: a longer
    // text would make replace insert more than it removes and shift the rest of the block.
    auto field = [&](std::size_t at, std::size_t width, std::uint64_t value) {
        char text[24];
        std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
        block.replace(at, width - 1, text);
    };
    block.replace(0, name.size(), name);
    field(100, 8, 0644);
    field(108, 8, 0);
    field(116, 8, 0);
    field(124, 12, size);
    field(136, 12, 1700000000);
    block[156] = type;
    block.replace(257, 8, std::string("ustar  ") + '\0');
    if (realSize != 0) {
        // The high bit marks a base-256 number; the 11 bytes after it hold the value with the
        // lowest byte last. For 2^62 + 5, byte 494 becomes 5 and byte 487 becomes 0x40.
        block[483] = static_cast<char>(0x80);
        for (int i = 494; i > 483; --i, realSize >>= 8) block[i] = static_cast<char>(realSize & 0xFF);
    }
    // The checksum counts its own field as eight spaces, so this comes after the other fields are
    // set and before the sum. A block's sum is at most 512 * 255, which fits the six octal digits
    // written below.
    block.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char byte : block) sum += byte;
    field(148, 7, sum);
    return block;
}

std::string bzip2(const fs::path& scratch, std::string_view data) {
    writeFiltered(scratch, "bzip2", data);
    return readFile(scratch);
}

}  // namespace

fs::path hugeSparseTar(const fs::path& out) {
    // One such size fits in a signed 64-bit number, but two add up to 2^63 + 10, which does not,
    // so a listing that totals them meets the overflow.
    const std::uint64_t huge = (std::uint64_t(1) << 62) + 5;
    writeFile(out, tarHeader("huge1.bin", 'S', 0, huge) + tarHeader("huge2.bin", 'S', 0, huge) + std::string(1024, '\0'));
    return out;
}

fs::path bzip2BombTar(const fs::path& out) {
    // bzip2 streams one after another make one stream of their data: 1 MB of zeros in a few
    // dozen bytes, 400 times over.
    constexpr std::uint64_t zeros = 1'000'000, copies = 400;
    const fs::path scratch = out.native() + ".part";
    std::string bytes = bzip2(scratch, tarHeader("big.bin", '0', zeros * copies));
    const std::string block = bzip2(scratch, std::string(zeros, '\0'));
    // The header promises zeros * copies = 400,000,000 bytes, which is exactly 781,250 tar blocks.
    // No padding is needed, and the next header falls on a block boundary; other numbers must keep
    // that product a multiple of 512.
    for (std::uint64_t i = 0; i < copies; ++i) bytes += block;
    // One byte of data, 511 to fill its block, and two zero blocks to end the tar.
    bytes += bzip2(scratch, tarHeader("a.txt", '0', 1) + "a" + std::string(511 + 1024, '\0'));
    fs::remove(scratch);
    writeFile(out, bytes);
    return out;
}

fs::path bigFirstEntryTarGz(const fs::path& out, std::size_t bigBytes) {
    // The order matters: a gzip stream has no index, so a reader must decompress all of big.bin to
    // reach a.txt.
    writeArchive(out, archiveFormat("ustar", {}, {"gzip"}),
                 {file("big.bin", noise(bigBytes)), file("a.txt", "a"), file("b.txt", "b"), file("c.txt", "c")});
    return out;
}

}  // namespace kavo::test
