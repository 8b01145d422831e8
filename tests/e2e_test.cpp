// The whole program, run as a user runs it: every case in a fresh directory,
// standard output and the files compared byte for byte, standard error empty.
// The program is the native build unless RECSMITH names another (support.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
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

struct runcase {
    std::string name;
    std::map<std::string, std::string> files;  // made before the run
    std::vector<std::string> dirs;             // made before the run
    std::map<std::string, std::string> links;  // name -> target, made before the run
    std::vector<std::string> args;
    std::string out;
    int status;
    std::map<std::string, std::string> after;  // every file there must be after the run
    std::map<std::string, fs::perms> modes = {};  // set before the run
    support::limits lim = {};
    std::map<std::string, std::string> hardlinks = {};  // name -> existing file, made before the run
};

void check(const runcase& c) {
    SCOPED_TRACE(c.name);
    support::tempdir t;
    for (const auto& d : c.dirs) fs::create_directories(t.path / d);
    for (const auto& [name, bytes] : c.files) {
        fs::create_directories((t.path / name).parent_path());
        spit(t.path / name, bytes);
    }
    for (const auto& [name, target] : c.links) fs::create_symlink(target, t.path / name);
    for (const auto& [name, target] : c.hardlinks) fs::create_hard_link(t.path / target, t.path / name);
    if (c.lim.nobody) fs::permissions(t.path, fs::perms::all);
    for (const auto& [name, mode] : c.modes) fs::permissions(t.path / name, mode);

    const auto r = support::recsmith(c.args, t.path, c.lim);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);

    // Every file there is, in every directory, must be one of these; a link
    // made before the run that is among them must still be that link.
    std::set<std::string> want, got;
    for (const auto& [name, bytes] : c.after) {
        want.insert(name);
        const auto p = t.path / name;
        if (const auto link = c.links.find(name); link != c.links.end()) {
            ASSERT_TRUE(fs::is_symlink(p)) << name << " is no longer a link";
            EXPECT_EQ(fs::read_symlink(p), link->second) << name;
        } else {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << name << " is not a file";
        }
        EXPECT_EQ(slurp(p), bytes) << name;
    }
    for (const auto& e : fs::recursive_directory_iterator(t.path))
        if (!e.is_directory() || e.is_symlink()) got.insert(e.path().lexically_relative(t.path).string());
    EXPECT_EQ(got, want) << "the files after the run";
    for (const auto& d : c.dirs) EXPECT_TRUE(fs::is_directory(t.path / d)) << d;
}

const std::string rom = seq(0, 32) + zeros(32);
const std::string romhex = ":20800000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F70\r\n" + eofrec;

