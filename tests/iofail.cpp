// Preloaded into the program by the tests (Linux only), as a disk or a file
// server that goes bad: once the number of bytes in RECSMITH_READ_FAILS_AFTER
// has been read, every fread fails and ferror says so; with
// RECSMITH_CLOSE_FAILS set, closing a file that was written fails (EIO), as
// a network file system may report a failed write only then.
// It defines fread itself: the C library's fortified fread, an inline
// wrapper in its headers under _FORTIFY_SOURCE (which the hardened build
// gives every unit), would be a second definition of it with clang.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool failing = false;

template <typename F>
F* real(const char* name) {
    return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" std::size_t fread(void* to, std::size_t size, std::size_t n, std::FILE* f) {
    static auto* next = real<std::size_t(void*, std::size_t, std::size_t, std::FILE*)>("fread");
    static const char* limit = std::getenv("RECSMITH_READ_FAILS_AFTER");
    static long long left = limit ? std::atoll(limit) : -1;
    if (left < 0 || size != 1) return next(to, size, n, f);
    const std::size_t want = n < std::size_t(left) ? n : std::size_t(left);
    const std::size_t got = want > 0 ? next(to, 1, want, f) : 0;
    left -= (long long)got;
    if (got == want && want < n) failing = true;
    return got;
}

extern "C" int ferror(std::FILE* f) {
    static auto* next = real<int(std::FILE*)>("ferror");
    return failing ? 1 : next(f);
}

extern "C" int fclose(std::FILE* f) {
    static auto* next = real<int(std::FILE*)>("fclose");
    static const bool fails = std::getenv("RECSMITH_CLOSE_FAILS") != nullptr;
    const int fd = fileno(f);
    const int mode = fd > 2 ? fcntl(fd, F_GETFL) : -1;
    const int r = next(f);
    if (!fails || mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return r;
    errno = EIO;
    return EOF;
}
