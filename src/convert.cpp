#include "convert.h"

#include <cstring>

namespace recsmith {

namespace {

// The two upper-case hex digits of every byte value, so that a byte costs
// one table load and one two-byte store.
struct digitpairs {
    char pair[256][2];
};

constexpr digitpairs makepairs() {
    constexpr char digits[] = "0123456789ABCDEF";
    digitpairs t{};
    for (int b = 0; b < 256; ++b) {
        t.pair[b][0] = digits[b >> 4];
        t.pair[b][1] = digits[b & 0xF];
    }
    return t;
}

constexpr digitpairs hex = makepairs();

// Writes the two digits of the low byte of b at p; the end of what it wrote.
inline char* put2(char* p, unsigned b) {
    std::memcpy(p, hex.pair[b & 0xFF], 2);
    return p + 2;
}

constexpr char eofrec[] = ":00000001FF\r\n";
static_assert(sizeof eofrec - 1 == endlen, "end-of-file record length");

// Takes n bytes of fp1 into buf; whether any of them is non-zero.
inline bool take(source& fp1, unsigned char* buf, int n) {
    // Bytes gather in a local block first: a store through buf could alias
    // the source's own members and would force them back to memory per byte.
    unsigned char blk[blocklen] = {};
    unsigned char flag = 0;  // every bit of every byte: 0 only for all-zero bytes
    for (int i = 0; i < n; ++i) {
        const unsigned char ch = fp1.take();
        flag = static_cast<unsigned char>(flag | ch);
        blk[i] = ch;
    }
    std::memcpy(buf, blk, std::size_t(n));
    return flag != 0;
}

// Writes the digit pairs of buf[0..n) at p, the checksum's share summed on
// the way; the sum of the bytes.
inline unsigned putdata(char* p, const unsigned char* buf, int n) {
    unsigned sum = 0;
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        const unsigned char b = buf[i];  // once: the digit stores may alias buf
        sum += b;
        std::memcpy(p + std::ptrdiff_t{2} * i, hex.pair[b], 2);
    }
    return sum;
}

}  // namespace

int next(source& fp1, unsigned char* buf) {
    const std::size_t have = fp1.ready(blocklen);
    // A whole block, the usual case, is a loop of fixed length that the
    // compiler turns into a few wide moves; only a file's last block is short.
    if (have >= std::size_t(blocklen)) return take(fp1, buf, blocklen) ? full : zero;
    if (have == 0) return done;
    return take(fp1, buf, int(have)) ? int(have) : zero;
}

void putrec(sink& fp2, int len, std::uint16_t addr, const unsigned char* buf) {
    char* p = fp2.room();
    *p++ = ':';
    p = put2(p, unsigned(len));
    p = put2(p, addr >> 8);
    p = put2(p, addr);
    p = put2(p, 0x00);
    unsigned chk = 0u - unsigned(len) - (addr >> 8) - (addr & 0xFF);
    chk -= putdata(p, buf, len);
    p += std::ptrdiff_t{2} * len;
    p = put2(p, chk);
    *p++ = '\r';
    *p++ = '\n';
    fp2.commit(p);
}

void putend(sink& fp2) {
    char* p = fp2.room();
    std::memcpy(p, eofrec, endlen);
    fp2.commit(p + endlen);
}

}  // namespace recsmith
