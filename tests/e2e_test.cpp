// The whole program, run as a user runs it: every case in a fresh directory,
// standard output and the files compared byte for byte, standard error empty.
// The program is the native build unless RECSMITH names another (support.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "hexread.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using support::seq;
using support::slurp;
using support::spit;

const std::string eofrec = ":00000001FF\r\n";
const std::string ex1 = ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0\r\n";

std::string start(const char* a) { return std::string("recsmith: starting address is ") + a + "\r\n"; }
std::string ending(const char* a) { return std::string("recsmith: ending address is ") + a + "\r\n"; }
const std::string wrap = "recsmith: addr exceeds 0xFFFF, will wrap past 0x0000\r\n";
const std::string usage =
    "recsmith: No file specified\r\n"
    "recsmith <filename>.bin [starting address]\r\n"
    "filename of binary file, optional hexadecimal starting address (default 0)\r\n"
    "output is filename.hex of Intel hex records.\r\n";

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// What a case makes before the run besides its files, each part by name:
// dirs({"out"}).links({{"ROM.hex", "out/rom.hex"}}).limits(lim).
struct setup {
    std::vector<std::string> mkdirs;
    std::map<std::string, std::string> symlinks;   // name -> target
    std::map<std::string, std::string> hardlinked;  // name -> existing file
    std::map<std::string, fs::perms> chmods;
    support::limits lim = {};

    setup dirs(std::vector<std::string> v) const { return with(&setup::mkdirs, std::move(v)); }
    setup links(std::map<std::string, std::string> v) const { return with(&setup::symlinks, std::move(v)); }
    setup hardlinks(std::map<std::string, std::string> v) const { return with(&setup::hardlinked, std::move(v)); }
    setup modes(std::map<std::string, fs::perms> v) const { return with(&setup::chmods, std::move(v)); }
    setup limits(support::limits v) const { return with(&setup::lim, std::move(v)); }

private:
    template <typename T>
    setup with(T setup::*field, T v) const {
        setup s = *this;
        s.*field = std::move(v);
        return s;
    }
};
setup dirs(std::vector<std::string> v) { return setup{}.dirs(std::move(v)); }
setup links(std::map<std::string, std::string> v) { return setup{}.links(std::move(v)); }
setup hardlinks(std::map<std::string, std::string> v) { return setup{}.hardlinks(std::move(v)); }
setup modes(std::map<std::string, fs::perms> v) { return setup{}.modes(std::move(v)); }
setup limits(support::limits v) { return setup{}.limits(v); }

// One run: the files before, the arguments, what the console says, the exit
// status, and every file there must be after it.
struct runcase {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string out;
    int status;
    std::map<std::string, std::string> after;
    setup made = {};
    std::string err = {};  // what standard error says: nothing, but where standard output is a file of the run
};

void check(const runcase& c) {
    SCOPED_TRACE(c.name);
    support::tempdir t;
    const setup& m = c.made;
    for (const auto& d : m.mkdirs) fs::create_directories(t.path / d);
    for (const auto& [name, bytes] : c.files) {
        fs::create_directories((t.path / name).parent_path());
        spit(t.path / name, bytes);
    }
    for (const auto& [name, target] : m.symlinks) fs::create_symlink(target, t.path / name);
    for (const auto& [name, target] : m.hardlinked) fs::create_hard_link(t.path / target, t.path / name);
    if (m.lim.nobody) {
        // What that user meets is the usual umask's modes and the case's own,
        // whatever umask the tests run under (077 makes every file 0600).
        using fs::perms;
        const auto file = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
        for (const auto& e : fs::recursive_directory_iterator(t.path))
            if (!e.is_symlink())
                fs::permissions(e.path(), e.is_directory() ? file | perms::owner_exec | perms::group_exec |
                                                                 perms::others_exec
                                                           : file);
        fs::permissions(t.path, perms::all);
    }
    for (const auto& [name, mode] : m.chmods) fs::permissions(t.path / name, mode);

    const auto r = support::recsmith(c.args, t.path, m.lim);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);

    // Every file there is, in every directory, must be one of these; a link
    // made before the run that is among them must still be that link.
    std::set<std::string> want, got;
    for (const auto& [name, bytes] : c.after) {
        want.insert(name);
        const auto p = t.path / name;
        if (const auto link = m.symlinks.find(name); link != m.symlinks.end()) {
            ASSERT_TRUE(fs::is_symlink(p)) << name << " is no longer a link";
            EXPECT_EQ(fs::read_symlink(p), link->second) << name;
            if (!fs::is_regular_file(p)) continue;  // a device: nothing to read back
        } else {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << name << " is not a file";
        }
        EXPECT_EQ(slurp(p), bytes) << name;
    }
    for (const auto& e : fs::recursive_directory_iterator(t.path))
        if (!e.is_directory() || e.is_symlink()) got.insert(e.path().lexically_relative(t.path).string());
    EXPECT_EQ(got, want) << "the files after the run";
    for (const auto& d : m.mkdirs) EXPECT_TRUE(fs::is_directory(t.path / d)) << d;
}

const std::string rom = seq(0, 32) + zeros(32);
const std::string romhex = ":20800000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F70\r\n" + eofrec;

// What NAME.hex holds after a run over image from start, made without the
// program (by the tests' own writer of what their reader takes).
std::string hexof(const std::string& image, unsigned start) {
    return hexread::text(hexread::expected(image, start));
}

// A 16-bit address as the console shows it: upper-case, no leading zeros.
std::string shown(unsigned addr) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%X", addr & 0xFFFF);
    return text;
}

// What the console says of a whole run over size bytes from start: the
// starting address, a warning after each block at whose end the counter
// passes FFFF, and the ending address.
std::string consoleof(std::size_t size, unsigned start) {
    std::string out = "recsmith: starting address is " + shown(start) + "\r\n";
    unsigned at = start;
    for (std::size_t off = 0; off < size; off += 32) {
        at += 32;
        if (at > 0xFFFF) {
            out += wrap;
            at &= 0xFFFF;
        }
    }
    return out + "recsmith: ending address is " + shown(at - 1) + "\r\n";
}