TEST(run, consoleAndFileAreExact) {
    const std::string longname(200, 'n');
    const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + longname;
    const runcase cases[] = {
        {"typical run, older destination replaced", {{"ROM.bin", rom}, {"ROM.hex", std::string(500, 'x')}}, {}, {},
         {"ROM", "8000"}, start("8000") + ending("803F"), 0, {{"ROM.bin", rom}, {"ROM.hex", romhex}}},
        {"arguments after the second are ignored", {{"ROM.bin", rom}}, {}, {}, {"ROM", "8000", "0", "x"},
         start("8000") + ending("803F"), 0, {{"ROM.bin", rom}, {"ROM.hex", romhex}}},
        {"no argument", {}, {}, {}, {}, usage, 1, {}},
        {"missing source leaves the destination alone", {{"ROM.hex", "old"}}, {}, {}, {"ROM", "8000"},
         "recsmith: Source file ROM.bin not found\r\n", 1, {{"ROM.hex", "old"}}},
        {"source that is a directory", {{"ROM.hex", "old"}}, {"ROM.bin"}, {}, {"ROM"},
         "recsmith: Source file ROM.bin not found\r\n", 1, {{"ROM.hex", "old"}}},
        {"destination that cannot be created", {{"ROM.bin", rom}}, {"ROM.hex"}, {}, {"ROM"},
         "recsmith: Could not create destination file ROM.hex\r\n", 1, {{"ROM.bin", rom}}},
        {"rejected address empties the destination", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {}, {}, {"ROM", "zz"},
         "recsmith: bad hex address on input\r\n", 1, {{"ROM.bin", rom}, {"ROM.hex", ""}}},
        {"empty source", {{"E.bin", ""}}, {}, {}, {"E"}, start("0") + ending("FFFF"), 0,
         {{"E.bin", ""}, {"E.hex", eofrec}}},
        {"empty source from 8000", {{"E.bin", ""}}, {}, {}, {"E", "8000"}, start("8000") + ending("7FFF"), 0,
         {{"E.bin", ""}, {"E.hex", eofrec}}},
        {"zero blocks only", {{"Z.bin", zeros(96)}}, {}, {}, {"Z"}, start("0") + ending("5F"), 0,
         {{"Z.bin", zeros(96)}, {"Z.hex", eofrec}}},
        {"a zero block leaves a gap", {{"G.bin", zeros(32) + seq(1, 32)}}, {}, {}, {"G"}, start("0") + ending("3F"), 0,
         {{"G.bin", zeros(32) + seq(1, 32)},
          {"G.hex", ":200020000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20B0\r\n" + eofrec}}},
        {"start FFF0 wraps between the records", {{"W.bin", seq(1, 64)}}, {}, {}, {"W", "FFF0"},
         start("FFF0") + wrap + ending("2F"), 0,
         {{"W.bin", seq(1, 64)},
          {"W.hex", ":20FFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20E1\r\n"
                    ":200010002122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F40C0\r\n" +
                        eofrec}}},
        {"short last block becomes a short record", {{"P.bin", seq(0, 40)}}, {}, {}, {"P"},
         start("0") + ending("3F"), 0, {{"P.bin", seq(0, 40)}, {"P.hex", ex1 + ":080020002021222324252627BC\r\n" + eofrec}}},
        {"short last block of zeros writes nothing", {{"P.bin", seq(0, 32) + zeros(5)}}, {}, {}, {"P"},
         start("0") + ending("3F"), 0, {{"P.bin", seq(0, 32) + zeros(5)}, {"P.hex", ex1 + eofrec}}},
        {"suffix already in the base name", {{"ROM.bin.bin", rom}}, {}, {}, {"ROM.bin", "8000"},
         start("8000") + ending("803F"), 0, {{"ROM.bin.bin", rom}, {"ROM.bin.hex", romhex}}},
        {"base name with a directory part", {{"build/rom.bin", rom}}, {}, {}, {"build/rom", "0x8000"},
         start("8000") + ending("803F"), 0, {{"build/rom.bin", rom}, {"build/rom.hex", romhex}}},
        {"long names", {{deep + ".bin", rom}}, {}, {}, {deep, "8000" + std::string(300, ' ')},
         start("8000") + ending("803F"), 0, {{deep + ".bin", rom}, {deep + ".hex", romhex}}},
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
    std::string bighex;
    {
        support::tempdir t;
        spit(t.path / "ROM.bin", big);
        ASSERT_EQ(support::recsmith({"ROM"}, t.path).status, 0);
        bighex = slurp(t.path / "ROM.hex");
        ASSERT_EQ(hexread::read(bighex).error, "");
    }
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
        check({c.name, {{"ROM.bin", c.image}}, {}, {}, {"ROM"}, c.out, c.room == bigsize ? 0 : 1, after, {}, lim});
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

// Reading the image fails part-way (or at once): never converted as if it
// had ended there.
TEST(run, aFailedReadFailsTheRun) {
    if (support::foreign())
        GTEST_SKIP() << "not with RECSMITH_RUNNER: the failing read is a shim for this machine's own C library";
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
        check({c.name, {{"ROM.bin", c.image}, {"ROM.hex", "old"}}, {}, {}, {"ROM"}, c.out, 1, c.after, {}, lim});
    }
}

// A destination linked to /dev/full, where every write fails.
TEST(run, aDestinationOnDevFull) {
    if (support::windows())
        GTEST_SKIP() << "not with a Windows build: it cannot remove a link to a Unix device "
                        "(the file size limits of aFullDiskFailsTheRun cover it)";
    const std::string full = support::noise(60 * 1024);  // more output than any buffer holds
    const runcase cases[] = {
        {"full disk at the end", {{"ROM.bin", rom}}, {}, {{"ROM.hex", "/dev/full"}}, {"ROM", "8000"},
         start("8000") + ending("803F") + nowrite, 1, {{"ROM.bin", rom}}},
        {"full disk during the records", {{"ROM.bin", full}}, {}, {{"ROM.hex", "/dev/full"}}, {"ROM"},
         start("0") + nowrite, 1, {{"ROM.bin", full}}},
    };
    for (const auto& c : cases) check(c);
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
        {"a symbolic link", {{"ROM.bin", small}}, {}, {{"ROM.hex", "ROM.bin"}}, {"ROM"}, refused, 1,
         {{"ROM.bin", small}, {"ROM.hex", small}}, {}, lim},
        {"a hard link", {{"ROM.bin", large}}, {}, {}, {"ROM", "8000"}, refused, 1,
         {{"ROM.bin", large}, {"ROM.hex", large}}, {}, lim, {{"ROM.hex", "ROM.bin"}}},
        {"a link through a directory", {{"ROM.bin", large}}, {"d"}, {{"ROM.hex", "d/../ROM.bin"}}, {"ROM"}, refused,
         1, {{"ROM.bin", large}, {"ROM.hex", large}}, {}, lim},
        {"a base name through a directory", {{"ROM.bin", small}}, {"d"}, {}, {"d/../ROM"},
         "recsmith: Destination file d/../ROM.hex is the source file\r\n", 1, {{"ROM.bin", small}, {"ROM.hex", small}},
         {}, lim, {{"ROM.hex", "ROM.bin"}}},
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

// A reader of the console that hangs up early (`| head -1`) must not end the
// run half-way: the console lines are not the result, the file is.
TEST(run, aClosedConsoleLeavesTheFileWhole) {
    const std::string image = support::noise(600 * 1024);  // nine wraps
    support::tempdir t;
    spit(t.path / "ref.bin", image);
    ASSERT_EQ(support::recsmith({"ref"}, t.path).status, 0);
    const std::string want = slurp(t.path / "ref.hex");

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

// Waits until the process has the file open for reading only (not as the
// test's own end of a FIFO, which a child has until it runs the program);
// false if it never does.
bool opensforreading(pid_t pid, const fs::path& file) {
    const fs::path want = fs::canonical(file);
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            // The link's own mode is the mode the file is open in.
            const bool readonly = (fs::symlink_status(fd.path(), ec).permissions() & fs::perms::owner_write) ==
                                  fs::perms::none;
            if (readonly && fs::read_symlink(fd.path(), ec) == want) return true;
        }
        usleep(10000);
    }
    return false;
}

// An interrupt in the middle of a run removes the unfinished file and ends
// the run by that very signal; before the destination is created it leaves
// an older one alone.
TEST(run, anInterruptTakesTheUnfinishedFile) {
    // Under Wine, SIGINT is Ctrl-C, and a Windows program that it ends ends
    // with status STATUS_CONTROL_C_EXIT (its low byte here). SIGTERM and
    // SIGHUP end Wine's own process, where no Windows program has a say.
    // An emulator of another Linux (qemu-user) hands every signal on.
    const bool windows = support::windows();
    std::vector<int> sigs{SIGINT};
    if (!windows) sigs.insert(sigs.end(), {SIGTERM, SIGHUP});
    for (const int sig : sigs) {
        for (const bool started : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (started ? ", during the records" : ", before the destination"));
            support::tempdir t;
            spit(t.path / "ROM.hex", "old");
            fifo src(t.path / "ROM.bin");
            auto child = support::start(support::recsmithcmd({"ROM"}), t.path);
            if (started) {
                // More than a buffer load in, less than the image: the run
                // has written records and waits for the rest.
                ASSERT_TRUE(src.feed(support::noise(400 * 1024)));
                ASSERT_TRUE(written(t.path / "ROM.hex"));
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
            EXPECT_EQ(r.err, "");
            if (started) {
                EXPECT_EQ(r.out.substr(0, start("0").size()), start("0"));
                EXPECT_FALSE(fs::exists(fs::symlink_status(t.path / "ROM.hex")));
            } else {
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(slurp(t.path / "ROM.hex"), "old");
            }
        }
    }
}

// Access rights, which root is not held to: the program runs as nobody.
TEST(run, accessRightsAreHonoured) {
    if (support::foreign()) GTEST_SKIP() << "not with RECSMITH_RUNNER: its own setup belongs to the user";
    if (const auto why = support::nobodycannot(); !why.empty()) GTEST_SKIP() << why;
    support::limits lim;
    lim.nobody = true;
    using fs::perms;
    const runcase cases[] = {
        {"the program itself runs as that user", {}, {}, {}, {}, usage, 1, {}, {}, lim},
        {"unreadable source", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {}, {}, {"ROM"},
         "recsmith: Source file ROM.bin not found\r\n", 1, {{"ROM.bin", rom}, {"ROM.hex", "old"}},
         {{"ROM.bin", perms::none}}, lim},
        {"read-only destination", {{"ROM.bin", rom}, {"ROM.hex", "old"}}, {}, {}, {"ROM"},
         "recsmith: Could not create destination file ROM.hex\r\n", 1, {{"ROM.bin", rom}, {"ROM.hex", "old"}},
         {{"ROM.hex", perms::owner_read | perms::group_read | perms::others_read}}, lim},
        {"read-only directory", {{"ro/ROM.bin", rom}}, {"ro"}, {}, {"ro/ROM"},
         "recsmith: Could not create destination file ro/ROM.hex\r\n", 1, {{"ro/ROM.bin", rom}},
         {{"ro", perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec}},
         lim},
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
    } cases[] = {{65536, "FFE0", "FFFF"}, {65568, "0000", "1F"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        support::tempdir t;
        const std::string image = support::nonzero(c.size);
        spit(t.path / "big.bin", image);
        const auto r = support::recsmith({"big"}, t.path);
        EXPECT_EQ(r.out, start("0") + wrap + ending(c.end));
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
