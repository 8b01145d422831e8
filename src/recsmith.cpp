// recsmith: converts NAME.bin, a raw binary image, into NAME.hex, Intel HEX
// records of 32 data bytes with 16-bit load addresses.
//
// This is the only place that writes to the console, and it decides the
// exit status of every run that ends by returning; everything it calls
// reports through results. (An interrupt ends the process by its own
// signal instead, or on Windows with STATUS_CONTROL_C_EXIT: platform.h.)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "convert.h"
#include "getaddr.h"
#include "platform.h"
#include "stream.h"
#include "values.h"

namespace recsmith {

namespace {

// Every console text; say() writes each as one line.
enum msg {
    nofile,
    usage1,
    usage2,
    usage3,
    nosource,
    srcstdout,
    device,
    nodest,
    issource,
    isstdout,
    badaddr,
    starting,
    wrapping,
    ending,
    noread,
    nowrite,
    waiting,
};

constexpr const char* texts[] = {
    "recsmith: No file specified",
    "recsmith <filename>.bin [starting address]",
    "filename of binary file, optional hexadecimal starting address (default 0)",
    "output is filename.hex of Intel hex records.",
    "recsmith: Source file %s not found",
    "recsmith: Source file %s is standard output",
    "recsmith: Source file %s names a device",
    "recsmith: Could not create destination file %s",
    "recsmith: Destination file %s is the source file",
    "recsmith: Destination file %s is standard output",
    "recsmith: bad hex address on input",
    "recsmith: starting address is %X",
    "recsmith: addr exceeds 0xFFFF, will wrap past 0x0000",
    "recsmith: ending address is %X",
    "recsmith: Could not read source file %s",
    "recsmith: Could not write destination file %s",
    "recsmith: waiting for %s, which another run is writing",
};
static_assert(sizeof texts / sizeof texts[0] == waiting + 1, "one text per message");

// The streams' memory, where no stack limit reaches it.
inbuf inmem;
outbuf outmem;

// Writes the parts of one console line, then its CR LF, to c, and pushes
// it out before the run goes on. The console's own failures are not the
// run's: they are not reported.
void line(console c, std::initializer_list<const char*> parts) {
    if (c == console::none) return;
    const char* all[6] = {};
    std::size_t n = 0;
    for (const char* part : parts) all[n++] = part;
    all[n++] = "\r\n";
    if (window(c, all, n)) return;
    std::FILE* f = c == console::err ? stderr : stdout;
    for (std::size_t i = 0; i < n; ++i) (void)std::fputs(all[i], f);
    (void)std::fflush(f);
}

void say(console c, msg m) { line(c, {texts[m]}); }

// A name goes in as it stands, whatever bytes it holds: base, then ext.
void say(console c, msg m, const char* base, const char* ext) {
    const char* text = texts[m];
    const char* at = std::strstr(text, "%s");
    char head[64];
    const auto n = std::size_t(at - text);
    std::memcpy(head, text, n);
    head[n] = '\0';
    line(c, {head, base, ext, at + 2});
}

void say(console c, msg m, unsigned value) {
    char text[64];
    (void)std::snprintf(text, sizeof text, texts[m], value);
    line(c, {text});
}

// NAME.bin and NAME.hex, in one allocation that lasts the run: the
// destination's name must outlive every interrupt that may come.
class names {
public:
    explicit names(const char* base) noexcept
        : len(std::strlen(base)), mem(static_cast<char*>(std::malloc(2 * (len + sizeof ".bin")))) {
        if (mem == nullptr) return;
        std::memcpy(mem, base, len);
        std::memcpy(mem + len, ".bin", sizeof ".bin");
        std::memcpy(to(), base, len);
        std::memcpy(to() + len, ".hex", sizeof ".hex");
    }
    ~names() { std::free(mem); }
    names(const names&) = delete;
    names& operator=(const names&) = delete;
    [[nodiscard]] bool ok() const noexcept { return mem != nullptr; }
    [[nodiscard]] const char* from() const noexcept { return mem; }
    [[nodiscard]] char* to() const noexcept { return mem + len + sizeof ".bin"; }

private:
    std::size_t len;
    char* mem;
};

// Where a run's console lines go, and where a note that is no part of them
// does: standard output and standard error, but never into the run's own
// files (`recsmith rom >> rom.hex`), where neither of them may be said.
struct consoles {
    console lines;
    console notes;
};
consoles consolesfor(const names& name) {
    const console notes = into(console::err, name.from(), name.to()) ? console::none : console::err;
    return {into(console::out, name.from(), name.to()) ? notes : console::out, notes};
}

// Converts argv[1].bin into argv[1].hex; the exit status.
int run(int argc, char** argv) {
    std::uint16_t addr = 0;
    if (argc <= 1) {
        for (const msg m : {nofile, usage1, usage2, usage3}) say(console::out, m);
        return 1;
    }

    const char* base = argv[1];
    const names name(base);
    if (!name.ok()) {
        say(console::out, nosource, base, ".bin");
        return 1;
    }
    const consoles to = consolesfor(name);
    // The source is opened before the destination is even looked at: a
    // missing source must leave an existing NAME.hex alone. The destination
    // may be the source itself under another name (a link), or the
    // console's own file: that is found out before either file loses a
    // byte. A run that finds another writing NAME.hex says so, then waits
    // its turn, and converts the image as it is then. From the open on an
    // interrupt takes the unfinished file with it.
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
    opened how = openfiles(name.from(), name.to(), false, in, out);
    if (how == opened::busy) {
        say(to.notes, waiting, base, ".hex");
        how = openfiles(name.from(), name.to(), true, in, out);
    }
    switch (how) {
        case opened::nosource:
            say(to.lines, nosource, base, ".bin");
            return 1;
        case opened::srcstdout:
            say(to.lines, srcstdout, base, ".bin");
            return 1;
        case opened::device:
            say(to.lines, device, base, ".bin");
            return 1;
        case opened::busy:
        case opened::failed:
            say(to.lines, nodest, base, ".hex");
            return 1;
        case opened::issource:
            say(to.lines, issource, base, ".hex");
            return 1;
        case opened::isstdout:
            say(to.lines, isstdout, base, ".hex");
            return 1;
        case opened::ok:
            break;
    }
    // Only now, with the destination held, is the image read: the first of
    // it before the destination loses a byte, so that an image that opens
    // but cannot be read leaves an older NAME.hex alone.
    source fp1(in, inmem);
    sink fp2(out, outmem);
    // A run that fails from here on takes back what it did to NAME.hex: a
    // half-written file must not pass for a good one (to make, say). It is
    // emptied, and removed where that loses no other name of it.
    const auto fail = [&](msg m, const char* ext) {
        (void)fp2.close();
        discard();
        say(to.lines, m, base, ext);
        return 1;
    };
    if (fp1.bad()) return fail(nosource, ".bin");
    if (!begin()) return fail(nodest, ".hex");

    // A rejected address leaves the destination created and empty.
    if (argc > 2) {
        const auto start = getaddr(argv[2]);
        if (!start) {
            (void)keep(0);
            say(to.lines, badaddr);
            return 1;
        }
        addr = *start;
    }
    say(to.lines, starting, unsigned(addr));

    // The conversion goes on past every wrap of the counter, which it stops
    // at so that the warning stands right after the block that wrapped.
    stop end;
    while ((end = convert(fp1, fp2, addr)) == stop::wrapped) say(to.lines, wrapping);

    // Nor may a file made of an image that changed while it was read.
    if (fp1.bad() || (end == stop::ended && !steady(fp1.file(), fp1.count()))) return fail(noread, ".bin");
    if (end == stop::ended) {
        say(to.lines, ending, unsigned(addr - 1u) & addrmask);
        putend(fp2);
    }
    // A file that lost its name meanwhile (make, rm or another program
    // removed or replaced it), or that another program wrote into too, is
    // no result either.
    if (!fp2.close() || !keep(fp2.count())) return fail(nowrite, ".hex");
    return 0;
}

}  // namespace

}  // namespace recsmith

int main(int argc, char** argv) {
    recsmith::startup();
    char** args = recsmith::arguments(argc, argv);
    return recsmith::run(argc, args);
}
