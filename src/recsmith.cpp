// recsmith: converts NAME.bin, a raw binary image, into NAME.hex, Intel HEX
// records of 32 data bytes with 16-bit load addresses.
//
// This is the only place that writes to the console or decides the exit
// status; everything it calls reports through results.

#include <cstdint>
#include <cstdio>
#include <string>

#include "convert.h"
#include "getaddr.h"
#include "platform.h"
#include "stream.h"
#include "values.h"

namespace recsmith {

namespace {

// Every console text; say() ends each line with CR LF.
enum msg {
    nofile,
    usage1,
    usage2,
    usage3,
    nosource,
    nodest,
    issource,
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
    "recsmith: Could not create destination file %s",
    "recsmith: Destination file %s is the source file",
    "recsmith: bad hex address on input",
    "recsmith: starting address is %X",
    "recsmith: addr exceeds 0xFFFF, will wrap past 0x0000",
    "recsmith: ending address is %X",
    "recsmith: Could not read source file %s",
    "recsmith: Could not write destination file %s",
};
static_assert(sizeof texts / sizeof texts[0] == nowrite + 1, "one text per message");

// Writes one console line and pushes it out before the run goes on. The
// console's own failures are not the conversion's: the destination and the
// exit status tell the result, so they are not checked.
void endline() {
    (void)std::fputs("\r\n", stdout);
    (void)std::fflush(stdout);
}

void say(msg m) {
    (void)std::fputs(texts[m], stdout);
    endline();
}

void say(msg m, const std::string& name) {
    (void)std::printf(texts[m], name.c_str());
    endline();
}

void say(msg m, unsigned value) {
    (void)std::printf(texts[m], value);
    endline();
}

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

    // The source is opened (and read into) before the destination name is
    // even formed: a missing source must leave an existing NAME.hex alone.
    const std::string base = argv[1];
    const std::string from = base + ".bin";
    source fp1(openin(from.c_str()));
    if (fp1.bad()) {
        say(nosource, from);
        return 1;
    }
    // The destination may be the source itself under another name (a link):
    // that is found out before either file loses a byte.
    const std::string to = base + ".hex";
    std::FILE* out = nullptr;
    switch (openout(to.c_str(), fp1.file(), out)) {
        case opened::failed:
            say(nodest, to);
            return 1;
        case opened::issource:
            say(issource, to);
            return 1;
        case opened::ok:
            break;
    }
    sink fp2(out);
    // Until the run is over, an interrupt takes the unfinished file with it.
    const interruptguard guard(to.c_str(), out);

    // A rejected address leaves the destination created and empty.
    if (argc > 2) {
        const auto start = getaddr(argv[2]);
        if (!start) {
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

    // A half-written file must not pass for a good one (to make, say).
    // If even the removal fails, the status still tells.
    const auto fail = [&](msg m, const std::string& name) {
        (void)fp2.close();
        (void)std::remove(to.c_str());
        say(m, name);
        return 1;
    };
    if (fp1.bad()) return fail(noread, from);
    if (end == stop::ended) {
        say(ending, unsigned(addr - 1u) & addrmask);
        putend(fp2);
    }
    if (!fp2.close()) return fail(nowrite, to);
    return 0;
}

}  // namespace

}  // namespace recsmith

int main(int argc, char** argv) {
    recsmith::startup();
    return recsmith::run(argc, argv);
}
