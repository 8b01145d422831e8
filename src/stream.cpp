#include "stream.h"

#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace recsmith {

source::source(std::FILE* f) noexcept
    : fp(f), pos(0), len(0), failed(f == nullptr), ended(f == nullptr) {
    if (fp != nullptr) {
        // Our buffer is the only one: the C library's would just copy twice.
        std::setvbuf(fp, nullptr, _IONBF, 0);
        refill(1);
    }
}

source::~source() {
    if (fp != nullptr) std::fclose(fp);
}

std::size_t source::refill(std::size_t n) noexcept {
    // The few bytes not yet taken move to the front, the rest is read anew.
    std::size_t have = len - pos;
    std::memmove(data, data + pos, have);
    pos = 0;
    while (have < n && !ended) {
        const std::size_t got = std::fread(data + have, 1, sizeof data - have, fp);
        if (got == 0) {
            ended = true;
            failed = std::ferror(fp) != 0;
        }
        have += got;
    }
    len = have;
    return have;
}

sink::sink(std::FILE* f) noexcept : fp(f), p(data), limit(data + sizeof data), failed(f == nullptr) {
    if (fp != nullptr) std::setvbuf(fp, nullptr, _IONBF, 0);
}

sink::~sink() {
    if (fp != nullptr) std::fclose(fp);
}

char* sink::drain() noexcept {
    const std::size_t n = std::size_t(p - data);
    // After a failure the bytes are dropped: the file is lost anyway, and the
    // buffer must not grow.
    if (!failed && std::fwrite(data, 1, n, fp) != n) failed = true;
    p = data;
    return p;
}

bool sink::close() noexcept {
    if (fp == nullptr) return !failed;
    drain();
    if (std::fflush(fp) != 0) failed = true;
    if (std::fclose(fp) != 0) failed = true;
    fp = nullptr;
    return !failed;
}

void binaryconsole() noexcept {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace recsmith
