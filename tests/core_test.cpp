// The conversion core without a process: the block reader over real files,
// the record writer's exact lines, and both streams' failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "convert.h"
#include "hexread.h"
#include "support.h"

namespace {

using support::slurp;
using support::spit;
using support::tempdir;

std::string str(const char* s, std::size_t n) { return std::string(s, n); }

// Every result next() gives for the image, up to and including the first done
// and one call more; checks that the blocks it fills match the image.
std::vector<int> blocks(const std::string& image) {
    tempdir t;
    spit(t.path / "in.bin", image);
    recsmith::source fp1(std::fopen((t.path / "in.bin").c_str(), "rb"));
    EXPECT_FALSE(fp1.bad());
    std::vector<int> got;
    std::size_t off = 0;
    for (;;) {
        unsigned char buf[recsmith::blocklen];
        std::memset(buf, 0xA5, sizeof buf);
        const int len = recsmith::next(fp1, buf);
        got.push_back(len);
        if (len == recsmith::done) {
            EXPECT_EQ(buf[0], 0xA5) << "end of input stored a byte";
            break;
        }
        const std::size_t n = std::min<std::size_t>(recsmith::blocklen, image.size() - off);
        EXPECT_EQ(str(reinterpret_cast<char*>(buf), n), image.substr(off, n)) << "block at " << off;
        off += n;
    }
    unsigned char buf[recsmith::blocklen];
    got.push_back(recsmith::next(fp1, buf));
    EXPECT_FALSE(fp1.bad());
    return got;
}

struct blockcase {
    const char* name;
    std::string image;
    std::vector<int> results;
};

std::string with(std::size_t n, std::size_t at, char c) {
    std::string s(n, '\0');
    s[at] = c;
    return s;
}

TEST(next, reportsEachBlock) {
    const std::string data = support::nonzero(32);
    const blockcase cases[] = {
        {"empty", "", {-1, -1}},
        {"one full block", data, {32, -1, -1}},
        {"one zero block", std::string(32, '\0'), {0, -1, -1}},
        {"only the first byte set", with(32, 0, 1), {32, -1, -1}},
        {"only the last byte set", with(32, 31, 1), {32, -1, -1}},
        {"only a byte 80", with(32, 9, char(0x80)), {32, -1, -1}},
        {"only a byte FF", with(32, 30, char(0xFF)), {32, -1, -1}},
        {"data then zeros", data + std::string(32, '\0'), {32, 0, -1, -1}},
        {"three blocks", data + std::string(32, '\0') + data, {32, 0, 32, -1, -1}},
        {"line ends and 1A kept as bytes", "\r\n\r\x1A\n" + std::string(27, '\x1A'), {32, -1, -1}},
        {"short last block with data", data + with(8, 2, 7), {32, 8, -1, -1}},
        {"short last block of zeros", data + std::string(31, '\0'), {32, 0, -1, -1}},
        {"a single byte", "\x01", {1, -1, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(blocks(c.image), c.results) << c.name;
}

TEST(next, readsAcrossBufferRefills) {
    // Odd length, well past several buffer loads, so blocks straddle refills.
    const std::string image = support::noise(3 * recsmith::iobuf + 37);
    const auto got = blocks(image);
    ASSERT_EQ(got.size(), image.size() / 32 + 1 + 2);
    EXPECT_EQ(got[got.size() - 3], 37 - 32);
}

// A stream that gives `good` bytes of `data`, then fails every read.
struct failing {
    std::string data;
    std::size_t good, pos = 0;
};

std::FILE* failingfile(failing& f) {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* to, std::size_t n) -> ssize_t {
        auto& f = *static_cast<failing*>(c);
        if (f.pos >= f.good) return -1;
        n = std::min(n, f.good - f.pos);
        std::memcpy(to, f.data.data() + f.pos, n);
        f.pos += n;
        return ssize_t(n);
    };
    return fopencookie(&f, "r", io);
}

TEST(source, aFailedReadIsNotTheEnd) {
    failing f{support::nonzero(1000), 100};
    recsmith::source fp1(failingfile(f));
    ASSERT_FALSE(fp1.bad());
    unsigned char buf[recsmith::blocklen];
    std::vector<int> got;
    for (int len; (len = recsmith::next(fp1, buf)) != recsmith::done;) got.push_back(len);
    EXPECT_EQ(got, (std::vector<int>{32, 32, 32, 4}));
    EXPECT_TRUE(fp1.bad());
    EXPECT_EQ(recsmith::next(fp1, buf), recsmith::done);
}

TEST(source, unreadableAtOnceIsBad) {
    failing f{"", 0};
    EXPECT_TRUE(recsmith::source(failingfile(f)).bad());
    EXPECT_TRUE(recsmith::source(nullptr).bad());
    tempdir t;  // a directory opens for reading on some systems, but never reads
    EXPECT_TRUE(recsmith::source(std::fopen(t.path.c_str(), "rb")).bad());
}

// The bytes that the writer calls give, through a real file.
template <typename F>
std::string written(F&& write) {
    tempdir t;
    const auto p = t.path / "out.hex";
    {
        recsmith::sink fp2(std::fopen(p.c_str(), "wb"));
        EXPECT_FALSE(fp2.bad());
        write(fp2);
        EXPECT_TRUE(fp2.close());
    }
    return slurp(p);
}

TEST(putrec, writesExactLines) {
    struct {
        std::string data;
        std::uint16_t addr;
        std::string line;
    } const cases[] = {
        {support::seq(0x00, 32), 0x0000,
         ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0\r\n"},
        {support::seq(0x80, 32), 0xFFE0,
         ":20FFE000808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F11\r\n"},
        {"\x0A\x0D\xFF", 0x00A0, ":0300A0000A0DFF47\r\n"},
        {"\x01", 0x1234, ":0112340001B8\r\n"},
        {std::string(31, '\0') + "\x01", 0x0020,
         ":200020000000000000000000000000000000000000000000000000000000000000000001BF\r\n"},
    };
    for (const auto& c : cases) {
        const auto got = written([&](recsmith::sink& fp2) {
            recsmith::putrec(fp2, int(c.data.size()), c.addr,
                             reinterpret_cast<const unsigned char*>(c.data.data()));
        });
        EXPECT_EQ(got, c.line);
        EXPECT_EQ(got.size(), recsmith::reclen(c.data.size()));
    }
}

TEST(putend, writesTheEndRecord) {
    EXPECT_EQ(written([](recsmith::sink& fp2) { recsmith::putend(fp2); }), ":00000001FF\r\n");
}

TEST(putrec, manyRecordsReadBackExactly) {
    // Random lengths, addresses and bytes, far more than one buffer holds.
    std::mt19937 gen(7);
    std::vector<hexread::record> want;
    std::size_t size = recsmith::endlen;
    for (int r = 0; r < 6000; ++r) {
        const int len = 1 + int(gen() % 32);
        const unsigned addr = gen() & 0xFFFF;
        std::vector<std::uint8_t> data(std::size_t(len), 0);
        for (auto& b : data) b = std::uint8_t(gen());
        want.push_back({addr, data});
        size += recsmith::reclen(std::size_t(len));
    }
    const auto text = written([&](recsmith::sink& fp2) {
        for (const auto& r : want) recsmith::putrec(fp2, int(r.data.size()), std::uint16_t(r.addr), r.data.data());
        recsmith::putend(fp2);
    });
    EXPECT_EQ(text.size(), size);
    const auto got = hexread::read(text);
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(got.records == want);
}

TEST(sink, aFullDiskIsReported) {
    const std::string data = support::seq(1, 32);
    const auto* buf = reinterpret_cast<const unsigned char*>(data.data());
    {  // the only write is the one at close
        recsmith::sink fp2(std::fopen("/dev/full", "wb"));
        ASSERT_FALSE(fp2.bad());
        recsmith::putrec(fp2, 32, 0, buf);
        recsmith::putend(fp2);
        EXPECT_FALSE(fp2.close());
        EXPECT_TRUE(fp2.bad());
    }
    {  // a write while the records go on
        recsmith::sink fp2(std::fopen("/dev/full", "wb"));
        int r = 0;
        for (; r < 100000 && !fp2.bad(); ++r) recsmith::putrec(fp2, 32, 0, buf);
        EXPECT_TRUE(fp2.bad());
        EXPECT_LT(r, 100000);
        EXPECT_FALSE(fp2.close());
    }
    EXPECT_TRUE(recsmith::sink(nullptr).bad());
}

}  // namespace
