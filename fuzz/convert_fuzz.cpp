// For any image and starting address, the records read back by a minimal
// Intel HEX reader written here give back the image: one record per block
// with a non-zero byte, at the address the counter gives it, and the zero
// blocks as gaps; every line 13 + 2n bytes ending in CR LF, upper-case
// digits, every checksum summing to 0; one wrap for every time the counter
// passes FFFF. The vector path and the portable path must write the very
// same bytes. The first two input bytes are the starting address, the rest
// is the image.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert.h"

namespace {

// The streams' memory, static as the program's.
recsmith::inbuf inmem;
recsmith::outbuf outmem;

struct memory {
    const std::uint8_t* data;
    std::size_t size, pos;
};

std::FILE* reader(memory& m) {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* to, std::size_t n) -> ssize_t {
        auto& m = *static_cast<memory*>(c);
        n = std::min(n, m.size - m.pos);
        std::memcpy(to, m.data + m.pos, n);
        m.pos += n;
        return ssize_t(n);
    };
    return fopencookie(&m, "r", io);
}

std::FILE* writer(std::string& out) {
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* from, std::size_t n) -> ssize_t {
        static_cast<std::string*>(c)->append(from, n);
        return ssize_t(n);
    };
    return fopencookie(&out, "w", io);
}

void check(bool ok) {
    if (!ok) std::abort();
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of one line, ':' and CR LF stripped, after checking its form.
std::string line(const std::string& text, std::size_t& pos) {
    const std::size_t cr = text.find('\r', pos);
    check(cr != std::string::npos && cr + 1 < text.size() && text[cr + 1] == '\n');
    check(text[pos] == ':' && (cr - pos) % 2 == 1);
    std::string bytes;
    for (std::size_t i = pos + 1; i < cr; i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        check(hi >= 0 && lo >= 0);
        bytes += char(hi * 16 + lo);
    }
    pos = cr + 2;
    check(bytes.size() >= 5 && std::size_t(std::uint8_t(bytes[0])) + 5 == bytes.size());
    unsigned sum = 0;
    for (char b : bytes) sum += std::uint8_t(b);
    check(sum % 256 == 0);
    return bytes;
}

// The whole text of the conversion on one path, and the wraps it stopped at.
template <typename path>
std::string convertwith(const std::uint8_t* data, std::size_t size, std::uint16_t start, int& wraps) {
    memory m{data, size, 0};
    std::string out;
    recsmith::source fp1(reader(m), inmem);
    recsmith::sink fp2(writer(out), outmem);
    std::uint16_t addr = start;
    recsmith::stop s;
    wraps = 0;
    while ((s = recsmith::convert<path>(fp1, fp2, addr)) == recsmith::stop::wrapped) ++wraps;
    check(s == recsmith::stop::ended);
    check(addr == std::uint16_t(start + 32 * ((size + 31) / 32)));
    recsmith::putend(fp2);
    check(!fp1.bad() && fp2.close());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto start = std::uint16_t(data[0] << 8 | data[1]);
    const memory m{data + 2, size - 2, 0};
    int wraps = 0;
    const std::string out = convertwith<recsmith::chosen>(m.data, m.size, start, wraps);
#ifdef RECSMITH_SIMD
    int portablewraps = 0;
    check(out == convertwith<recsmith::portable>(m.data, m.size, start, portablewraps) && wraps == portablewraps);
#endif
    check(std::size_t(wraps) == (start + 32 * ((m.size + 31) / 32)) / 65536);

    std::size_t pos = 0;
    for (std::size_t off = 0; off < m.size; off += 32) {
        const std::size_t n = std::min<std::size_t>(32, m.size - off);
        const std::string blk(reinterpret_cast<const char*>(m.data + off), n);
        if (blk.find_first_not_of('\0') == std::string::npos) continue;
        const std::string rec = line(out, pos);
        const unsigned addr = (start + off) % 65536;
        check(rec[3] == 0 && std::uint8_t(rec[1]) == addr >> 8 && std::uint8_t(rec[2]) == (addr & 0xFF));
        check(rec.substr(4, rec.size() - 5) == blk);
    }
    check(out.compare(pos, std::string::npos, ":00000001FF\r\n") == 0);
    return 0;
}
