#include "convert.h"

#include <algorithm>
#include <cstring>

namespace recsmith {

namespace {

constexpr char eofrec[] = ":00000001FF\r\n";
static_assert(sizeof eofrec - 1 == endlen, "end-of-file record length");

// The sum of the n bytes at in. Only a file's last, short block needs it:
// kept apart, so that the whole blocks' loops stay the fixed ones they are.
[[gnu::noinline]] unsigned sumof(const unsigned char* in, std::size_t n) {
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i) s += in[i];
    return s;
}

// The block reader: points buf at the next block of the window, and sets
// sum to the sum of its bytes: full if it holds a non-zero byte, zero if
// not, done when the window is used up. Only a file's last block is short;
// it reports its byte count if it holds a non-zero byte, zero if not.
template <typename path>
inline int next(window& w, const unsigned char*& buf, unsigned& sum) {
    buf = w.at;
    if (const unsigned char* after = w.at + blocklen; after <= w.end) {
        w.at = after;
        sum = path::sum(path::load(buf));
        return sum != 0 ? full : zero;
    }
    const auto have = std::size_t(w.end - w.at);
    if (have == 0) return done;
    w.at = w.end;
    sum = sumof(buf, have);
    return sum != 0 ? int(have) : zero;
}

// Writes the 9 characters ":LLAAAA00" of a data record of n bytes at addr,
// in words: the fourth byte of the first is the address's, and the last two
// of the second are the first data byte's, each written over next.
inline char* header(char* p, unsigned n, unsigned addr) {
    const char* count = hexpairs.pair[n];
    const char start[4] = {':', count[0], count[1], 0};
    std::memcpy(p, start, 4);
    put2(p + 3, addr >> 8);
    put2(p + 5, addr);
    std::memcpy(p + 7, "00\0", 4);
    return p + 9;
}

// Writes the checksum of a record whose other bytes sum to sum, and CR LF.
inline char* trailer(char* p, unsigned sum) {
    const char* chk = hexpairs.pair[(0u - sum) & 0xFF];
    const char end[4] = {chk[0], chk[1], '\r', '\n'};
    std::memcpy(p, end, 4);
    return p + 4;
}

// The blocks that start before the counter, now at, wraps past FFFF.
constexpr std::size_t untilwrap(unsigned at) { return (addrmask + 1 - at + blocklen - 1) / blocklen; }

}  // namespace

template <typename path>
char* putrec(char* p, int len, std::uint16_t addr, const unsigned char* buf, unsigned sum) {
    const auto n = unsigned(len);
    const unsigned a = addr;
    const unsigned others = n + (a >> 8) + (a & 0xFFu) + sum;  // every byte but the checksum
    if (len == blocklen) {
        // Taken before anything is written, which might be over it.
        const auto b = path::load(buf);
        path::digits(header(p, blocklen, a), b);
    } else {
        putdigits(header(p, n, a), buf, len);
    }
    return trailer(p + 9 + std::ptrdiff_t{2} * len, others);
}

template <typename path>
stop convert(source& fp1, sink& fp2, std::uint16_t& addr) {
    unsigned at = addr;
    for (;;) {
        // A window of the source: the blocks that are ready, that fit in the
        // destination's buffer and that come before the next wrap. Over it
        // the loop below calls nothing, and keeps its cursors in registers.
        char* out = fp2.room();
        if (fp2.bad()) return stop::failed;
        window w = fp1.blocks(std::min(fp2.lines(), untilwrap(at)));
        if (w.at == w.end) return stop::ended;
        const unsigned char* buf = nullptr;
        unsigned sum = 0;
        for (int len; (len = next<path>(w, buf, sum)) != done; at += blocklen) {
            if (len == full)  // a constant length: the path's own digits
                out = putrec<path>(out, blocklen, std::uint16_t(at), buf, sum);
            else if (len != zero)  // a file's last, short block
                out = putrec<path>(out, len, std::uint16_t(at), buf, sum);
        }
        fp2.commit(out);
        if (at > addrmask) {
            addr = std::uint16_t(at & addrmask);
            return stop::wrapped;
        }
        addr = std::uint16_t(at);
    }
}

void putend(sink& fp2) {
    char* p = fp2.room();
    std::memcpy(p, eofrec, endlen);
    fp2.commit(p + endlen);
}

template stop convert<portable>(source&, sink&, std::uint16_t&);
template char* putrec<portable>(char*, int, std::uint16_t, const unsigned char*, unsigned);
#ifdef RECSMITH_SIMD
template stop convert<simd>(source&, sink&, std::uint16_t&);
template char* putrec<simd>(char*, int, std::uint16_t, const unsigned char*, unsigned);
#endif

}  // namespace recsmith
