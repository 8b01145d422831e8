// The per-byte work of the conversion: the hex digits of a whole block and
// the sum of its bytes. There are two paths, which give the same bytes: the
// portable one, plain C++ for every target, and `simd`, the vector one of
// the targets that have vector instructions every processor of theirs has
// (SSE2 on x86-64, NEON on AArch64). `chosen` is the one the program runs;
// the tests and the fuzz target run both and compare.
#ifndef RECSMITH_DIGITS_H
#define RECSMITH_DIGITS_H

#include <cstdint>
#include <cstring>

#include "values.h"

#if defined(__SSE2__) && !defined(RECSMITH_PORTABLE)
#include <emmintrin.h>
#define RECSMITH_SIMD 1
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(RECSMITH_PORTABLE)
#include <arm_neon.h>
#define RECSMITH_SIMD 1
#endif

namespace recsmith {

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

inline constexpr digitpairs hexpairs = makepairs();

// Writes the two digits of the low byte of b at p; the end of what it wrote.
inline char* put2(char* p, unsigned b) {
    std::memcpy(p, hexpairs.pair[b & 0xFF], 2);
    return p + 2;
}

// Writes the 2n digits of the n bytes at in to out, one table pair a byte.
inline void putdigits(char* out, const unsigned char* in, int n) {
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i) std::memcpy(out + std::ptrdiff_t{2} * i, hexpairs.pair[in[i]], 2);
}

// Each path offers the same three steps for a whole block (blocklen bytes):
//   block load(const unsigned char* in)   takes the bytes, once;
//   unsigned sum(block)                   their sum: 0 only if all are 0;
//   void digits(char* out, block)         writes their 2 * blocklen digits.
// A block is taken before anything is written, so that the writes, which
// may alias anything, never make the compiler take it again.

struct portable {
    using block = const unsigned char*;

    static block load(const unsigned char* in) { return in; }

    // Eight bytes at a time, every other byte added into 16-bit lanes, which
    // a block cannot overflow (32 * 255 < 65536); then the four lanes added
    // into the top one by a multiply. Byte order does not matter to a sum.
    static unsigned sum(block in) {
        constexpr std::uint64_t lanes = 0x00FF00FF00FF00FF;
        std::uint64_t acc = 0;
        for (int i = 0; i < blocklen; i += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, in + i, 8);
            acc += (w & lanes) + ((w >> 8) & lanes);
        }
        return unsigned((acc * 0x0001000100010001) >> 48);
    }

    // putdigits with its length fixed, so that it unrolls whole.
    static void digits(char* out, block in) {
#pragma GCC unroll 32
        for (int i = 0; i < blocklen; ++i) std::memcpy(out + std::ptrdiff_t{2} * i, hexpairs.pair[in[i]], 2);
    }
};

#if defined(RECSMITH_SIMD) && defined(__SSE2__)
// SSE2, which every x86-64 processor has: a block is two 16-byte vectors.
struct sse2 {
    struct block {
        __m128i lo, hi;  // bytes 0 to 15, 16 to 31
    };

    static block load(const unsigned char* in) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16))};
    }

    static unsigned sum(block b) {
        const __m128i zero = _mm_setzero_si128();
        // psadbw against zero sums each 8 bytes into a 64-bit lane.
        const __m128i s = _mm_add_epi64(_mm_sad_epu8(b.lo, zero), _mm_sad_epu8(b.hi, zero));
        return unsigned(_mm_cvtsi128_si32(_mm_add_epi64(s, _mm_shuffle_epi32(s, 0x4E))));
    }

    static void digits(char* out, block b) {
        half(out, b.lo);
        half(out + 32, b.hi);
    }

private:
    // The 32 digits of 16 bytes: each byte's nibbles split, high before low,
    // then turned into digits.
    static void half(char* out, __m128i x) {
        const __m128i low = _mm_set1_epi8(0x0F);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low);
        const __m128i lo = _mm_and_si128(x, low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), ascii(_mm_unpacklo_epi8(hi, lo)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), ascii(_mm_unpackhi_epi8(hi, lo)));
    }

    // Nibbles 0 to 15 as the digits '0' to '9' and 'A' to 'F'.
    static __m128i ascii(__m128i n) {
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letter);
    }
};
using simd = sse2;
#elif defined(RECSMITH_SIMD)
// NEON, which every AArch64 processor has: a block is two 16-byte vectors,
// a table lookup gives the digits, and an interleaving store writes them.
struct neon {
    struct block {
        uint8x16_t lo, hi;  // bytes 0 to 15, 16 to 31
    };

    static block load(const unsigned char* in) { return {vld1q_u8(in), vld1q_u8(in + 16)}; }

    static unsigned sum(block b) { return unsigned(vaddlvq_u8(b.lo)) + vaddlvq_u8(b.hi); }

    static void digits(char* out, block b) {
        half(out, b.lo);
        half(out + 32, b.hi);
    }

private:
    // The 32 digits of 16 bytes: high nibbles and low ones looked up, then
    // stored pair by pair.
    static void half(char* out, uint8x16_t x) {
        const uint8x16_t table = vld1q_u8(reinterpret_cast<const std::uint8_t*>("0123456789ABCDEF"));
        const uint8x16x2_t pairs{{vqtbl1q_u8(table, vshrq_n_u8(x, 4)), vqtbl1q_u8(table, vandq_u8(x, vdupq_n_u8(0x0F)))}};
        vst2q_u8(reinterpret_cast<std::uint8_t*>(out), pairs);
    }
};
using simd = neon;
#endif

#ifdef RECSMITH_SIMD
using chosen = simd;
#else
using chosen = portable;
#endif

}  // namespace recsmith

#endif