TEST(run, consoleAndFileAreExact) {
    const std::string longname(200, 'n');
    const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + longname;
    const runcase cases[] = {
        {"typical run, older destination replaced", {{"ROM.bin", rom}, {"ROM.hex", std::string(500, 'x')}},
         {"ROM", "8000"}, start("8000") + ending("803F"), 0, {{"ROM.bin", rom}, {"ROM.hex", romhex}}},
        {"arguments after the second are ignored", {{"ROM.bin", rom}}, {"ROM", "8000", "0", "x"},
         start("8000") + ending("803F"), 0, {{"ROM.bin", rom}, {"ROM.hex", romhex}}},
        {"no argument", {}, {}, usage, 1, {}},
        {"missing source leaves the destination alone", {{"ROM.hex", "old"}}, {"ROM", "8000"},
         "recsmith: Source file ROM.bin not found\r\n", 1, {{"ROM.hex", "old"}}},
        {"source that is a directory", {{"ROM.hex", "old"}}, {"ROM"}, "recsmith: Source file ROM.bin not found\r\n", 1,
         {{"ROM.hex", "old"}}, dirs({"ROM.bin"})},
        {"destination that cannot be created", {{"ROM.bin", rom}}, {"ROM"},
         "recsmith: Could not create destination file ROM.hex\r\n", 1, {{"ROM.bin", rom}}, dirs({"ROM.hex"})},
        {"rejected address empties the destination", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {"ROM", "zz"},
         "recsmith: bad hex address on input\r\n", 1, {{"ROM.bin", rom}, {"ROM.hex", ""}}},
        {"empty source", {{"E.bin", ""}}, {"E"}, start("0") + ending("FFFF"), 0, {{"E.bin", ""}, {"E.hex", eofrec}}},
        {"empty source from 8000", {{"E.bin", ""}}, {"E", "8000"}, start("8000") + ending("7FFF"), 0,
         {{"E.bin", ""}, {"E.hex", eofrec}}},
        {"zero blocks only", {{"Z.bin", zeros(96)}}, {"Z"}, start("0") + ending("5F"), 0,
         {{"Z.bin", zeros(96)}, {"Z.hex", eofrec}}},
        {"a zero block leaves a gap", {{"G.bin", zeros(32) + seq(1, 32)}}, {"G"}, start("0") + ending("3F"), 0,
         {{"G.bin", zeros(32) + seq(1, 32)},
          {"G.hex", ":200020000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20B0\r\n" + eofrec}}},
        {"start FFF0 wraps between the records", {{"W.bin", seq(1, 64)}}, {"W", "FFF0"},
         start("FFF0") + wrap + ending("2F"), 0, {{"W.bin", seq(1, 64)},
          {"W.hex", ":20FFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20E1\r\n"
                    ":200010002122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F40C0\r\n" +
                        eofrec}}},
        {"a last block that ends at FFFF wraps nothing", {{"W.bin", seq(1, 32)}}, {"W", "FFDF"},
         start("FFDF") + ending("FFFE"), 0, {{"W.bin", seq(1, 32)}, {"W.hex", hexof(seq(1, 32), 0xFFDF)}}},
        {"short last block becomes a short record", {{"P.bin", seq(0, 40)}}, {"P"}, start("0") + ending("3F"), 0,
         {{"P.bin", seq(0, 40)}, {"P.hex", ex1 + ":080020002021222324252627BC\r\n" + eofrec}}},
        {"short last block of zeros writes nothing", {{"P.bin", seq(0, 32) + zeros(5)}}, {"P"},
         start("0") + ending("3F"), 0, {{"P.bin", seq(0, 32) + zeros(5)}, {"P.hex", ex1 + eofrec}}},
        {"suffix already in the base name", {{"ROM.bin.bin", rom}}, {"ROM.bin", "8000"}, start("8000") + ending("803F"),
         0, {{"ROM.bin.bin", rom}, {"ROM.bin.hex", romhex}}},
        {"base name with a directory part", {{"build/rom.bin", rom}}, {"build/rom", "0x8000"},
         start("8000") + ending("803F"), 0, {{"build/rom.bin", rom}, {"build/rom.hex", romhex}}},
        {"long names", {{deep + ".bin", rom}}, {deep, "8000" + std::string(300, ' ')}, start("8000") + ending("803F"),
         0, {{deep + ".bin", rom}, {deep + ".hex", romhex}}},
        // Exactly the named file, never one whose name merely looks alike.
        {"a name beside its look-alike", {{"Ωmega.bin", rom}, {"Omega.bin", "other"}, {"Omega.hex", "old"}},
         {"Ωmega", "8000"}, start("8000") + ending("803F"), 0,
         {{"Ωmega.bin", rom}, {"Ωmega.hex", romhex}, {"Omega.bin", "other"}, {"Omega.hex", "old"}}},
        {"a name outside any one code page", {{"日本-🙂.bin", rom}}, {"日本-🙂", "8000"}, start("8000") + ending("803F"), 0,
         {{"日本-🙂.bin", rom}, {"日本-🙂.hex", romhex}}},
        {"such a name on the console", {}, {"日本"}, "recsmith: Source file 日本.bin not found\r\n", 1, {}},
    };
    for (const auto& c : cases) check(c);
}

const std::string nowrite = "recsmith: Could not write destination file ROM.hex\r\n";

// The number of wrap warnings that stand between the starting-address line
// and the tail, or -1 if anything else does.
int wrapsbetween(const std::string& out, const std::string& head, const std::string& tail) {
    if (out.size() < head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
    if (middle.size() % wrap.size() != 0) return -1;
    for (std::size_t i = 0; i < middle.size(); i += wrap.size())
        if (middle.compare(i, wrap.size(), wrap) != 0) return -1;
    return int(middle.size() / wrap.size());
}

// A disk that fills up at a given size: the write that crosses it fails.
// Wherever that is, the run fails and leaves no destination behind.
TEST(run, aFullDiskFailsTheRun) {
    // 600 KiB of image, 1.4 MiB of output: many buffer loads, nine wraps.
    const std::string big = support::noise(600 * 1024);
    const std::string bighex = hexof(big, 0);
    const auto bigsize = (long long)bighex.size();
    std::string wraps;
    for (int i = 0; i < 9; ++i) wraps += wrap;

    // Where the failing write falls is known: the console is exact.
    const struct {
        const char* name;
        std::string image;
        long long room;
        std::string out;
    } exact[] = {
        {"the only write, at the end of a small file", rom, 0, start("0") + ending("3F") + nowrite},
        {"the last write, with the end-of-file record", big, bigsize - 5, start("0") + wraps + ending("5FFF") + nowrite},
        {"no write: the file just fits", big, bigsize, start("0") + wraps + ending("5FFF")},
    };
    for (const auto& c : exact) {
        support::limits lim;
        lim.fsize = c.room;
        std::map<std::string, std::string> after{{"ROM.bin", c.image}};
        if (c.room == bigsize) after["ROM.hex"] = bighex;
        check({c.name, {{"ROM.bin", c.image}}, {"ROM"}, c.out, c.room == bigsize ? 0 : 1, after, limits(lim)});
    }

    // A write while the records go on: the run stops there, so the console
    // holds the wraps passed so far and no ending address.
    const struct {
        const char* name;
        long long room;
        int fewest, most;  // wrap warnings before the failure
    } during[] = {
        {"the first buffer load of records", 0, 0, 8},
        {"a later buffer load of records", bigsize / 2, 1, 8},
    };
    for (const auto& c : during) {
        SCOPED_TRACE(c.name);
        support::tempdir t;
        spit(t.path / "ROM.bin", big);
        support::limits lim;
        lim.fsize = c.room;
        const auto r = support::recsmith({"ROM"}, t.path, lim);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        const int k = wrapsbetween(r.out, start("0"), nowrite);
        EXPECT_GE(k, c.fewest) << r.out;
        EXPECT_LE(k, c.most) << r.out;
        EXPECT_FALSE(fs::exists(fs::symlink_status(t.path / "ROM.hex")));
    }
}

// Under a small stack limit (`ulimit -s 64`) a run converts as under any
// other: the program keeps its buffers off the stack, and so never dies
// after emptying the older file.
TEST(run, aSmallStackIsEnough) {
    if (support::foreign()) GTEST_SKIP() << "not with RECSMITH_RUNNER: the stack is the emulator's";
    const std::string big = support::noise(1024 * 1024);
    const std::string bighex = hexof(big, 0);
    support::tempdir t;
    spit(t.path / "ROM.bin", big);
    spit(t.path / "ROM.hex", romhex);
    support::limits lim;
    lim.stack = 64;
    const auto r = support::recsmith({"ROM"}, t.path, lim);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(slurp(t.path / "ROM.hex") == bighex) << "ROM.hex is not the conversion";
}

// Reading the image fails part-way (or at once): never converted as if it
// had ended there.
TEST(run, aFailedReadFailsTheRun) {
    if (support::foreign())
        GTEST_SKIP() << "not with RECSMITH_RUNNER: the failing read is a shim for this machine's own C library";
    if (!support::dynamic())
        GTEST_SKIP() << "not for a static program: the failing read is a shim preloaded into the program";
    const std::string noread = "recsmith: Could not read source file ROM.bin\r\n";
    const std::string big = support::noise(300 * 1024);
    const struct {
        const char* name;
        std::string image;
        long long good;
        std::string out;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"at once", rom, 0, "recsmith: Source file ROM.bin not found\r\n", {{"ROM.bin", rom}, {"ROM.hex", "old"}}},
        {"within the first block", rom, 10, start("0") + noread, {{"ROM.bin", rom}}},
        {"after a few wraps", big, 200000, start("0") + wrap + wrap + wrap + noread, {{"ROM.bin", big}}},
    };
    for (const auto& c : cases) {
        support::limits lim;
        lim.readfails = c.good;
        check({c.name, {{"ROM.bin", c.image}, {"ROM.hex", "old"}}, {"ROM"}, c.out, 1, c.after, limits(lim)});
    }
}

