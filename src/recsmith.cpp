// recsmith: converts NAME.bin, a raw binary image, into NAME.hex, Intel HEX
// records of 32 data bytes with 16-bit load addresses.
//
// This is the only place that writes to the console or decides the exit
// status; everything it calls reports through results.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
};
static_assert(sizeof texts / sizeof texts[0] == nowrite + 1, "one text per message");

// The streams' memory, where no stack limit reaches it.
inbuf inmem;
outbuf outmem;

void say(msg m) { putline(console::out, texts[m]); }

// A name goes in as it stands, whatever bytes it holds: base, then ext. The
// line goes to standard error, or nowhere, where standard output is a file
// of the run.
void say(msg m, const char* base, const char* ext, console to = console::out) {
    const char* text = texts[m];
    const char* at = std::strstr(text, "%s");
    char head[64];
    const auto n = std::size_t(at - text);
    std::memcpy(head, text, n);
    head[n] = '\0';
    putline(to, head, base, ext, at + 2);
}

void say(msg m, unsigned value) {
    char line[64];
    (void)std::snprintf(line, sizeof line, texts[m], value);
    putline(console::out, line);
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

// Converts argv[1].bin into argv[1].hex; the exit status.
int run(int argc, char** argv) {
    std::uint16_t addr = 0;
    if (argc <= 1) {
        say(nofile);
        say(usage1);
        say(usage2);
        say(usage3);
        return 1;
    }

    // The source is opened (and read into) before the destination is even
    // looked at: a missing source must leave an existing NAME.hex alone.
    const char* base = argv[1];
    const names name(base);
    std::FILE* in = nullptr;
    switch (name.ok() ? openin(name.from(), in) : input::failed) {
        case input::failed:
            say(nosource, base, ".bin");
            return 1;
        case input::isstdout:
            say(srcstdout, base, ".bin", aside(name.from(), name.to()));
            return 1;
        case input::isdevice:
            say(device, base, ".bin");
            return 1;
        case input::ok:
            break;
    }
    source fp1(in, inmem);
    if (fp1.bad()) {
        say(nosource, base, ".bin");
        return 1;
    }
    // The destination may be the source itself under another name (a link),
    // or the console's own file: that is found out before either file loses
    // a byte. From here on an interrupt takes the unfinished file with it.
    std::FILE* out = nullptr;
    switch (openout(name.to(), fp1.file(), out)) {
        case opened::failed:
            say(nodest, base, ".hex");
            return 1;
        case opened::issource:
            say(issource, base, ".hex");
            return 1;
        case opened::isstdout:
            say(isstdout, base, ".hex", aside(name.from(), name.to()));
            return 1;
        case opened::ok:
            break;
    }
    sink fp2(out, outmem);

    // A rejected address leaves the destination created and empty.
    if (argc > 2) {
        const auto start = getaddr(argv[2]);
        if (!start) {
            (void)keep();
            say(badaddr);
            return 1;
        }
        addr = *start;
    }
    say(starting, unsigned(addr));

    // The conversion goes on past every wrap of the counter, which it stops
    // at so that the warning stands right after the block that wrapped.
    stop end;
    while ((end = convert(fp1, fp2, addr)) == stop::wrapped) say(wrapping);

    // A half-written file must not pass for a good one (to make, say): it
    // is emptied, and removed where that loses no other name of it.
    const auto fail = [&](msg m, const char* ext) {
        (void)fp2.close();
        discard();
        say(m, base, ext);
        return 1;
    };
    if (fp1.bad()) return fail(noread, ".bin");
    if (end == stop::ended) {
        say(ending, unsigned(addr - 1u) & addrmask);
        putend(fp2);
    }
    // A file that lost its name meanwhile (make, rm or another program
    // removed or replaced it) is no result either.
    if (!fp2.close() || !keep()) return fail(nowrite, ".hex");
    return 0;
}

}  // namespace

}  // namespace recsmith

int main(int argc, char** argv) {
    recsmith::startup();
    char** args = recsmith::arguments(argc, argv);
    return recsmith::run(argc, args);
}
