#include "stream.h"

#include <cstring>

namespace recsmith {

source::source(std::FILE* f, inbuf& buf) noexcept
    : fp(f), data(buf), failed(f == nullptr), ended(f == nullptr) {
    if (fp != nullptr) {
        // Our buffer is the only one: the C library's would just copy twice.
        (void)std::setvbuf(fp, nullptr, _IONBF, 0);
        refill(1);
    }
}

// A source is only read: nothing is lost if its close fails.
source::~source() {
    if (fp != nullptr) (void)std::fclose(fp);
}

std::size_t source::refill(std::size_t n) noexcept {
    // The few bytes not yet taken move to the front, the rest is read anew.
    std::size_t have = len - pos;
    std::memmove(data, data + pos, have);
    pos = 0;
    while (have < n && !ended) {
        const std::size_t got = std::fread(data + have, 1, iobuf - have, fp);
        if (got == 0) {
            ended = true;
            failed = std::ferror(fp) != 0;
        }
        have += got;
        total += got;
    }
    len = have;
    return have;
}

sink::sink(std::FILE* f, outbuf& buf) noexcept
    : fp(f), data(buf), p(buf), limit(buf + iobuf), failed(f == nullptr) {
    if (fp != nullptr) (void)std::setvbuf(fp, nullptr, _IONBF, 0);
}

// Only a run that failed leaves a sink open for the destructor; a good run
// closes it and checks.
sink::~sink() {
    if (fp != nullptr) (void)std::fclose(fp);
}

// After a failure the bytes are dropped: the file is lost anyway, and the
// buffer must not grow.
void sink::put(std::size_t n) noexcept {
    if (!failed && std::fwrite(data, 1, n, fp) != n) failed = true;
    total += n;
}

char* sink::drain() noexcept {
    put(iobuf);
    const auto over = std::size_t(p - limit);
    std::memcpy(data, limit, over);
    p = data + over;
    return p;
}

bool sink::close() noexcept {
    if (fp == nullptr) return !failed;
    put(std::size_t(p - data));
    p = data;
    if (std::fflush(fp) != 0) failed = true;
    if (std::fclose(fp) != 0) failed = true;
    fp = nullptr;
    return !failed;
}

}  // namespace recsmith