// Closing the destination fails, as a file server may report a lost write
// only then: the run fails, and leaves no NAME.hex.
TEST(run, aFailedCloseFailsTheRun) {
    if (support::foreign()) GTEST_SKIP() << "not with RECSMITH_RUNNER: the failing close is a shim for this machine's own C library";
    if (!support::dynamic()) GTEST_SKIP() << "not for a static program: the failing close is a shim preloaded into the program";
    support::limits lim;
    lim.closefails = true;
    check({"a failed close", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {"ROM", "8000"},
           start("8000") + ending("803F") + nowrite, 1, {{"ROM.bin", rom}}, limits(lim)});
}

// A call that a sandbox answers with SIGSYS (a seccomp filter's trap, here
// on reading the image): the run ends by that signal, as any program does,
// never as though the image had ended there; an older NAME.hex is untouched.
TEST(run, aTrappedCallEndsTheRun) {
    if (support::foreign()) GTEST_SKIP() << "not with RECSMITH_RUNNER: the filter would trap the emulator's own reads";
    support::tempdir t;
    spit(t.path / "ROM.bin", rom);
    spit(t.path / "ROM.hex", "old");
    support::limits lim;
    lim.trapreads = true;
    const auto r = support::recsmith({"ROM", "8000"}, t.path, lim);
    if (r.status == 126) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(r.signal, SIGSYS);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(t.path / "ROM.hex"), "old");
}

// NAME.hex is another name of a file, or not a file at all: a failed run
// leaves no half-written data under any name, and removes no name but the
// file's one and only own. The disk fills up as a `ulimit -f 100` makes it
// (the first buffer load of records crosses it), or is /dev/full.
TEST(run, aFailedRunLeavesNoHalfFileUnderAnyName) {
    const std::string image = support::noise(300000), small = support::noise(60 * 1024);
    support::limits lim;
    lim.fsize = 100 * 1024;
    const std::string out = start("0") + nowrite;
    std::vector<runcase> cases = {
        {"a symbolic link to another file", {{"ROM.bin", image}, {"out/rom.hex", "old"}}, {"ROM"}, out, 1,
         {{"ROM.bin", image}, {"ROM.hex", ""}, {"out/rom.hex", ""}}, links({{"ROM.hex", "out/rom.hex"}}).limits(lim)},
        {"a dangling symbolic link", {{"ROM.bin", image}}, {"ROM"}, out, 1,
         {{"ROM.bin", image}, {"ROM.hex", ""}, {"out/rom.hex", ""}},
         dirs({"out"}).links({{"ROM.hex", "out/rom.hex"}}).limits(lim)},
        {"a hard link", {{"ROM.bin", image}, {"keep.hex", "old"}}, {"ROM"}, out, 1,
         {{"ROM.bin", image}, {"ROM.hex", ""}, {"keep.hex", ""}}, hardlinks({{"ROM.hex", "keep.hex"}}).limits(lim)},
    };
    // Far past the 260 characters of Windows' classic limit.
    const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(100, 'n');
    cases.push_back({"a long path", {{deep + ".bin", image}, {deep + ".hex", "old"}}, {deep},
                     start("0") + "recsmith: Could not write destination file " + deep + ".hex\r\n", 1,
                     {{deep + ".bin", image}}, limits(lim)});
    if (!support::windows()) {
        // A Windows program sees a link to a Unix device as the device.
        cases.push_back({"a link to a full device, at the end", {{"ROM.bin", rom}}, {"ROM", "8000"},
                         start("8000") + ending("803F") + nowrite, 1, {{"ROM.bin", rom}, {"ROM.hex", ""}},
                         links({{"ROM.hex", "/dev/full"}})});
        cases.push_back({"a link to a full device, during the records", {{"ROM.bin", small}}, {"ROM"}, out, 1,
                         {{"ROM.bin", small}, {"ROM.hex", ""}}, links({{"ROM.hex", "/dev/full"}})});
    }
    for (const auto& c : cases) check(c);
}

// Another Windows program holds NAME.hex open without sharing the right to
// delete it, as an editor or a virus scanner may: a failed run empties it.
TEST(run, aFileHeldOpenByAnotherProgramIsEmptied) {
    const char* holdopen = std::getenv("RECSMITH_HOLDOPEN");
    if (!support::windows() || holdopen == nullptr || *holdopen == '\0')
        GTEST_SKIP() << "for a Windows build, with RECSMITH_HOLDOPEN naming tests/holdopen.cpp built for it";
    support::tempdir t;
    spit(t.path / "ROM.bin", support::noise(300000));
    spit(t.path / "ROM.hex", "old");
    spit(t.path / "while", "");
    auto holder = support::start({std::getenv("RECSMITH_RUNNER"), holdopen, "ROM.hex", "ready", "while"}, t.path);
    for (int i = 0; i < 1000 && !fs::exists(t.path / "ready"); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists(t.path / "ready"));
    support::limits lim;
    lim.fsize = 100 * 1024;
    const auto r = support::recsmith({"ROM"}, t.path, lim);
    EXPECT_EQ(r.out, start("0") + nowrite);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(t.path / "ROM.hex"), "");
    fs::remove(t.path / "while");
    EXPECT_EQ(support::finish(holder).status, 0);
}

// A FIFO named NAME.hex whose reader leaves early: the run fails, and the
// FIFO stays.
TEST(run, aFifoDestinationIsNeverRemoved) {
    if (support::windows()) GTEST_SKIP() << "not with a Windows build: a Unix FIFO is no Windows file";
    support::tempdir t;
    spit(t.path / "ROM.bin", support::noise(600 * 1024));
    ASSERT_EQ(mkfifo((t.path / "ROM.hex").c_str(), 0644), 0);
    const int reader = open((t.path / "ROM.hex").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto child = support::start(support::recsmithcmd({"ROM"}), t.path);
    char first[4096];
    for (pollfd p{reader, POLLIN, 0}; poll(&p, 1, 10000) == 1 && read(reader, first, sizeof first) <= 0;) {
    }
    close(reader);
    const auto r = support::finish(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_GE(wrapsbetween(r.out, start("0"), nowrite), 0) << r.out;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(t.path / "ROM.hex")));
}

// The destination is the image itself under another name: refused before
// either loses a byte (the image used to be overwritten, or a large one
// read back its own output without end).
TEST(run, theSourceIsNeverItsOwnDestination) {
    const std::string small = support::noise(100), large = support::noise(300000);
    const std::string refused = "recsmith: Destination file ROM.hex is the source file\r\n";
    // Should it ever read its own output again, it fails at 4 MiB instead
    // of filling the disk.
    support::limits lim;
    lim.fsize = 4 << 20;
    const runcase cases[] = {
        {"a symbolic link", {{"ROM.bin", small}}, {"ROM"}, refused, 1, {{"ROM.bin", small}, {"ROM.hex", small}},
         links({{"ROM.hex", "ROM.bin"}}).limits(lim)},
        {"a hard link", {{"ROM.bin", large}}, {"ROM", "8000"}, refused, 1, {{"ROM.bin", large}, {"ROM.hex", large}},
         hardlinks({{"ROM.hex", "ROM.bin"}}).limits(lim)},
        {"a link through a directory", {{"ROM.bin", large}}, {"ROM"}, refused, 1,
         {{"ROM.bin", large}, {"ROM.hex", large}}, dirs({"d"}).links({{"ROM.hex", "d/../ROM.bin"}}).limits(lim)},
        {"a base name through a directory", {{"ROM.bin", small}}, {"d/../ROM"},
         "recsmith: Destination file d/../ROM.hex is the source file\r\n", 1, {{"ROM.bin", small}, {"ROM.hex", small}},
         dirs({"d"}).hardlinks({{"ROM.hex", "ROM.bin"}}).limits(lim)},
    };
    for (const auto& c : cases) check(c);
}

