// Owners of the two files of a run: the source, read front to back one byte
// at a time, and the destination, written in order. Both sit on a large
// buffer of their own so that the per-byte path never calls the C library,
// and both remember a failure instead of reporting it: the driver asks.
#ifndef RECSMITH_STREAM_H
#define RECSMITH_STREAM_H

#include <cstddef>
#include <cstdio>

#include "values.h"

namespace recsmith {

// Size of each stream's buffer between the program and the system.
constexpr std::size_t iobuf = std::size_t{128} * 1024;

class source {
public:
    // Takes ownership of f (null if the open failed) and reads ahead, so that
    // a name that opens but cannot be read (a directory) is bad at once.
    explicit source(std::FILE* f) noexcept;
    ~source();
    source(const source&) = delete;
    source& operator=(const source&) = delete;

    // Makes at least n bytes (n <= iobuf) ready for take(), fewer only where
    // the file ends or a read fails; the number ready.
    [[nodiscard]] std::size_t ready(std::size_t n) noexcept { return len - pos >= n ? len - pos : refill(n); }

    // The next byte of the file; only as many as ready() promised.
    unsigned char take() noexcept { return data[pos++]; }

    // True if the file did not open or a read has failed.
    [[nodiscard]] bool bad() const noexcept { return failed; }

    // The open file, to tell it from another; null if it did not open.
    [[nodiscard]] std::FILE* file() const noexcept { return fp; }

private:
    std::size_t refill(std::size_t n) noexcept;

    // Indices, not pointers: a byte read through a pointer might be one of
    // the pointer's own, and the compiler would keep it in memory per byte.
    std::FILE* fp;
    std::size_t pos = 0;  // next byte to take
    std::size_t len = 0;  // bytes in data
    bool failed;
    bool ended;
    unsigned char data[iobuf];
};

class sink {
public:
    // Takes ownership of f (null if the create failed).
    explicit sink(std::FILE* f) noexcept;
    ~sink();
    sink(const sink&) = delete;
    sink& operator=(const sink&) = delete;

    // Room for one whole line (up to recmax bytes) at the returned pointer;
    // the caller writes there and hands the end of what it wrote to commit.
    char* room() noexcept { return std::size_t(limit - p) >= recmax ? p : drain(); }
    void commit(char* q) noexcept { p = q; }

    // Writes out what is buffered and closes the file; false if any write,
    // the flush or the close failed. Later calls do nothing and repeat it.
    [[nodiscard]] bool close() noexcept;

    // True if the file did not open or a write has failed.
    [[nodiscard]] bool bad() const noexcept { return failed; }

private:
    char* drain() noexcept;

    std::FILE* fp;
    char* p;
    char* limit;
    bool failed;
    char data[iobuf];
};

}  // namespace recsmith

#endif
