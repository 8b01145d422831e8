#include "stream.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace recsmith {

source::source(std::FILE* f) noexcept
    : fp(f), p(data), end(data), failed(f == nullptr), ended(f == nullptr) {
    if (fp != nullptr) {
        // Our buffer is the only one: the C library's would just copy twice.
        std::setvbuf(fp, nullptr, _IONBF, 0);
        if (fill() >= 0) --p;  // keep the byte read ahead for the first get
    }
}

source::~source() {
    if (fp != nullptr) std::fclose(fp);
}

int source::fill() noexcept {
    if (ended) return -1;
    const std::size_t n = std::fread(data, 1, sizeof data, fp);
    if (n == 0) {
        failed = std::ferror(fp) != 0;
        ended = true;
        p = end = data;
        return -1;
    }
    p = data;
    end = data + n;
    return *p++;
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