// A source that the test feeds through a FIFO, so that the run is surely
// where the test wants it: waiting for more of the image.
struct fifo {
    explicit fifo(const fs::path& p) {
        if (mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
        // Open for reading too: this neither waits for a reader nor ever
        // lets the program see the end, until we close it.
        fd = open(p.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open the FIFO");
    }
    ~fifo() { close(fd); }
    fifo(const fifo&) = delete;
    fifo& operator=(const fifo&) = delete;

    // Writes all of bytes as the program takes them; false if it stops taking.
    bool feed(const std::string& bytes) const {
        for (std::size_t at = 0; at < bytes.size();) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 10000) <= 0) return false;
            const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) at += std::size_t(n);
        }
        return true;
    }

    // The end of the image, once the program has read what is in the pipe.
    void end() {
        close(fd);
        fd = -1;
    }

    int fd;
};

// Waits until the file has at least one byte; false if it never does.
bool written(const fs::path& p) {
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        if (fs::file_size(p, ec) > 0 && !ec) return true;
        usleep(10000);
    }
    return false;
}

// True if the file is not there once the program has ended. Wine's server
// closes the files of a Windows program that an interrupt ended after Wine's
// own process has exited: it is given a few seconds for it.
bool gone(const fs::path& p) {
    for (int i = 0; support::windows() && i < 1000 && fs::exists(fs::symlink_status(p)); ++i) usleep(10000);
    return !fs::exists(fs::symlink_status(p));
}

// A reader of the console that hangs up early (`| head -1`) must not end the
// run half-way: the console lines are not the result, the file is.
TEST(run, aClosedConsoleLeavesTheFileWhole) {
    const std::string image = support::noise(600 * 1024);  // nine wraps
    const std::string want = hexof(image, 0);
    support::tempdir t;

    fifo src(t.path / "ROM.bin");
    support::limits lim;
    lim.pipe = true;
    auto child = support::start(support::recsmithcmd({"ROM"}), t.path, lim);
    // The program takes a first buffer load before its first line; the rest
    // of the image, and so every later line, comes after the hang-up.
    const std::size_t first = 256 * 1024;
    ASSERT_TRUE(src.feed(image.substr(0, first)));
    EXPECT_EQ(support::hangup(child).substr(0, start("0").size()), start("0"));
    ASSERT_TRUE(src.feed(image.substr(first)));
    src.end();
    const auto r = support::finish(child);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(slurp(t.path / "ROM.hex") == want) << "ROM.hex is not the whole conversion";
}

// Waits until the process has the file open for reading only, or for
// writing (not as the test's own end of a FIFO, which a child has until it
// runs the program); false if it never does.
bool opens(pid_t pid, const fs::path& file, bool writing) {
    const fs::path want = fs::canonical(file);
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            // The link's own mode is the mode the file is open in.
            const auto mode = fs::symlink_status(fd.path(), ec).permissions();
            const bool forwriting = (mode & fs::perms::owner_write) != fs::perms::none;
            if (forwriting == writing && fs::read_symlink(fd.path(), ec) == want) return true;
        }
        usleep(10000);
    }
    return false;
}
bool opensforreading(pid_t pid, const fs::path& file) { return opens(pid, file, false); }
bool opensforwriting(pid_t pid, const fs::path& file) { return opens(pid, file, true); }

// Every signal that ends a process by default and can be sent to it from
// outside, as Ctrl-C, Ctrl-\\, a timer, a hang-up or a kill does.
const int interrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};

// What feedpart feeds: more than a buffer load, less than the image.
constexpr std::size_t fedpart = 400 * 1024;

// A source that the test has fed part of the image through a FIFO (the
// first fedpart bytes of support::noise): the run has written records, and
// waits for the rest.
void feedpart(fifo& src, const fs::path& dest) {
    ASSERT_TRUE(src.feed(support::noise(fedpart)));
    ASSERT_TRUE(written(dest));
}

// The second run's own name for the first run's ROM.hex: b/ROM.hex, a link
// to ../ROM.hex, beside an image of its own.
void secondname(const fs::path& dir, const std::string& image = rom) {
    fs::create_directories(dir / "b");
    spit(dir / "b/ROM.bin", image);
    fs::create_symlink("../ROM.hex", dir / "b/ROM.hex");
}

// An interrupt in the middle of a run empties the unfinished file, removes
// it where it is its only name, and ends the run by that very signal; before
// the destination is opened it leaves an older one alone.
TEST(run, anInterruptTakesTheUnfinishedFile) {
    // Under Wine, SIGINT is Ctrl-C, and a Windows program that it ends ends
    // with status STATUS_CONTROL_C_EXIT (its low byte here). The others end
    // Wine's own process, where no Windows program has a say. An emulator
    // of another Linux (qemu-user) hands every signal on.
    const bool windows = support::windows();
    std::vector<int> sigs(std::begin(interrupts), std::end(interrupts));
    // A fault signal that another process sends (kill -BUS) is one too.
    if (!support::foreign()) sigs.insert(sigs.end(), {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGSYS});
    if (windows) sigs = {SIGINT};
    for (const int sig : sigs) {
        for (const bool started : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (started ? ", during the records" : ", before the destination"));
            support::tempdir t;
            spit(t.path / "ROM.hex", "old");
            fifo src(t.path / "ROM.bin");
            auto child = support::start(support::recsmithcmd({"ROM"}), t.path);
            if (started) {
                ASSERT_NO_FATAL_FAILURE(feedpart(src, t.path / "ROM.hex"));
            } else {
                // Reading ahead the image, which has no byte yet.
                ASSERT_TRUE(opensforreading(child.pid, t.path / "ROM.bin"));
            }
            kill(child.pid, sig);
            const auto r = support::finish(child);
            EXPECT_EQ(r.signal, windows ? 0 : sig);
            if (windows) {
                EXPECT_EQ(r.status, 0xC000013A & 0xFF);
            }
            // qemu-user says so itself when a signal dumps core (SIGQUIT).
            EXPECT_TRUE(r.err.empty() || (support::foreign() && r.err.rfind("qemu: uncaught target signal", 0) == 0))
                << r.err;
            if (started) {
                EXPECT_EQ(r.out.substr(0, start("0").size()), start("0"));
                EXPECT_TRUE(gone(t.path / "ROM.hex"));
            } else {
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(slurp(t.path / "ROM.hex"), "old");
            }
        }
    }
}

