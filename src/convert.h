// The conversion core: blocks of the source in, Intel HEX lines out.
//
// Each line is one record, ":LLAAAATT[DD...]CC" then CR LF: LL the number
// of data bytes, AAAA the load address (high byte first), TT the type (00
// data, 01 end of file), DD the data bytes, and CC the checksum that makes
// the bytes from LL to CC sum to 0 modulo 256. Digits are upper-case.
//
// Both functions that touch data bytes take the digit path (digits.h) as a
// parameter; the program runs the chosen one.
#ifndef RECSMITH_CONVERT_H
#define RECSMITH_CONVERT_H

#include <cstdint>

#include "digits.h"
#include "stream.h"
#include "values.h"

namespace recsmith {

// Where a call of convert() stopped.
enum class stop {
    wrapped,  // the counter passed FFFF at the end of the last block
    ended,    // the source has ended, or a read failed (fp1.bad() tells)
    failed,   // a write failed (fp2.bad())
};

// Reads blocks of fp1 and writes a data record to fp2 for each that holds
// a non-zero byte, at load address addr, which advances by blocklen after
// every block, written or not. Stops right after the block at whose end the
// counter wraps past FFFF, at the end of the input, or at a failed write.
template <typename path = chosen>
stop convert(source& fp1, sink& fp2, std::uint16_t& addr);

// Writes the data record of buf[0..len), len 1 to blocklen, whose bytes
// sum to sum, at load address addr at p; the end of what it wrote,
// reclen(len) bytes on.
template <typename path = chosen>
char* putrec(char* p, int len, std::uint16_t addr, const unsigned char* buf, unsigned sum);

// Appends the end-of-file record to fp2.
void putend(sink& fp2);

extern template stop convert<portable>(source&, sink&, std::uint16_t&);
extern template char* putrec<portable>(char*, int, std::uint16_t, const unsigned char*, unsigned);
#ifdef RECSMITH_SIMD
extern template stop convert<simd>(source&, sink&, std::uint16_t&);
extern template char* putrec<simd>(char*, int, std::uint16_t, const unsigned char*, unsigned);
#endif

}  // namespace recsmith

#endif
