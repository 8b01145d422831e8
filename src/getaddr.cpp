#include "getaddr.h"

namespace recsmith {

namespace {

bool isspace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a hex digit, or -1 for any other character.
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::uint16_t> getaddr(std::string_view arg) {
    std::size_t i = 0;
    while (i < arg.size() && isspace(arg[i])) ++i;
    bool minus = false;
    if (i < arg.size() && (arg[i] == '+' || arg[i] == '-')) minus = arg[i++] == '-';
    if (i == arg.size() || digit(arg[i]) < 0) return std::nullopt;

    // A leading 0 is a number by itself; an x right after it is the prefix.
    if (arg[i] == '0' && i + 1 < arg.size() && (arg[i + 1] == 'x' || arg[i + 1] == 'X')) i += 2;

    // The value is 32 bits wide; one that would exceed it saturates, to the
    // largest positive or the most negative 32-bit value, and reading stops.
    std::uint64_t value = 0;
    for (int d; i < arg.size() && (d = digit(arg[i])) >= 0; ++i) {
        value = value * 16 + unsigned(d);
        if (value > 0xFFFFFFFFu) return static_cast<std::uint16_t>(minus ? 0x0000 : 0xFFFF);
    }
    if (minus) value = (0x100000000u - value) & 0xFFFFFFFFu;
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

}  // namespace recsmith
