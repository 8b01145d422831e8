// Owners of the two files of a run: the source, read front to back a window
// of blocks at a time, and the destination, written in order. Both work in a
// large buffer that the caller hands them, so that the per-byte path never
// calls the C library, and both remember a failure instead of reporting it:
// the driver asks.
#ifndef RECSMITH_STREAM_H
#define RECSMITH_STREAM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "values.h"

namespace recsmith {

// Size of each stream's buffer between the program and the system.
constexpr std::size_t iobuf = std::size_t{128} * 1024;

// The memory each stream works in: iobuf bytes, and for the destination room
// for one more line. Too large for a stack (a browser's may be 64 KiB): the
// program keeps them in static storage.
using inbuf = unsigned char[iobuf];
using outbuf = char[iobuf + recmax];

// Bytes of the source's buffer, from at to end, handed out to be read there.
struct window {
    const unsigned char* at;
    const unsigned char* end;
};

class source {
public:
    // Takes ownership of f (null if the open failed) and reads ahead into
    // buf, so that a name that opens but cannot be read is bad at once.
    source(std::FILE* f, inbuf& buf) noexcept;
    ~source();
    source(const source&) = delete;
    source& operator=(const source&) = delete;

    // The next whole blocks of the file, at most most of them (most >= 1):
    // as many as are read already, or as a read brings when none are. At the
    // end of the file, the last bytes there are (a short block), and after
    // them an empty window. The bytes stay there until the next call.
    window blocks(std::size_t most) noexcept {
        std::size_t have = len - pos;
        if (have < std::size_t(blocklen)) have = refill(blocklen);
        const std::size_t n =
            have < std::size_t(blocklen) ? have : std::min(have / blocklen, most) * std::size_t(blocklen);
        const unsigned char* at = data + pos;
        pos += n;
        return {at, at + n};
    }

    // True if the file did not open or a read has failed.
    [[nodiscard]] bool bad() const noexcept { return failed; }

    // The open file, to tell it from another; null if it did not open.
    [[nodiscard]] std::FILE* file() const noexcept { return fp; }

    // How many bytes have been read from the file so far.
    [[nodiscard]] std::uint64_t count() const noexcept { return total; }

private:
    std::size_t refill(std::size_t n) noexcept;

    std::FILE* fp;
    std::size_t pos = 0;  // next byte to take
    std::size_t len = 0;  // bytes in data
    std::uint64_t total = 0;
    unsigned char* data;
    bool failed;
    bool ended;
};

class sink {
public:
    // Takes ownership of f (null if the create failed), to be written from buf.
    sink(std::FILE* f, outbuf& buf) noexcept;
    ~sink();
    sink(const sink&) = delete;
    sink& operator=(const sink&) = delete;

    // Room for lines() whole lines (up to recmax bytes each) one after the
    // other at the returned pointer, at least one; the caller writes there
    // and hands the end of what it wrote to commit.
    char* room() noexcept { return p < limit ? p : drain(); }
    [[nodiscard]] std::size_t lines() const noexcept { return std::size_t(limit - p + recmax - 1) / recmax; }
    void commit(char* q) noexcept { p = q; }

    // Writes out what is buffered and closes the file; false if any write,
    // the flush or the close failed. Later calls do nothing and repeat it.
    [[nodiscard]] bool close() noexcept;

    // True if the file did not open or a write has failed.
    [[nodiscard]] bool bad() const noexcept { return failed; }

    // How many bytes have been handed to the file so far.
    [[nodiscard]] std::uint64_t count() const noexcept { return total; }

private:
    char* drain() noexcept;
    void put(std::size_t n) noexcept;

    // The buffer is written out iobuf bytes at a time, a whole number of
    // pages, as the file system takes them best: a line may start anywhere
    // before limit, and what runs past it goes to the front for the next
    // time.
    std::FILE* fp;
    char* data;
    char* p;
    char* limit;  // data + iobuf
    std::uint64_t total = 0;
    bool failed;
};

}  // namespace recsmith

#endif
