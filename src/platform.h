// What the program needs of the operating system beyond standard C++: its
// arguments and console as the user typed and reads them, and the run's two
// files, opened so that one can be told from the other and kept so that no
// failure or interrupt leaves a half-written destination, nor one made of
// anything but one image as it stood. The rules for the two files are
// files.cpp's, on every platform; what they need of the system is
// system.h, which each side has in its own unit with the rest of this,
// platform_posix.cpp and platform_windows.cpp. Nothing else calls either
// system.
#ifndef RECSMITH_PLATFORM_H
#define RECSMITH_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace recsmith {

// Readies the process, first thing: standard input, output and error that
// are closed are opened on the null device, so that no file of the run can
// take their place; standard output takes bytes as they stand ("\r\n" stays
// 0D 0A on Windows too); a closed pipe or a file-size limit makes a write
// fail instead of ending the process; and an interrupt ends the process as
// it would have, but takes an unfinished destination with it (see
// openfiles).
void startup() noexcept;

// The arguments as the user gave them, argc of them (which it sets), each
// as bytes that openfiles takes back as the very same name (on Windows, the
// UTF-16 command line in UTF-8, with any unpaired surrogate kept as its own
// three bytes). They last as long as the process.
char** arguments(int& argc, char** argv) noexcept;

// A console stream to write a line to, or none.
enum class console { out, err, none };

// True if c (standard output or error) writes to the file named from or
// the one named to, followed through links: its lines would land among that
// file's bytes.
bool into(console c, const char* from, const char* to) noexcept;

// Writes the n parts one after another to a console window, where c is
// one (on Windows, in UTF-16, so that a name shows as typed); false, and
// nothing written, where c is a file, a pipe or no window at all.
bool window(console c, const char* const* parts, std::size_t n) noexcept;

// What opening the run's two files came to.
enum class opened {
    ok,
    nosource,   // the source cannot be opened
    srcstdout,  // standard output writes to the source
    device,     // the source is a name that Windows takes for a device (CON, NUL, COM1, ...)
    busy,       // another run is writing the destination (only when not told to wait)
    failed,     // the destination cannot be opened or emptied
    issource,   // the destination is the open source under another name
    isstdout,   // standard output writes to the destination (one regular file or FIFO)
};

// Opens the source from for reading into in, then the destination to for
// writing into out, created if need be. Where the source cannot be opened,
// the destination is not looked at. Opening the destination waits, as any
// writer does, for a FIFO's reader and for a lease on the file to be given
// up, and, where wait, for another run that is writing it to end (without
// wait that is busy); an interrupt meanwhile ends the run with both files as
// they were. Once it holds the destination, any name that now reaches
// another file than the one opened (a rebuilt image, a removed NAME.hex) is
// opened anew. Unless the result is ok, in and out are null, not a byte of
// the source has been read and the destination is exactly as it was (one
// that this call created is gone again). With ok, not a byte of the source
// has been read yet, and the destination is held for this run: locked
// against other runs where the file system has locks, as it was until
// begin(), and from then on emptied by an interrupt (SIGINT, SIGTERM,
// SIGHUP and the other signals that end a process, a fault signal that
// another process sent among them; on Windows Ctrl-C, Ctrl-Break or closing
// the console), which ends the process, until keep() or discard(). One pair
// per process; to must last until keep() or discard().
opened openfiles(const char* from, const char* to, bool wait, std::FILE*& in, std::FILE*& out) noexcept;

// The run begins to write the destination: it is emptied; false, and it is
// still as it was, if it cannot be.
bool begin() noexcept;

// True if the source, in, is the image it was when openfiles took hold of
// the destination, read whole: where it is a file on a disk, its size and
// the times of its last change are as they were then, and read is that
// size, unless the system gives it as 0 (/proc). A pipe, a FIFO or a device
// is read as it comes.
bool steady(std::FILE* in, std::uint64_t read) noexcept;

// The run is over and the destination stays as it is: interrupts no longer
// touch it. False where it is no longer this run's own whole result: its
// name no longer reaches it (removed or replaced meanwhile), or it is not
// the written bytes long that this run wrote (another program wrote into
// it too); the run has then failed. out may be closed already.
bool keep(std::uint64_t written) noexcept;

// The run has failed: empties the destination through the run's own handle,
// whatever name it was opened by, and removes the name where it is that
// file's one and only own name; before begin(), it removes only a file that
// openfiles made. A FIFO, device or link is never removed.
// Call it after out is closed, so that no buffered byte reaches the file
// afterwards.
void discard() noexcept;

}  // namespace recsmith

#endif