// An interrupt while the destination is another name of a file, or after
// another run has put a complete file of its own in its place: only this
// run's file is emptied, and only its own name removed.
TEST(run, anInterruptTakesOnlyItsOwnFile) {
    const int sig = SIGINT;  // Ctrl-C under Wine too
    const struct {
        const char* name;
        std::map<std::string, std::string> links;     // name -> target, made before the run
        std::map<std::string, std::string> hardlinks;  // name -> existing file
        bool replaced;  // NAME.hex is removed during the run, and another run makes it anew
        std::map<std::string, std::string> after;      // the files that are not the source
        bool linkedlater = false;  // out/rom.hex is made during the run, as another name of ROM.hex
    } cases[] = {
        {"a symbolic link", {{"ROM.hex", "out/rom.hex"}}, {}, false, {{"ROM.hex", ""}, {"out/rom.hex", ""}}},
        {"a hard link", {}, {{"ROM.hex", "out/rom.hex"}}, false, {{"ROM.hex", ""}, {"out/rom.hex", ""}}},
        {"a hard link made during the run", {}, {}, false, {{"ROM.hex", ""}, {"out/rom.hex", ""}}, true},
        {"another run's file", {}, {}, true, {{"ROM.hex", romhex}, {"other/ROM.bin", rom}, {"other/ROM.hex", romhex}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::tempdir t;
        fs::create_directories(t.path / "out");
        if (!c.linkedlater) spit(t.path / "out/rom.hex", "old");
        for (const auto& [name, target] : c.links) fs::create_symlink(target, t.path / name);
        for (const auto& [name, target] : c.hardlinks) fs::create_hard_link(t.path / target, t.path / name);
        fifo src(t.path / "ROM.bin");
        auto child = support::start(support::recsmithcmd({"ROM"}), t.path);
        ASSERT_NO_FATAL_FAILURE(feedpart(src, t.path / "ROM.hex"));
        if (c.linkedlater) fs::create_hard_link(t.path / "ROM.hex", t.path / "out/rom.hex");
        if (c.replaced) {
            // The other run writes ROM.hex through a link of its own, from an
            // image of its own.
            fs::remove(t.path / "ROM.hex");
            fs::remove(t.path / "out/rom.hex");
            fs::create_directories(t.path / "other");
            spit(t.path / "other/ROM.bin", rom);
            fs::create_symlink("../ROM.hex", t.path / "other/ROM.hex");
            EXPECT_EQ(support::recsmith({"other/ROM", "8000"}, t.path).status, 0);
        }
        kill(child.pid, sig);
        const auto r = support::finish(child);
        EXPECT_EQ(r.signal, support::windows() ? 0 : sig);
        // Each file's bytes, or just how many where there are many.
        const auto shown = [](const std::string& bytes) {
            return bytes.size() <= 100 ? bytes : std::to_string(bytes.size()) + " bytes";
        };
        std::map<std::string, std::string> got, want;
        for (const auto& e : fs::recursive_directory_iterator(t.path))
            if ((!e.is_directory() || e.is_symlink()) && e.path() != t.path / "ROM.bin")
                got[e.path().lexically_relative(t.path).string()] =
                    fs::is_regular_file(e.path()) ? shown(slurp(e.path())) : "(not a file)";
        for (const auto& [name, bytes] : c.after) want[name] = shown(bytes);
        EXPECT_EQ(got, want);
        for (const auto& [name, target] : c.links) EXPECT_TRUE(fs::is_symlink(t.path / name)) << name;
    }
}

// An interrupt that comes just as an older NAME.hex has been emptied, before
// the program has done anything else: the file is guarded already, and goes.
// The test holds the program at the return of that call and sends the
// signal there, as a scheduler may: Ctrl-C, which is blocked there, and a
// fault signal that another process sends, which is not (the faults are
// never blocked) and so waits in the program itself.
TEST(run, anInterruptAsTheFileIsEmptiedLeavesNone) {
    if (support::windows()) GTEST_SKIP() << "not with a Windows build: Wine empties a file at moments of its own";
    if (const auto why = support::tracecannot(); !why.empty()) GTEST_SKIP() << why;
    for (const int sig : {SIGINT, SIGBUS}) {
        SCOPED_TRACE(strsignal(sig));
        support::tempdir t;
        spit(t.path / "ROM.bin", rom);
        spit(t.path / "ROM.hex", "old");
        support::limits lim;
        lim.traced = true;
        auto child = support::start(support::recsmithcmd({"ROM"}), t.path, lim);
        ASSERT_TRUE(support::stopafter(child, SYS_ftruncate));
        kill(child.pid, sig);
        const auto r = support::finish(child);
        EXPECT_EQ(r.signal, sig);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(fs::symlink_status(t.path / "ROM.hex")));
    }
}

// Signals that come while the run takes the first of them (a process
// manager's SIGTERM, then Ctrl-\\ and the terminal's hang-up) change nothing:
// the run ends by the first. (Signals that are pending together before the
// run takes any, the kernel hands over lowest number first.)
TEST(run, aBurstOfSignalsEndsTheRunByTheFirst) {
    if (support::foreign())
        GTEST_SKIP() << "not with RECSMITH_RUNNER: its emulator takes signals in at moments of its own";
    if (const auto why = support::tracecannot(); !why.empty()) GTEST_SKIP() << why;
    support::tempdir t;
    fifo src(t.path / "ROM.bin");
    support::limits lim;
    lim.traced = true;
    auto child = support::start(support::recsmithcmd({"ROM"}), t.path, lim);
    support::proceed(child);
    ASSERT_NO_FATAL_FAILURE(feedpart(src, t.path / "ROM.hex"));
    kill(child.pid, SIGTERM);
    ASSERT_TRUE(support::stopat(child, SIGTERM));
    for (const int later : {SIGQUIT, SIGINT, SIGHUP, SIGUSR1}) kill(child.pid, later);
    const auto r = support::finish(child);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.path / "ROM.hex")));
}

// A run started with the hang-up ignored (under nohup, or a job that is to
// outlive its terminal) keeps it ignored: a hang-up changes nothing, and
// the file is whole.
TEST(run, anIgnoredHangupStaysIgnored) {
    if (support::windows()) GTEST_SKIP() << "not with a Windows build: a hang-up ends Wine's own process";
    const std::string image = support::noise(600 * 1024);
    support::tempdir t;
    fifo src(t.path / "ROM.bin");
    support::limits lim;
    lim.nohup = true;
    auto child = support::start(support::recsmithcmd({"ROM"}), t.path, lim);
    ASSERT_NO_FATAL_FAILURE(feedpart(src, t.path / "ROM.hex"));
    kill(child.pid, SIGHUP);
    ASSERT_TRUE(src.feed(image.substr(fedpart)));
    src.end();
    const auto r = support::finish(child);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, consoleof(image.size(), 0));
    EXPECT_TRUE(slurp(t.path / "ROM.hex") == hexof(image, 0)) << "ROM.hex is not the whole conversion";
}

// The signals of a fault (a bug, a sandbox's trap, a breakpoint) are never
// blocked, not even while the older file is emptied and the interrupts are
// held off: a blocked one would end the program outright, unreported by a
// sanitizer or a debugger. The test holds the program as it empties the
// file and asks the kernel what it blocks then.
TEST(run, faultSignalsAreNeverBlocked) {
    if (support::foreign()) GTEST_SKIP() << "not with RECSMITH_RUNNER: the mask is the emulator's";
    if (const auto why = support::tracecannot(); !why.empty()) GTEST_SKIP() << why;
    support::tempdir t;
    spit(t.path / "ROM.bin", rom);
    spit(t.path / "ROM.hex", "old");
    support::limits lim;
    lim.traced = true;
    auto child = support::start(support::recsmithcmd({"ROM", "8000"}), t.path, lim);
    ASSERT_TRUE(support::stopbefore(child, SYS_ftruncate));
    const std::string status = slurp("/proc/" + std::to_string(child.pid) + "/status");
    const auto at = status.find("SigBlk:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
    EXPECT_NE(blocked & (1ULL << (SIGINT - 1)), 0U) << "the interrupts are not held off there";
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS})
        EXPECT_EQ(blocked & (1ULL << (sig - 1)), 0U) << strsignal(sig) << " is blocked";
    const auto r = support::finish(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(t.path / "ROM.hex"), romhex);
}

