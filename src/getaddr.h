// Reading the starting-address argument.
#ifndef RECSMITH_GETADDR_H
#define RECSMITH_GETADDR_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace recsmith {

// The starting address that arg gives, leniently: white space, one sign, an
// optional 0x, hex digits, anything after ignored, the low 16 bits kept; no
// value when no number can be read at its start.
std::optional<std::uint16_t> getaddr(std::string_view arg);

}  // namespace recsmith

#endif
