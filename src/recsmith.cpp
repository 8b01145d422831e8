// recsmith: converts NAME.bin, a raw binary image, into NAME.hex, Intel HEX
// records of 32 data bytes with 16-bit load addresses.
//
// This is the only place that writes to the console or decides the exit
// status; everything it calls reports through results.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

void say(msg m) { putline(texts[m]); }

// A name goes in as it stands, whatever bytes it holds.
void say(msg m, const std::string& name) {
    std::string line = texts[m];
    line.replace(line.find("%s"), 2, name);
    putline(line);
}

void say(msg m, unsigned value) {
    char line[64];
    (void)std::snprintf(line, sizeof line, texts[m], value);
    putline(line);
}

// Converts args[1].bin into args[1].hex; the exit status.
int run(const std::vector<std::string>& args) {
    std::uint16_t addr = 0;
    if (args.size() <= 1) {
        say(nofile);
        say(usage1);
        say(usage2);
        say(usage3);
        return 1;
    }

    // The source is opened (and read into) before the destination name is
    // even formed: a missing source must leave an existing NAME.hex alone.
    const std::string& base = args[1];
    const std::string from = base + ".bin";
    source fp1(openin(from), inmem);
    if (fp1.bad()) {
        say(nosource, from);
        return 1;
    }
    // The destination may be the source itself under another name (a link),
    // or the console's own file: that is found out before either file loses
    // a byte. From here on an interrupt takes the unfinished file with it.
    const std::string to = base + ".hex";
    std::FILE* out = nullptr;
    switch (openout(to, fp1.file(), out)) {
        case opened::failed:
            say(nodest, to);
            return 1;
        case opened::issource:
            say(issource, to);
            return 1;
        case opened::isstdout:
            say(isstdout, to);
            return 1;
        case opened::ok:
            break;
    }
    sink fp2(out, outmem);

    // A rejected address leaves the destination created and empty.
    if (args.size() > 2) {
        const auto start = getaddr(args[2]);
        if (!start) {
            keep();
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
    const auto fail = [&](msg m, const std::string& name) {
        (void)fp2.close();
        discard();
        say(m, name);
        return 1;
    };
    if (fp1.bad()) return fail(noread, from);
    if (end == stop::ended) {
        say(ending, unsigned(addr - 1u) & addrmask);
        putend(fp2);
    }
    if (!fp2.close()) return fail(nowrite, to);
    keep();
    return 0;
}

}  // namespace

}  // namespace recsmith

int main(int argc, char** argv) {
    recsmith::startup();
    return recsmith::run(recsmith::arguments(argc, argv));
}
