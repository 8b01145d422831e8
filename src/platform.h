// What the program needs of the operating system beyond standard C++: its
// arguments and console as the user typed and reads them, the two files
// opened so that one can be told from the other, and a destination that no
// failure or interrupt leaves half-written. The rules for the two files are
// destination.cpp's, on every platform; what they need of the system,
// system.h, and the rest here, each side has in its own unit,
// platform_posix.cpp and platform_windows.cpp. Nothing else calls either
// system.
#ifndef RECSMITH_PLATFORM_H
#define RECSMITH_PLATFORM_H

#include <cstdio>

namespace recsmith {

// Readies the process, first thing: standard input, output and error that
// are closed are opened on the null device, so that no file of the run can
// take their place; standard output takes bytes as they stand ("\r\n" stays
// 0D 0A on Windows too); a closed pipe or a file-size limit makes a write
// fail instead of ending the process; and an interrupt ends the process as
// it would have, but takes an unfinished destination with it (see openout).
void startup() noexcept;

// The arguments as the user gave them, argc of them (which it sets), each
// as bytes that openin and openout take back as the very same name (on
// Windows, the UTF-16 command line in UTF-8, with any unpaired surrogate
// kept as its own three bytes). They last as long as the process.
char** arguments(int& argc, char** argv) noexcept;

// Where a console line goes: standard output; standard error where standard
// output is one of the run's own files; or nowhere, where standard error is
// one of them too (`recsmith rom >> rom.bin 2>&1`).
enum class console { out, err, none };

// Where a refusal about standard output may be said: standard error, unless
// it writes to the source or the destination (named source, destination).
console aside(const char* source, const char* destination) noexcept;

// Writes one console line, the parts a, b, c and d one after another, then
// CR LF, and pushes it out before the run goes on. A line that names a file
// shows it readably on a Windows console too. The console's own failures
// are not the run's: they are not reported.
void putline(console to, const char* a, const char* b = "", const char* c = "", const char* d = "") noexcept;

// What opening the source came to.
enum class input {
    ok,
    failed,    // cannot be opened
    isstdout,  // standard output writes to it (one regular file or FIFO)
    isdevice,  // a name that Windows takes for a device (CON, NUL, COM1, ...)
};

// Opens name for reading as it stands into in; unless the result is ok, in
// is null and not a byte has been read.
input openin(const char* name, std::FILE*& in) noexcept;

// What opening the destination came to.
enum class opened {
    ok,
    failed,    // cannot be opened or emptied
    issource,  // it is the open source under another name
    isstdout,  // standard output writes to it (one regular file or FIFO)
};

// Opens name for writing into out, created if need be; it waits, as any
// writer does, for a FIFO's reader, for a lease on the file to be given up,
// and for another run that is writing the same file to end, and an
// interrupt meanwhile ends the run with the file as it was. Unless the
// result is ok, the file is exactly as it was, and one that this call
// created is gone again; with ok, it is empty, and from the open on, an
// interrupt (SIGINT, SIGTERM, SIGHUP and the other signals that end a
// process, a fault signal that another process sent among them; on Windows
// Ctrl-C, Ctrl-Break or closing the console) empties it and ends the
// process, until keep() or discard(). A regular file is locked against
// other runs while it is written, where the file system has locks, and is
// the one that name still names once locked. One destination per process;
// name must last until keep() or discard().
opened openout(const char* name, std::FILE* src, std::FILE*& out) noexcept;

// The run is over and the destination stays as it is: interrupts no longer
// touch it. False where its name no longer reaches it (removed or
// replaced meanwhile): the run has then failed. out may be closed already.
bool keep() noexcept;

// The run has failed: empties the destination through the run's own handle,
// whatever name it was opened by, and removes the name where it is that
// file's one and only name. A FIFO, device or link is never removed. Call it
// after out is closed, so that no buffered byte reaches the file afterwards.
void discard() noexcept;

}  // namespace recsmith

#endif
