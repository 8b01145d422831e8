// The conversion core without a process: the block loop over real files,
// the record writer's exact lines, and both streams' failures. Everything
// that touches data bytes runs on every digit path built, and the paths
// must agree byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <type_traits>

#include "convert.h"
#include "hexread.h"
#include "support.h"

namespace {

using support::slurp;
using support::spit;
using support::tempdir;

// The digit paths of this build, each run by the typed tests below.
#ifdef RECSMITH_SIMD
using paths = ::testing::Types<recsmith::portable, recsmith::simd>;
#else
using paths = ::testing::Types<recsmith::portable>;
#endif

// The streams' memory, as the program keeps its own; a test has one source
// and one sink at a time.
recsmith::inbuf inmem;
recsmith::outbuf outmem;

// What the block loop makes of a source: every record written, and how each
// call of convert() ended.
struct converted {
    std::string text;
    std::vector<recsmith::stop> stops;
    std::uint16_t addr;  // the counter at the end
    bool readfailed;
};

// Runs convert() on fp1 until it stops for good, into a file.
template <typename path>
converted convertall(recsmith::source& fp1, std::uint16_t start) {
    tempdir t;
    const auto out = t.path / "out.hex";
    converted c{"", {}, start, false};
    {
        recsmith::sink fp2(std::fopen(out.c_str(), "wb"), outmem);
        EXPECT_FALSE(fp2.bad());
        for (;;) {
            c.stops.push_back(recsmith::convert<path>(fp1, fp2, c.addr));
            if (c.stops.back() != recsmith::stop::wrapped) break;
        }
        EXPECT_TRUE(fp2.close());
    }
    c.readfailed = fp1.bad();
    c.text = slurp(out);
    return c;
}

// The same, on an image in a file.
template <typename path>
converted convertimage(const std::string& image, std::uint16_t start) {
    tempdir t;
    spit(t.path / "in.bin", image);
    recsmith::source fp1(std::fopen((t.path / "in.bin").c_str(), "rb"), inmem);
    EXPECT_FALSE(fp1.bad());
    return convertall<path>(fp1, start);
}

// The stops that an image of n bytes from start must give: one wrap after
// each block at whose end the counter passes FFFF, then the end.
std::vector<recsmith::stop> stopsfor(std::size_t n, unsigned start) {
    std::vector<recsmith::stop> want;
    for (std::size_t at = start, k = 0; k < (n + 31) / 32; ++k, at += 32)
        if ((at % 65536) + 32 > 65535) want.push_back(recsmith::stop::wrapped);
    want.push_back(recsmith::stop::ended);
    return want;
}

template <typename path>
struct core : ::testing::Test {};
TYPED_TEST_SUITE(core, paths, ::testing::internal::DefaultNameGenerator);

std::string with(std::size_t n, std::size_t at, char c) {
    std::string s(n, '\0');
    s[at] = c;
    return s;
}

// One record for each block with a non-zero byte, at the address the
// counter gives it, as the independent reader sees them.
TYPED_TEST(core, convertsEachBlockToItsRecord) {
    const std::string data = support::nonzero(32);
    const struct {
        const char* name;
        std::string image;
        std::uint16_t start;
    } cases[] = {
        {"empty", "", 0},
        {"one full block", data, 0},
        {"one zero block", std::string(32, '\0'), 0},
        {"only the first byte set", with(32, 0, 1), 0x100},
        {"only the last byte set", with(32, 31, 1), 0},
        {"only a byte 80", with(32, 9, char(0x80)), 0},
        {"only a byte FF", with(32, 30, char(0xFF)), 0x8000},
        {"data then zeros", data + std::string(32, '\0'), 0},
        {"a gap between two", data + std::string(32, '\0') + data, 0},
        {"line ends and 1A kept as bytes", "\r\n\r\x1A\n" + std::string(27, '\x1A'), 0},
        {"short last block with data", data + with(8, 2, 7), 0},
        {"short last block of zeros", data + std::string(31, '\0'), 0},
        {"a single byte", "\x01", 0},
        {"wrap between two blocks", support::seq(1, 64), 0xFFF0},
        {"wrap after the last block", support::nonzero(65536), 0},
        {"one block past a wrap", support::nonzero(65568), 0},
        {"odd start, odd length, refills", support::noise(3 * recsmith::iobuf + 37), 0xC005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = convertimage<TypeParam>(c.image, c.start);
        const auto read = hexread::read(got.text + ":00000001FF\r\n");
        ASSERT_EQ(read.error, "");
        EXPECT_TRUE(read.records == hexread::expected(c.image, c.start));
        EXPECT_EQ(got.stops, stopsfor(c.image.size(), c.start));
        EXPECT_EQ(got.addr, std::uint16_t(c.start + 32 * ((c.image.size() + 31) / 32)));
        EXPECT_FALSE(got.readfailed);
        // Byte for byte what the portable path writes.
        if constexpr (!std::is_same_v<TypeParam, recsmith::portable>) {
            EXPECT_TRUE(got.text == convertimage<recsmith::portable>(c.image, c.start).text);
        }
    }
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

// What was read before the failure is converted, then the loop ends with
// the source bad: never as if the image had ended there.
TYPED_TEST(core, aFailedReadIsNotTheEnd) {
    failing f{support::nonzero(1000), 100};
    recsmith::source fp1(failingfile(f), inmem);
    ASSERT_FALSE(fp1.bad());
    const auto got = convertall<TypeParam>(fp1, 0);
    EXPECT_TRUE(got.readfailed);
    EXPECT_EQ(got.stops, std::vector<recsmith::stop>{recsmith::stop::ended});
    const auto read = hexread::read(got.text + ":00000001FF\r\n");
    EXPECT_TRUE(read.records == hexread::expected(f.data.substr(0, 100), 0));
}

// A write that fails ends the loop there, well before the image does.
TYPED_TEST(core, aFailedWriteStopsTheLoop) {
    tempdir t;
    spit(t.path / "in.bin", support::noise(600 * 1024));  // nine wraps
    recsmith::source fp1(std::fopen((t.path / "in.bin").c_str(), "rb"), inmem);
    recsmith::sink fp2(std::fopen("/dev/full", "wb"), outmem);
    std::uint16_t addr = 0;
    int wraps = 0;
    recsmith::stop s;
    while ((s = recsmith::convert<TypeParam>(fp1, fp2, addr)) == recsmith::stop::wrapped) ++wraps;
    EXPECT_EQ(s, recsmith::stop::failed);
    EXPECT_TRUE(fp2.bad());
    EXPECT_LT(wraps, 9);
}

TEST(source, unreadableAtOnceIsBad) {
    failing f{"", 0};
    EXPECT_TRUE(recsmith::source(failingfile(f), inmem).bad());
    EXPECT_TRUE(recsmith::source(nullptr, inmem).bad());
    tempdir t;  // a directory opens for reading on some systems, but never reads
    EXPECT_TRUE(recsmith::source(std::fopen(t.path.c_str(), "rb"), inmem).bad());
}

unsigned sumof(const std::string& s) {
    unsigned sum = 0;
    for (unsigned char c : s) sum += c;
    return sum;
}

// The line putrec writes for these bytes at this address.
template <typename path>
std::string line(const std::string& data, std::uint16_t addr) {
    char buf[recsmith::recmax + 16];
    std::memset(buf, '#', sizeof buf);
    const char* end = recsmith::putrec<path>(buf, int(data.size()), addr,
                                             reinterpret_cast<const unsigned char*>(data.data()), sumof(data));
    EXPECT_EQ(std::string(end, 16), std::string(16, '#')) << "written past the line";
    return std::string(static_cast<const char*>(buf), end);
}

TYPED_TEST(core, putrecWritesExactLines) {
    const struct {
        std::string data;
        std::uint16_t addr;
        std::string line;
    } cases[] = {
        {support::seq(0x00, 32), 0x0000,
         ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0\r\n"},
        {support::seq(0x80, 32), 0xFFE0,
         ":20FFE000808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F11\r\n"},
        {support::seq(0xF0, 32), 0x00A0,
         ":2000A000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF000102030405060708090A0B0C0D0E0F50\r\n"},
        {"\x0A\x0D\xFF", 0x00A0, ":0300A0000A0DFF47\r\n"},
        {"\x01", 0x1234, ":0112340001B8\r\n"},
        {std::string(31, '\0') + "\x01", 0x0020,
         ":200020000000000000000000000000000000000000000000000000000000000000000001BF\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(line<TypeParam>(c.data, c.addr), c.line) << c.line;
}

// The two steps a path takes for a whole block, on blocks that reach every
// digit and every sum: the digits as the C library writes them, and the sum.
TYPED_TEST(core, pathsAgreeOnEveryBlock) {
    std::mt19937 gen(11);
    std::vector<std::string> blocks{std::string(32, '\0'), std::string(32, '\xFF')};
    for (int b = 0; b < 256; b += 32) blocks.push_back(support::seq(b, 32));
    for (int i = 0; i < 20000; ++i) {
        std::string s(32, '\0');
        for (auto& ch : s) ch = char(gen() % 4 == 0 ? 0 : gen());  // some zero bytes in most blocks
        blocks.push_back(s);
    }
    for (const auto& s : blocks) {
        const auto* in = reinterpret_cast<const unsigned char*>(s.data());
        char got[64], want[65];
        TypeParam::digits(got, TypeParam::load(in));
        for (int i = 0; i < 32; ++i) std::snprintf(want + 2 * i, 3, "%02X", unsigned(in[i]));
        ASSERT_EQ(std::string(got, 64), std::string(want, 64));
        ASSERT_EQ(TypeParam::sum(TypeParam::load(in)), sumof(s));
    }
}

// The bytes that the writer calls give, through a real file.
template <typename F>
std::string written(F&& write) {
    tempdir t;
    const auto p = t.path / "out.hex";
    {
        recsmith::sink fp2(std::fopen(p.c_str(), "wb"), outmem);
        EXPECT_FALSE(fp2.bad());
        write(fp2);
        EXPECT_TRUE(fp2.close());
    }
    return slurp(p);
}

TEST(putend, writesTheEndRecord) {
    EXPECT_EQ(written([](recsmith::sink& fp2) { recsmith::putend(fp2); }), ":00000001FF\r\n");
}

void put(recsmith::sink& fp2, const std::vector<std::uint8_t>& data, unsigned addr) {
    unsigned sum = 0;
    for (auto b : data) sum += b;
    fp2.commit(recsmith::putrec(fp2.room(), int(data.size()), std::uint16_t(addr), data.data(), sum));
}

// Random lengths, addresses and bytes, far more than one buffer holds, so
// that lines straddle every buffer boundary.
TEST(sink, manyRecordsReadBackExactly) {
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
        for (const auto& r : want) put(fp2, r.data, r.addr);
        recsmith::putend(fp2);
    });
    EXPECT_EQ(text.size(), size);
    const auto got = hexread::read(text);
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(got.records == want);
}

TEST(sink, aFullDiskIsReported) {
    const std::vector<std::uint8_t> data(32, 7);
    {  // the only write is the one at close
        recsmith::sink fp2(std::fopen("/dev/full", "wb"), outmem);
        ASSERT_FALSE(fp2.bad());
        put(fp2, data, 0);
        recsmith::putend(fp2);
        EXPECT_FALSE(fp2.close());
        EXPECT_TRUE(fp2.bad());
    }
    {  // a write while the records go on
        recsmith::sink fp2(std::fopen("/dev/full", "wb"), outmem);
        int r = 0;
        for (; r < 100000 && !fp2.bad(); ++r) put(fp2, data, 0);
        EXPECT_TRUE(fp2.bad());
        EXPECT_LT(r, 100000);
        EXPECT_FALSE(fp2.close());
    }
    EXPECT_TRUE(recsmith::sink(nullptr, outmem).bad());
}

}  // namespace