// True once the process has ended (and is not yet waited for).
bool ended(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

// Waits until the child's standard error (a file, not a pipe) holds text;
// false if it never does.
bool sayson(const support::running& child, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        if (fs::file_size(child.io->path / "err", ec) >= text.size() && !ec &&
            slurp(child.io->path / "err").find(text) != std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}

// A build started twice: the second run says once that it waits, and waits
// while the first writes NAME.hex, touching nothing and reading nothing of
// its own image; then it converts that image as it is by then, whether it
// was rebuilt meanwhile in place (as cp or a linker writes it) or as a new
// file put in its place, never one read before the wait. Both runs succeed.
TEST(run, aSecondRunWaitsForTheFirst) {
    const std::string image = support::noise(600 * 1024);
    const std::string want = hexof(image, 0);
    // More than the second run reads at once.
    const std::string old = support::noise(300 * 1024, 2);
    const std::string rebuilt = support::noise(300 * 1024, 3);
    const std::string waits = "recsmith: waiting for b/ROM.hex, which another run is writing\r\n";
    enum class meanwhile { nothing, inplace, renamed };
    for (const auto m : {meanwhile::nothing, meanwhile::inplace, meanwhile::renamed}) {
        SCOPED_TRACE(m == meanwhile::nothing ? "the image unchanged"
                     : m == meanwhile::inplace ? "the image rebuilt in place"
                                               : "the image rebuilt as a new file");
        support::tempdir t;
        fifo src(t.path / "ROM.bin");
        auto first = support::start(support::recsmithcmd({"ROM"}), t.path);
        ASSERT_NO_FATAL_FAILURE(feedpart(src, t.path / "ROM.hex"));
        // The second run reaches the same file through a name of its own.
        secondname(t.path, old);
        auto second = support::start(support::recsmithcmd({"b/ROM", "8000"}), t.path);
        ASSERT_TRUE(sayson(second, waits)) << "the second run did not say that it waits";
        EXPECT_FALSE(ended(second.pid)) << "the second run did not wait";
        const std::string sofar = slurp(t.path / "ROM.hex");
        EXPECT_TRUE(want.compare(0, sofar.size(), sofar) == 0) << "the second run wrote into the first one's file";
        if (m == meanwhile::inplace) spit(t.path / "b/ROM.bin", rebuilt);
        if (m == meanwhile::renamed) {
            spit(t.path / "b/ROM.new", rebuilt);
            fs::rename(t.path / "b/ROM.new", t.path / "b/ROM.bin");
        }
        const std::string now = m == meanwhile::nothing ? old : rebuilt;
        ASSERT_TRUE(src.feed(image.substr(fedpart)));
        src.end();
        const auto r = support::finish(first);
        EXPECT_EQ(r.out, consoleof(image.size(), 0));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        const auto r2 = support::finish(second);
        EXPECT_EQ(r2.out, consoleof(now.size(), 0x8000));
        EXPECT_EQ(r2.err, waits);
        EXPECT_EQ(r2.status, 0);
        EXPECT_TRUE(slurp(t.path / "ROM.hex") == hexof(now, 0x8000)) << "ROM.hex is not the image as it was then";
    }
}

// NAME.hex removed, replaced by another program's file, or renamed, while
// the run writes it: the run fails, and leaves the names as the other left
// them (the renamed file emptied: it is this run's unfinished one).
TEST(run, aFileThatLostItsNameFailsTheRun) {
    const std::string image = support::noise(600 * 1024);
    enum class lost { removed, replaced, renamed };
    for (const auto how : {lost::removed, lost::replaced, lost::renamed}) {
        SCOPED_TRACE(how == lost::removed ? "removed" : how == lost::replaced ? "replaced" : "renamed");
        support::tempdir t;
        fifo src(t.path / "ROM.bin");
        auto child = support::start(support::recsmithcmd({"ROM"}), t.path);
        ASSERT_NO_FATAL_FAILURE(feedpart(src, t.path / "ROM.hex"));
        if (how == lost::renamed) {
            fs::rename(t.path / "ROM.hex", t.path / "moved.hex");
        } else {
            fs::remove(t.path / "ROM.hex");
        }
        if (how == lost::replaced) {
            spit(t.path / "new.hex", "another's");
            fs::rename(t.path / "new.hex", t.path / "ROM.hex");
        }
        ASSERT_TRUE(src.feed(image.substr(fedpart)));
        src.end();
        const auto r = support::finish(child);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(r.out.size() - nowrite.size()), nowrite);
        if (how == lost::replaced) {
            EXPECT_EQ(slurp(t.path / "ROM.hex"), "another's");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(t.path / "ROM.hex")));
        }
        if (how == lost::renamed) {
            EXPECT_EQ(slurp(t.path / "moved.hex"), "");
        }
    }
}

// Another program writes over NAME.hex while the run writes it, ignoring
// the run's lock (`cp other.hex ROM.hex`, a shell's `echo hello >
// ROM.hex`): what is left would be a mix of the two, so the run fails and
// takes its file back. The other program's bytes went into that very file.
TEST(run, aFileWrittenOverByAnotherProgramFailsTheRun) {
    const std::string image = support::noise(600 * 1024);
    for (const std::string& other : {std::string("hello\n"), romhex, hexof(support::noise(900 * 1024, 5), 0)}) {
        SCOPED_TRACE(std::to_string(other.size()) + " bytes written over it");
        support::tempdir t;
        fifo src(t.path / "ROM.bin");
        auto child = support::start(support::recsmithcmd({"ROM"}), t.path);
        ASSERT_NO_FATAL_FAILURE(feedpart(src, t.path / "ROM.hex"));
        spit(t.path / "ROM.hex", other);
        ASSERT_TRUE(src.feed(image.substr(fedpart)));
        src.end();
        const auto r = support::finish(child);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_GE(wrapsbetween(r.out, start("0"), ending("5FFF") + nowrite), 0) << r.out;
        EXPECT_TRUE(gone(t.path / "ROM.hex"));
    }
}

