// What the program needs of the operating system beyond standard C++: the
// two files opened so that one can be told from the other, a console that
// takes bytes as they stand, and interrupts that clean up after themselves.
// This is the only unit with POSIX or Windows calls in it.
#ifndef RECSMITH_PLATFORM_H
#define RECSMITH_PLATFORM_H

#include <cstdio>

namespace recsmith {

// Readies the process, first thing: standard output takes bytes as they
// stand, so "\r\n" stays 0D 0A on Windows too; a reader of it that hangs up
// (a closed pipe) makes a line fail instead of ending the process; and an
// interrupt ends the process as it would have, but takes a guarded file
// (see interruptguard) with it.
void startup() noexcept;

// Opens name for reading as it stands; null if it cannot be opened.
std::FILE* openin(const char* name) noexcept;

// What opening the destination came to.
enum class opened { ok, failed, issource };

// Opens name for writing into out, created if need be, and empties it;
// unless it turns out to be the open file src itself, which is then left
// exactly as it was. out is set only when the result is ok.
opened openout(const char* name, std::FILE* src, std::FILE*& out) noexcept;

// While a guard lives, an interrupt (SIGINT, SIGTERM or SIGHUP; on Windows
// Ctrl-C, Ctrl-Break or closing the console) removes the file f, named
// name, before it ends the process. name must outlive the guard. Only one
// guard lives at a time.
class interruptguard {
public:
    interruptguard(const char* name, std::FILE* f) noexcept;
    ~interruptguard();
    interruptguard(const interruptguard&) = delete;
    interruptguard& operator=(const interruptguard&) = delete;
};

}  // namespace recsmith

#endif
