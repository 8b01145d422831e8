#include "hexread.h"

namespace hexread {

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is refused too: the format says upper case
}

}  // namespace

file read(const std::string& text) {
    file f;
    std::size_t pos = 0;
    bool ended = false;
    for (int line = 1; pos < text.size(); ++line) {
        const auto fail = [&](const std::string& why) {
            f.error = "line " + std::to_string(line) + ": " + why;
            return f;
        };
        if (ended) return fail("text after the end-of-file record");
        const std::size_t cr = text.find('\r', pos);
        if (cr == std::string::npos || cr + 1 >= text.size() || text[cr + 1] != '\n')
            return fail("line does not end in CR LF");
        const std::string body = text.substr(pos, cr - pos);
        pos = cr + 2;
        if (body.empty() || body[0] != ':') return fail("no start code");
        // Colon plus two digits per byte makes the length odd; 11 characters give the five bytes
        // indexed below, even with no data.
        if (body.size() % 2 == 0 || body.size() < 11) return fail("bad length " + std::to_string(body.size()));
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i < body.size(); i += 2) {
            const int hi = nibble(body[i]), lo = nibble(body[i + 1]);
            if (hi < 0 || lo < 0) return fail("not an upper-case hex digit");
            bytes.push_back(std::uint8_t(hi * 16 + lo));
        }
        unsigned sum = 0;
        for (auto b : bytes) sum += b;
        // The last byte brings the sum to a multiple of 256: 01 + FF = 256 in the end record.
        if (sum % 256 != 0) return fail("checksum");
        const std::size_t n = bytes[0];
        // Five covers count, two address bytes, type and checksum.
        if (bytes.size() != n + 5) return fail("count does not match the data");
        const unsigned addr = bytes[1] * 256u + bytes[2];
        if (bytes[3] == 1) {
            if (body != ":00000001FF") return fail("end-of-file record is not :00000001FF");
            ended = true;
        } else if (bytes[3] == 0) {
            if (n == 0) return fail("empty data record");
            f.records.push_back({addr, std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end() - 1)});
        } else {
            return fail("record type " + std::to_string(bytes[3]));
        }
    }
    // Empty text skips the loop and fails here.
    if (!ended) f.error = "no end-of-file record";
    return f;
}

std::vector<record> expected(const std::string& image, unsigned start) {
    std::vector<record> recs;
    for (std::size_t off = 0; off < image.size(); off += 32) {
        const std::string blk = image.substr(off, 32);
        // All-zero blocks yield no record, but later addresses still count them.
        if (blk.find_first_not_of('\0') == std::string::npos) continue;
        // Addresses wrap at 64K: start 0xFFF0 plus offset 32 gives 0x0010. The last block may be
        // shorter than 32 bytes.
        recs.push_back({unsigned(start + off) % 65536, std::vector<std::uint8_t>(blk.begin(), blk.end())});
    }
    return recs;
}

std::string text(const std::vector<record>& records) {
    static const char digits[] = "0123456789ABCDEF";
    std::string t;
    const auto put = [&](unsigned byte, unsigned& sum) {
        t += digits[(byte >> 4) & 15];
        t += digits[byte & 15];
        sum += byte;
    };
    for (const auto& r : records) {
        unsigned sum = 0;
        t += ':';
        put(unsigned(r.data.size()), sum);
        put(r.addr >> 8, sum);
        put(r.addr & 0xFF, sum);
        put(0, sum);
        for (const auto b : r.data) put(b, sum);
        put((256 - sum % 256) % 256, sum);
        t += "\r\n";
    }
    return t + ":00000001FF\r\n";
}

}  // namespace hexread