// The image changes while the run reads it, by another program that cuts it
// short, grows it or writes it anew in place: the run fails rather than
// convert a mix of two images, or part of one, as a whole. The run is held
// part-way by the FIFO it writes into, as by a slow reader.
TEST(run, anImageThatChangesDuringTheRunFailsIt) {
    if (support::windows()) GTEST_SKIP() << "not with a Windows build: there is no FIFO for it to write into";
    const std::string image = support::noise(1024 * 1024);
    const std::string noread = "recsmith: Could not read source file ROM.bin\r\n";
    const struct {
        const char* name;
        void (*change)(const fs::path&);
    } cases[] = {
        {"cut short", [](const fs::path& p) { fs::resize_file(p, 300 * 1024); }},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }},
        {"written anew in place, the same size",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             const std::string other = support::noise(1024 * 1024, 9);
             f.write(other.data(), std::streamsize(other.size()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::tempdir t;
        spit(t.path / "ROM.bin", image);
        // Built a while ago, as an image is: a change now is a change in time.
        fs::last_write_time(t.path / "ROM.bin", fs::file_time_type::clock::now() - std::chrono::hours(1));
        ASSERT_EQ(mkfifo((t.path / "ROM.hex").c_str(), 0644), 0);
        const int reader = open((t.path / "ROM.hex").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        auto child = support::start(support::recsmithcmd({"ROM"}), t.path);
        // What the pipe holds, then some: the run has read its first part of
        // the image and waits to write more.
        std::size_t got = 0;
        while (got < 64 * 1024) {
            pollfd p{reader, POLLIN, 0};
            ASSERT_GT(poll(&p, 1, 10000), 0) << "the run wrote nothing";
            char chunk[4096];
            const ssize_t n = read(reader, chunk, sizeof chunk);
            if (n > 0) got += std::size_t(n);
        }
        c.change(t.path / "ROM.bin");
        for (;;) {
            pollfd p{reader, POLLIN, 0};
            ASSERT_GT(poll(&p, 1, 10000), 0) << "the run did not end";
            char chunk[65536];
            const ssize_t n = read(reader, chunk, sizeof chunk);
            if (n == 0) break;
        }
        close(reader);
        const auto r = support::finish(child);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_GE(wrapsbetween(r.out, start("0"), noread), 0) << r.out;
        EXPECT_EQ(fs::status(t.path / "ROM.hex").type(), fs::file_type::fifo);
    }
}

// The console is the destination or the source: refused before either file
// loses a byte, and said on standard error, as standard output is that file.
// Standard streams closed at start take no file's place.
TEST(run, theConsoleIsNeverTheDestination) {
    const std::string tohex = "recsmith: Destination file ROM.hex is standard output\r\n";
    const std::string tobin = "recsmith: Source file ROM.bin is standard output\r\n";
    const struct {
        const char* name;
        const char* to;    // standard output goes to this file, or to a pipe
        bool append;       // >> rather than >
        bool tostdout;     // ROM.hex is a link to standard output (/proc/self/fd/1)
        bool errtoo;       // 2>&1: standard error goes there too, and so no line at all
        std::string err;
        std::map<std::string, std::string> after;  // what ROM.bin and ROM.hex hold
    } cases[] = {
        {"recsmith ROM > ROM.hex", "ROM.hex", false, false, false, tohex, {{"ROM.bin", rom}, {"ROM.hex", ""}}},
        {"recsmith ROM >> ROM.hex", "ROM.hex", true, false, false, tohex, {{"ROM.bin", rom}, {"ROM.hex", "old"}}},
        {"recsmith ROM >> ROM.bin", "ROM.bin", true, false, false, tobin, {{"ROM.bin", rom}, {"ROM.hex", "old"}}},
        {"recsmith ROM >> ROM.hex 2>&1", "ROM.hex", true, false, true, "", {{"ROM.bin", rom}, {"ROM.hex", "old"}}},
        {"recsmith ROM >> ROM.bin 2>&1", "ROM.bin", true, false, true, "", {{"ROM.bin", rom}, {"ROM.hex", "old"}}},
        {"recsmith ROM | cat, ROM.hex a link to standard output", nullptr, false, true, false, tohex, {{"ROM.bin", rom}}},
    };
    for (const auto& c : cases) {
        // A Windows program meets no /proc. (Through /proc, where there is
        // none, nothing can be made outside the test's own directory.)
        if (c.tostdout && support::windows()) continue;
        SCOPED_TRACE(c.name);
        support::tempdir t;
        spit(t.path / "ROM.bin", rom);
        if (c.tostdout) {
            fs::create_symlink("/proc/self/fd/1", t.path / "ROM.hex");
        } else {
            spit(t.path / "ROM.hex", "old");
        }
        support::limits lim;
        lim.to = c.to != nullptr ? c.to : "";
        lim.append = c.append;
        lim.errtoout = c.errtoo;
        lim.pipe = c.to == nullptr;
        const auto r = support::recsmith({"ROM", "8000"}, t.path, lim);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        if (c.to == nullptr) {
            EXPECT_EQ(r.out, "");
        }
        for (const auto& [name, bytes] : c.after) EXPECT_EQ(slurp(t.path / name), bytes) << name;
        if (c.tostdout) {
            EXPECT_TRUE(fs::is_symlink(t.path / "ROM.hex"));
        }
    }
    // Whatever else goes wrong, no line goes into the run's own files: every
    // line of a run whose standard output is one of them goes to standard
    // error, and nowhere where that is one of them too.
    support::limits into;
    into.to = "miss.hex";
    into.append = true;
    support::limits intoboth = into;
    intoboth.errtoout = true;
    const std::string miss = "recsmith: Source file miss.bin not found\r\n";
    check({"recsmith miss >> miss.hex, with no miss.bin", {{"miss.hex", "old"}}, {"miss"}, "", 1,
           {{"miss.hex", "old"}}, limits(into), miss});
    check({"recsmith miss >> miss.hex 2>&1, with no miss.bin", {{"miss.hex", "old"}}, {"miss"}, "", 1,
           {{"miss.hex", "old"}}, limits(intoboth)});
    const std::string nodest = "recsmith: Could not create destination file np.hex\r\n";
    if (!support::foreign()) {
        // `ulimit -n 4`: no descriptor left to open np.hex with.
        support::limits nofile = into;
        nofile.to = "np.hex";
        nofile.files = 4;
        check({"recsmith np >> np.hex, with no descriptor left for it", {{"np.bin", rom}, {"np.hex", "old"}}, {"np"},
               "", 1, {{"np.bin", rom}, {"np.hex", "old"}}, limits(nofile), nodest});
    }
    if (const auto why = support::nobodycannot(); why.empty() && !support::foreign()) {
        // `{ chmod a-w np.hex; recsmith np; } >> np.hex`: the shell opened it first.
        support::limits readonly = into;
        readonly.to = "np.hex";
        readonly.nobody = true;
        using fs::perms;
        check({"recsmith np >> np.hex, np.hex made read-only since", {{"np.bin", rom}, {"np.hex", "old"}}, {"np"}, "",
               1, {{"np.bin", rom}, {"np.hex", "old"}},
               modes({{"np.hex", perms::owner_read | perms::group_read | perms::others_read}}).limits(readonly), nodest});
    } else {
        std::printf("the case of a read-only np.hex that standard output appends to: not run (%s)\n",
                    why.empty() ? "not with RECSMITH_RUNNER" : why.c_str());
    }
    // Under Wine, the closed descriptors are its own loader's to fill,
    // before any Windows program starts: no Windows program meets this.
    // In a root with no /dev/null (an empty /dev), a pipe to nobody takes
    // their place.
    for (const bool nodev : {false, true}) {
        if (support::windows()) break;
        if (nodev && (geteuid() != 0 || support::foreign())) {
            std::printf("the case without /dev/null needs root and this machine's own program: not run\n");
            break;
        }
        SCOPED_TRACE(nodev ? "recsmith ROM 8000 <&- >&-, with no /dev/null" : "recsmith ROM 8000 <&- >&-");
        support::tempdir t;
        spit(t.path / "ROM.bin", rom);
        support::limits lim;
        lim.closed = true;
        lim.nodev = nodev;
        const auto r = support::recsmith({"ROM", "8000"}, t.path, lim);
        if (nodev && r.status == 126) {
            std::printf("the case without /dev/null: no mount namespace with an empty /dev here: not run\n");
            break;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(t.path / "ROM.hex"), romhex);
    }
}

// A destination refused after the program has made it (`ulimit -n 5`: no
// descriptor left for its guard) is gone again, so that make does not take
// an empty file for a good one; an older file is as it was.
TEST(run, aRefusedDestinationLeavesNoFileOfItsOwn) {
    if (support::foreign()) GTEST_SKIP() << "not with RECSMITH_RUNNER: the emulator needs descriptors of its own";
    const std::string nodest = "recsmith: Could not create destination file ROM.hex\r\n";
    support::limits lim;
    lim.files = 5;
    check({"no older file", {{"ROM.bin", rom}}, {"ROM"}, nodest, 1, {{"ROM.bin", rom}}, limits(lim)});
    check({"an older file", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {"ROM"}, nodest, 1,
           {{"ROM.bin", rom}, {"ROM.hex", "old"}}, limits(lim)});
    check({"a dangling symbolic link", {{"ROM.bin", rom}}, {"ROM"}, nodest, 1, {{"ROM.bin", rom}, {"ROM.hex", ""}},
           dirs({"out"}).links({{"ROM.hex", "out/rom.hex"}}).limits(lim)});
    // A sandbox that refuses to truncate a file (a seccomp filter's EPERM):
    // the older file cannot be emptied, and is left whole.
    support::limits sandbox;
    sandbox.refusetruncate = true;
    check({"an older file that cannot be emptied", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {"ROM"}, nodest, 1,
           {{"ROM.bin", rom}, {"ROM.hex", "old"}}, limits(sandbox)});
}

// A second run that opened NAME.hex while the first held it, and gets the
// lock only once the first, interrupted, has removed that file: it writes
// the name anew, never a file that no name reaches. The second run either
// waits for the lock (everywhere), or is held by the test as it is about to
// lock, as a scheduler may (where the test can trace it).
TEST(run, aRunThatWaitedForAnInterruptedOneWritesTheNameAnew) {
    const bool windows = support::windows();
    const std::string why = windows ? "Wine opens and locks at moments of its own" : support::tracecannot();
    for (const bool traced : {false, true}) {
        if (traced && !why.empty()) {
            std::printf("the second run held as it is about to lock: not run (%s)\n", why.c_str());
            break;
        }
        SCOPED_TRACE(traced ? "held before the lock" : "waiting for the lock");
        support::tempdir t;
        fifo src(t.path / "ROM.bin");
        auto first = support::start(support::recsmithcmd({"ROM"}), t.path);
        ASSERT_NO_FATAL_FAILURE(feedpart(src, t.path / "ROM.hex"));
        secondname(t.path);
        support::limits lim;
        lim.traced = traced;
        auto second = support::start(support::recsmithcmd({"b/ROM", "8000"}), t.path, lim);
        if (traced) {
            ASSERT_TRUE(support::stopbefore(second, SYS_flock));
        } else {
            ASSERT_TRUE(opensforwriting(second.pid, t.path / "ROM.hex"));
        }
        kill(first.pid, SIGINT);
        const auto r1 = support::finish(first);
        EXPECT_EQ(r1.signal, windows ? 0 : SIGINT);
        const auto r = support::finish(second);
        // Wine 8 removes the name a moment after the interrupted run has
        // ended, while the waiting run may have the file open and locked
        // already, and tells it nothing (Windows removes the name at once,
        // or says the file is going): there the run finds out only as it
        // lets go, and fails rather than pass off a file that is gone.
        if (windows && r.status != 0) {
            EXPECT_EQ(r.out, start("8000") + ending("803F") + "recsmith: Could not write destination file b/ROM.hex\r\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(gone(t.path / "ROM.hex"));
            continue;
        }
        EXPECT_EQ(r.out, start("8000") + ending("803F"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(slurp(t.path / "ROM.hex"), romhex);
    }
}

// A read lease on NAME.hex (a file server's oplock, say) that lets go when
// asked: the run waits for it, as any writer does, and converts.
TEST(run, aLeaseOnTheDestinationIsWaitedFor) {
    if (support::foreign()) GTEST_SKIP() << "not with RECSMITH_RUNNER: the lease is this machine's own";
    support::tempdir t;
    spit(t.path / "ROM.bin", rom);
    spit(t.path / "ROM.hex", "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Takes the lease, says so, and gives it up a moment after the kernel
        // says that a writer wants the file.
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        sigprocmask(SIG_BLOCK, &io, nullptr);
        const int fd = open((t.path / "ROM.hex").c_str(), O_RDONLY);
        const char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1 || ok != 'y') _exit(1);
        int sig = 0;
        sigwait(&io, &sig);
        usleep(100000);
        fcntl(fd, F_SETLEASE, F_UNLCK);
        _exit(0);
    }
    close(ready[1]);
    char ok = 'n';
    const bool leased = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    if (!leased) {
        waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "this file system takes no lease (fcntl F_SETLEASE)";
    }
    const auto r = support::recsmith({"ROM", "8000"}, t.path);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.out, start("8000") + ending("803F"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(t.path / "ROM.hex"), romhex);
}

// Names that Windows takes for devices, with any extension: a Windows
// build refuses them at once, naming the file (opening one could wait for
// ever, or read another thing), and touches nothing; elsewhere they are
// names like any other.
TEST(run, deviceNamesAreRefusedOnWindows) {
    for (const char* name : {"NUL", "CON", "AUX", "PRN", "COM0", "COM1", "lpt2", "LPT0", "COM\xC2\xB9", "lpt\xC2\xB3",
                             "CONIN$", "conout$", "Con.fw", "NUL  .fw", "sub/nul", "sub\\aux"}) {
        const std::string bin = std::string(name) + ".bin";
        const std::string hex = std::string(name) + ".hex";
        if (support::windows()) {
            check({name, {{bin, rom}}, {name}, "recsmith: Source file " + bin + " names a device\r\n", 1, {{bin, rom}},
                   dirs({"sub"})});
        } else {
            check({name, {{bin, rom}}, {name, "8000"}, start("8000") + ending("803F"), 0, {{bin, rom}, {hex, romhex}},
                   dirs({"sub"})});
        }
    }
}

// The path that a Windows program under Wine knows p by.
std::string winpath(const fs::path& p) {
    std::string w = "Z:" + fs::absolute(p).string();
    for (auto& c : w)
        if (c == '/') c = '\\';
    return w;
}

// Lines as a user types them at cmd's prompt, run from a batch file by
// Wine's cmd: its redirection of standard output into NAME.hex, refused on
// standard error with nothing written into the file; the arguments split as
// the C library splits them for every other program; and a "\\?\" name, in
// which CON is a file like any other.
TEST(run, cmdLinesAreTakenAsWindowsGivesThem) {
    if (!support::windows()) GTEST_SKIP() << "for a Windows build, under Wine's cmd";
    const std::string exe = "\"" + winpath(support::program()) + "\"";
    const std::string tohex = "recsmith: Destination file ROM.hex is standard output\r\n";
    const struct {
        const char* name;
        std::string line;  // {dir} stands for the case's directory
        std::map<std::string, std::string> files;
        std::string out, err;
        int status;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"> ROM.hex", exe + " ROM > ROM.hex", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, "", tohex, 1,
         {{"ROM.bin", rom}, {"ROM.hex", ""}}},
        {">> ROM.hex", exe + " ROM >> ROM.hex", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, "", tohex, 1,
         {{"ROM.bin", rom}, {"ROM.hex", "old"}}},
        {"a doubled quote inside quotes", exe + " \"r\"\" 30\"", {}, "recsmith: Source file r\" 30.bin not found\r\n", "",
         1, {}},
        {"CON in a \\\\?\\ name", exe + " \\\\?\\{dir}\\CON 8000", {{"CON.bin", rom}}, start("8000") + ending("803F"), "",
         0, {{"CON.bin", rom}, {"CON.hex", romhex}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::tempdir t;
        for (const auto& [name, bytes] : c.files) spit(t.path / name, bytes);
        std::string line = c.line;
        if (const auto at = line.find("{dir}"); at != std::string::npos) line.replace(at, 5, winpath(t.path));
        spit(t.path / "run.bat", "@" + line + "\r\n");
        const auto r = support::run({std::getenv("RECSMITH_RUNNER"), "cmd", "/c", "run.bat"}, t.path);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        std::map<std::string, std::string> got;
        for (const auto& e : fs::directory_iterator(t.path))
            if (e.path().filename() != "run.bat") got[e.path().filename().string()] = slurp(e.path());
        EXPECT_EQ(got, c.after);
    }
}

// Access rights, which root is not held to: the program runs as nobody.
TEST(run, accessRightsAreHonoured) {
    if (support::foreign()) GTEST_SKIP() << "not with RECSMITH_RUNNER: its own setup belongs to the user";
    if (const auto why = support::nobodycannot(); !why.empty()) GTEST_SKIP() << why;
    support::limits lim;
    lim.nobody = true;
    support::limits full = lim;
    full.fsize = 100 * 1024;
    const std::string big = support::noise(300000);
    using fs::perms;
    const runcase cases[] = {
        {"the program itself runs as that user", {}, {}, usage, 1, {}, limits(lim)},
        {"unreadable source", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {"ROM"},
         "recsmith: Source file ROM.bin not found\r\n", 1, {{"ROM.bin", rom}, {"ROM.hex", "old"}},
         modes({{"ROM.bin", perms::none}}).limits(lim)},
        {"read-only destination", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {"ROM"},
         "recsmith: Could not create destination file ROM.hex\r\n", 1, {{"ROM.bin", rom}, {"ROM.hex", "old"}},
         modes({{"ROM.hex", perms::owner_read | perms::group_read | perms::others_read}}).limits(lim)},
        {"a shared file in a directory that is not ours, and a full disk",
         {{"shared/ROM.bin", big}, {"shared/ROM.hex", "old"}}, {"shared/ROM"},
         start("0") + "recsmith: Could not write destination file shared/ROM.hex\r\n", 1,
         {{"shared/ROM.bin", big}, {"shared/ROM.hex", ""}},
         dirs({"shared"}).modes({{"shared", perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec},
          {"shared/ROM.hex", perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                                 perms::others_read | perms::others_write}}).limits(full)},
        {"read-only directory", {{"ro/ROM.bin", rom}}, {"ro/ROM"},
         "recsmith: Could not create destination file ro/ROM.hex\r\n", 1, {{"ro/ROM.bin", rom}},
         dirs({"ro"}).modes({{"ro", perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec}}).limits(lim)},
    };
    for (const auto& c : cases) check(c);
}

// Images too large to spell out: the console exactly, the file through the
// independent reader.
TEST(run, wrapsPastFFFF) {
    const struct {
        std::size_t size;
        const char* last;
        const char* end;
        bool wraps;
    } cases[] = {{65504, "FFC0", "FFDF", false}, {65536, "FFE0", "FFFF", true}, {65568, "0000", "1F", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        support::tempdir t;
        const std::string image = support::nonzero(c.size);
        spit(t.path / "big.bin", image);
        const auto r = support::recsmith({"big"}, t.path);
        EXPECT_EQ(r.out, start("0") + (c.wraps ? wrap : "") + ending(c.end));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        const std::string text = slurp(t.path / "big.hex");
        const auto hex = hexread::read(text);
        ASSERT_EQ(hex.error, "");
        ASSERT_EQ(hex.records.size(), c.size / 32);
        EXPECT_TRUE(hex.records == hexread::expected(image, 0));
        EXPECT_EQ(hex.records.back().addr, std::stoul(c.last, nullptr, 16));
        EXPECT_EQ(text.size(), 77 * hex.records.size() + 13);
    }
}

}  // namespace
