// Values shared by the driver and the conversion core.
#ifndef RECSMITH_VALUES_H
#define RECSMITH_VALUES_H

#include <cstddef>

namespace recsmith {

// One block of the source becomes at most one data record.
constexpr int blocklen = 32;

// What the block reader reports for a block; a last, partial block with
// data reports its byte count (1 to blocklen - 1) instead of full.
constexpr int full = blocklen;  // a whole block with at least one non-zero byte
constexpr int zero = 0;         // a block of zero bytes only: no record
constexpr int done = -1;        // end of input (or a failed read): no block

// Line lengths in the destination, line end included. A record with n data
// bytes is ":LLAAAATT" (9), 2n data digits, "CC" (2) and CR LF (2).
constexpr std::size_t reclen(std::size_t n) { return 13 + 2 * n; }
constexpr std::size_t recmax = reclen(blocklen);
constexpr std::size_t endlen = 13;  // ":00000001FF" CR LF
static_assert(recmax == 77, "a full data record is 77 bytes with its CR LF");

// The address counter is 16 bits wide and wraps past FFFF.
constexpr unsigned addrmask = 0xFFFF;

}  // namespace recsmith

#endif
