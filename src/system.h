// The few things the destination's rules (destination.cpp) need of the
// operating system, each side supplying its own: platform_posix.cpp and
// platform_windows.cpp. The rules say when and in what order; these only do.
// A name here is the bytes the program was given (platform.h); a call that
// says async-signal-safe may run from an interrupt.
#ifndef RECSMITH_SYSTEM_H
#define RECSMITH_SYSTEM_H

#include <cstdint>
#include <cstdio>

namespace recsmith::sys {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using handle = std::intptr_t;
constexpr handle none = -1;

// Which file a handle or name reaches, and whether it has anything to lose.
struct fileid {
    bool known = false;
    bool regular = false;   // a file on a disk, not a FIFO, device or socket
    bool going = false;     // removed once its last handle is closed (Windows' delete pending)
    std::uint64_t volume = 0;
    unsigned char id[16] = {};
};

// True if both are known to be the very same file.
bool same(const fileid& a, const fileid& b) noexcept;

// What opening a name for writing came to.
enum class got {
    ok,
    missing,  // there is no file of that name (a dangling link has none either)
    exists,   // creating it exclusively: there is something of that name
    held,     // another program holds it open without sharing the writing
    failed,   // anything else
};

// How a name is opened for writing, never truncating it: as the file there,
// as one that this call makes and nobody else, or either.
enum class mode { existing, fresh, any };

// Opens name for writing; an existing file waits, as any writer does, for
// a FIFO's reader or for a lease to be given up, with the interrupts let
// through meanwhile.
got open(const char* name, mode m, handle& h) noexcept;

// True if the system takes name for a device whatever its extension
// (Windows: CON, NUL, COM1, ...), which opening could wait on for ever.
bool device(const char* name) noexcept;

// Opens name for reading, as bytes; null if it cannot.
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
bool console(int which, fileid& id) noexcept;

// Takes the lock that runs hold on a file while they write it, waiting for
// another run to let go of it, with the interrupts let through. True once
// held, or where the file system has no locks.
bool lock(handle h) noexcept;

// True if name is the one and only own name of the file open as h, as far
// as can be told now, and the file may go through h: not a link, not one of
// several names (on POSIX that is told again at the removal itself).
bool removable(handle h, const char* name) noexcept;

// Removes name where it still reaches the file open as h (id), as its one
// and only own name; own is what removable() said. Async-signal-safe.
void unname(const char* name, const fileid& id, handle h, bool own) noexcept;

// Truncates the file open as h to nothing; false if it cannot.
// Async-signal-safe.
bool truncate(handle h) noexcept;

// Another handle on the same open file as h; none if there can be none.
handle dup(handle h) noexcept;

// Closes h.
void close(handle h) noexcept;

// A stream that writes to h and owns it from then on; null, and h closed,
// if there can be none.
std::FILE* stream(handle h) noexcept;

// Holds off the interrupts for its lifetime: what it spans happens whole
// or, for an interrupt that came before it, not at all. Waits in open and
// lock let them through.
class held {
public:
    held() noexcept;
    ~held();
    held(const held&) = delete;
    held& operator=(const held&) = delete;
};

}  // namespace recsmith::sys

namespace recsmith {

// What the platform's interrupt handler calls first: empties the
// unfinished destination and removes it where it may.
// Async-signal-safe.
void interrupted() noexcept;

}  // namespace recsmith

#endif
