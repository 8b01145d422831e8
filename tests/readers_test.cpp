// Our output as independent Intel HEX readers see it: GNU objcopy, SRecord's
// srec_cat and the Python intelhex library must all accept it and give back
// exactly the image, at its load addresses, with the zero blocks as gaps.
#include <gtest/gtest.h>

#include <sstream>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using support::slurp;
using support::spit;

// The memory a loader ends up with, from address 0 to the last data byte.
std::string loaded(const std::string& image, unsigned start) {
    std::string mem(start, '\0');
    mem += image;
    return mem.substr(0, mem.find_last_not_of('\0') + 1);
}

// objcopy's Verilog output: "@ADDR" lines, then data bytes in hex.
std::string fromverilog(const std::string& text) {
    std::string mem;
    std::istringstream in(text);
    std::size_t at = 0;
    for (std::string word; in >> word;) {
        if (word[0] == '@') {
            at = std::stoul(word.substr(1), nullptr, 16);
            continue;
        }
        if (mem.size() <= at) mem.resize(at + 1, '\0');
        mem[at++] = char(std::stoul(word, nullptr, 16));
    }
    return mem;
}

std::string checked(const support::result& r, const fs::path& out) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return fs::exists(out) ? slurp(out) : "";
}

std::string objcopy(const fs::path& d) {
    return fromverilog(
        checked(support::run({"objcopy", "-I", "ihex", "-O", "verilog", "in.hex", "out.v"}, d), d / "out.v"));
}

std::string sreccat(const fs::path& d) {
    return checked(support::run({"srec_cat", "in.hex", "-intel", "-o", "out.bin", "-binary"}, d), d / "out.bin");
}

const char* const python = "/usr/bin/python3";

std::string intelhex(const fs::path& d) {
    const char* script =
        "from intelhex import IntelHex\n"
        "ih = IntelHex('in.hex')\n"
        "ih.padding = 0\n"
        "open('out.bin', 'wb').write(ih.tobinstr(start=0, end=ih.maxaddr()))\n";
    return checked(support::run({python, "-c", script}, d), d / "out.bin");
}

// Converts a few images and checks that the reader loads each one exactly.
void accepts(std::string (*reader)(const fs::path&)) {
    std::string mixed = support::noise(32 * 20 + 13, 3);
    for (std::size_t blk : {0, 1, 2, 7, 12}) mixed.replace(blk * 32, 32, std::string(32, '\0'));
    const struct {
        const char* name;
        std::string image;
        const char* addr;
    } images[] = {
        {"zero blocks, odd length, from 1000", mixed, "1000"},
        {"one block at 0", support::nonzero(32), "0"},
        {"unaligned start C005", support::noise(2000, 5), "c005"},
    };
    for (const auto& im : images) {
        SCOPED_TRACE(im.name);
        support::tempdir t;
        spit(t.path / "in.bin", im.image);
        const auto r = support::recsmith({"in", im.addr}, t.path);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(reader(t.path), loaded(im.image, unsigned(std::stoul(im.addr, nullptr, 16))));
    }
}

TEST(readers, objcopy) {
    if (!support::have("objcopy")) GTEST_SKIP() << "GNU objcopy is not installed (Debian package binutils)";
    accepts(objcopy);
}

TEST(readers, srec_cat) {
    if (!support::have("srec_cat")) GTEST_SKIP() << "srec_cat is not installed (Debian package srecord)";
    accepts(sreccat);
}

TEST(readers, intelhex) {
    support::tempdir t;
    if (!support::have(python) || support::run({python, "-c", "import intelhex"}, t.path).status != 0)
        GTEST_SKIP() << "the Python intelhex library is not installed (Debian package python3-intelhex)";
    accepts(intelhex);
}

}  // namespace
