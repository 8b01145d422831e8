// The conversion core: blocks of the source in, Intel HEX lines out.
//
// Each line is one record, ":LLAAAATT[DD...]CC" then CR LF: LL the number
// of data bytes, AAAA the load address (high byte first), TT the type (00
// data, 01 end of file), DD the data bytes, and CC the checksum that makes
// the bytes from LL to CC sum to 0 modulo 256. Digits are upper-case.
#ifndef RECSMITH_CONVERT_H
#define RECSMITH_CONVERT_H

#include <cstdint>

#include "stream.h"
#include "values.h"

namespace recsmith {

// Reads the next block of fp1 into buf[0..blocklen): full if it holds a
// non-zero byte, zero if not, done at the end of input. A last, short block
// reports its byte count if it holds a non-zero byte, zero if not.
int next(source& fp1, unsigned char* buf);

// Appends the data record of buf[0..len) at load address addr to fp2.
void putrec(sink& fp2, int len, std::uint16_t addr, const unsigned char* buf);

// Appends the end-of-file record to fp2.
void putend(sink& fp2);

}  // namespace recsmith

#endif
