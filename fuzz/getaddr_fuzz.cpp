// For any argument text, the address reader agrees with a second reading
// written here from the rules alone: 64-bit arithmetic, then the overflow
// rule applied to the value read. The text is handed over in a buffer of
// exactly its size, so that AddressSanitizer sees any read past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "getaddr.h"

namespace {

int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint16_t> reference(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n && (s[i] == ' ' || (s[i] >= 9 && s[i] <= 13))) ++i;
    bool minus = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        minus = s[i] == '-';
        ++i;
    }
    if (i >= n || hexval(s[i]) < 0) return std::nullopt;
    if (s[i] == '0' && i + 1 < n && (s[i + 1] | 0x20) == 'x') i += 2;
    // Read every digit; 64 bits overflow only past 16 significant digits,
    // so track that separately.
    std::uint64_t v = 0;
    bool over = false;
    for (; i < n && hexval(s[i]) >= 0; ++i) {
        if (v >> 60) over = true;
        v = v * 16 + std::uint64_t(hexval(s[i]));
        if (v > 0xFFFFFFFFull) over = true;
    }
    if (over) return minus ? 0x0000 : 0xFFFF;  // 80000000 or 7FFFFFFF, low 16 bits
    if (minus) v = (0x100000000ull - v) & 0xFFFFFFFFull;
    return std::uint16_t(v & 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto got = recsmith::getaddr(std::string_view(reinterpret_cast<const char*>(data), size));
    if (got != reference(data, size)) std::abort();
    return 0;
}
