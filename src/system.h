// The calls that the rules for the run's two files (files.cpp) make of the
// operating system, each side supplying its own: platform_posix.cpp and
// platform_windows.cpp. The rules decide what is refused, waited for and
// removed, and in what order; these only do what they are asked, and keep
// nothing from one call to the next. A name here is the bytes the program
// was given (platform.h); a call that says async-signal-safe may run from an
// interrupt.
#ifndef RECSMITH_SYSTEM_H
#define RECSMITH_SYSTEM_H

#include <cstdint>
#include <cstdio>

namespace recsmith::sys {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using handle = std::intptr_t;
constexpr handle none = -1;

// Which file a handle or name reaches, whether it has anything to lose, and
// what tells its content from another's without reading it.
struct fileid {
    bool known = false;
    bool regular = false;   // a file on a disk, not a FIFO, device or socket
    bool going = false;     // removed once its last handle is closed (Windows' delete pending)
    std::uint64_t volume = 0;
    unsigned char id[16] = {};
    std::uint64_t size = 0;       // in bytes, where regular
    std::int64_t modified = 0;    // when its content last changed, in the system's own ticks
    std::int64_t changed = 0;     // when its content or its attributes last changed
};

// True if both are known to be the very same file.
bool same(const fileid& a, const fileid& b) noexcept;

// What opening a name for writing came to.
enum class got {
    ok,
    missing,  // there is no file of that name (a dangling link has none either)
    exists,   // creating it exclusively: there is something of that name
    inuse,    // another program has it open and shares no writing (Windows)
    failed,   // anything else
};

// How a name is opened for writing, never truncating it: as the file there,
// as one that this call makes and nobody else, or either.
enum class mode { existing, fresh, any };

// Opens name for writing into h; an existing file waits, as any writer does,
// for a FIFO's reader or for a lease to be given up, with the interrupts let
// through meanwhile.
got openw(const char* name, mode m, handle& h) noexcept;

// True if the system takes name for a device whatever its extension
// (Windows: CON, NUL, COM1, ...), which opening could wait on for ever.
bool device(const char* name) noexcept;

// Opens name for reading, as bytes; null if it cannot, or if it is a
// directory. Not a byte is read.
std::FILE* openread(const char* name) noexcept;

// Where name is a symbolic link to nothing, the path it points to, which
// lasts as long as the process; null otherwise, and where that cannot be
// told.
const char* follow(const char* name) noexcept;

// Which file h, f or name (followed through links) is; false if that
// cannot be told.
bool identify(handle h, fileid& id) noexcept;
bool identify(std::FILE* f, fileid& id) noexcept;
bool identify(const char* name, fileid& id) noexcept;

// The file that standard output (which 1) or standard error (which 2)
// writes to, where it is a regular file or a FIFO: where its lines would
// land among a file's bytes.
bool stdfile(int which, fileid& id) noexcept;

// What taking the lock that runs hold on a file while they write it came to.
enum class lockres {
    taken,
    busy,         // another run holds it (only when not told to wait)
    unsupported,  // the file system has no such locks
    failed,
};

// Takes that lock on h; where wait, waits for another run to let go of it,
// with the interrupts let through.
lockres lock(handle h, bool wait) noexcept;

// True if name reaches the file open as h by itself: not through a symbolic
// link, a junction or any other path that leads elsewhere.
bool direct(const char* name, handle h) noexcept;

// How many names (hard links) the file open as h has now; 0 if that cannot
// be told. Async-signal-safe.
unsigned links(handle h) noexcept;

// Removes the name name of the file open as h (id), where that is still
// the file's own name (not a link to it, not a name it has been renamed
// from): POSIX asks name itself; Windows removes through h, where h still
// goes by the last part of name. Async-signal-safe.
void unname(const char* name, const fileid& id, handle h) noexcept;

// Truncates the file open as h to nothing; false if it cannot.
// Async-signal-safe.
bool truncate(handle h) noexcept;

// Another handle on the same open file as h; none if there can be none.
handle twin(handle h) noexcept;

// Closes h.
void shut(handle h) noexcept;

// A stream that owns h from then on and, where h is a file on a disk,
// appends each write at the file's end, wherever that is by then; null,
// and h closed, if there can be none.
std::FILE* stream(handle h) noexcept;

// Holds off the interrupts for its lifetime: what it spans happens whole
// or, for an interrupt that came before it, not at all. The waits in openw
// and lock let them through. Spans do not nest.
class holdoff {
public:
    holdoff() noexcept;
    ~holdoff();
    holdoff(const holdoff&) = delete;
    holdoff& operator=(const holdoff&) = delete;
};

}  // namespace recsmith::sys

namespace recsmith {

// What the platform's interrupt handler calls first: empties the
// unfinished destination and removes it where it may.
// Async-signal-safe.
void interrupted() noexcept;

}  // namespace recsmith

#endif
