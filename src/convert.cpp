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

inline char* put2(char* p, unsigned b) {
    std::memcpy(p, hex.pair[b & 0xFF], 2);
    return p + 2;
}

constexpr char eofrec[] = ":00000001FF\r\n";
static_assert(sizeof eofrec - 1 == endlen, "end-of-file record length");

}  // namespace

int next(source& fp1, unsigned char* buf) {
    // Bytes gather in a local block first: a store through buf could alias
    // the source's own pointers and would force them back to memory per byte.
    unsigned char blk[blocklen];
    unsigned flag = 0;  // every bit of every byte: 0 only for an all-zero block
    int i = 0;
    for (; i < blocklen; ++i) {
        const int ch = fp1.get();
        if (ch < 0) break;
        flag |= unsigned(ch);
        blk[i] = static_cast<unsigned char>(ch);
    }
    if (i == 0) return done;
    std::memcpy(buf, blk, std::size_t(i));
    return flag != 0 ? i : zero;
}

void putrec(sink& fp2, int len, std::uint16_t addr, const unsigned char* buf) {
    char* p = fp2.room();
    *p++ = ':';
    p = put2(p, unsigned(len));
    p = put2(p, addr >> 8);
    p = put2(p, addr);
    p = put2(p, 0x00);
    unsigned chk = 0u - unsigned(len) - (addr >> 8) - (addr & 0xFF);
    for (int i = 0; i < len; ++i) {
        p = put2(p, buf[i]);
        chk -= buf[i];
    }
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
