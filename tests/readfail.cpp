// Preloaded into the program by the tests (Linux only): once the number of
// bytes in RECSMITH_READ_FAILS_AFTER has been read, every fread fails and
// ferror says so, as on a disk that goes bad part-way through the image.
#include <dlfcn.h>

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
