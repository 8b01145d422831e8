// For any argument text, the address reader agrees with a second reading
// that shares nothing with it: the C library's own conversion (strtoull,
// base 16, which skips the same white space and takes the same sign and
// 0x prefix) of a copy that ends where the text does, with the 32-bit
// overflow rule and the 16-bit address applied after. The text is handed
// to the reader in a buffer of exactly its size, so that AddressSanitizer
// sees any read past its end.
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "getaddr.h"

namespace {

std::optional<std::uint16_t> reference(const std::uint8_t* data, std::size_t size) {
    const std::string copy(reinterpret_cast<const char*>(data), size);  // ends at its first zero byte, if any
    const char* text = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long got = std::strtoull(text, &end, 16);
    if (end == text) return std::nullopt;  // no number
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) ++p;
    const bool minus = *p == '-';
    // strtoull gives the negation of what it read where there is a minus.
    const unsigned long long magnitude = minus ? 0 - got : got;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return minus ? 0x0000 : 0xFFFF;  // 80000000, 7FFFFFFF
    const unsigned long long value = minus ? (0x100000000ull - magnitude) & 0xFFFFFFFFull : magnitude;
    return std::uint16_t(value & 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto got = recsmith::getaddr(std::string_view(reinterpret_cast<const char*>(data), size));
    if (got != reference(data, size)) std::abort();
    return 0;
}
