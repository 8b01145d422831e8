// Files, scratch directories and child processes for the tests.
#ifndef RECSMITH_TESTS_SUPPORT_H
#define RECSMITH_TESTS_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace support {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of scope.
struct tempdir {
    tempdir();
    ~tempdir();
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;
    fs::path path;
};

std::string slurp(const fs::path& p);
void spit(const fs::path& p, const std::string& bytes);

// The n bytes from, from + 1, ... (mod 256).
std::string seq(int from, int n);

// n bytes of repeatable noise.
std::string noise(std::size_t n, std::uint32_t seed = 1);

// n bytes, each block of 32 with data in it (no byte of the image is 0).
std::string nonzero(std::size_t n);

struct result {
    int status;      // exit status, or -1 if the program did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out, err;
};

// How a child process is run: confined, redirected, or with reads or closes
// made to fail.
struct limits {
    long long fsize = -1;  // largest file it may write, in bytes (-1: no limit)
    bool nobody = false;   // runs as the unprivileged user 65534 (needs root)
    long long readfails = -1;  // reading fails after this many bytes (-1: never)
    bool pipe = false;     // standard output is a pipe, which hangup() can close
    bool closed = false;   // standard input and output are closed, as by `<&- >&-`
    std::string to;        // standard output goes to this file in cwd, as by `> to`
    bool append = false;   // with to: appended to, as by `>> to`
    bool traced = false;   // held by the test (ptrace), to be signalled at an exact moment
    long long stack = -1;  // its stack limit in KiB, as by `ulimit -s` (-1: as the test's)
    int files = -1;        // how many descriptors it may have open, as by `ulimit -n` (-1: as the test's)
    bool errtoout = false;  // standard error goes where standard output goes, as by `2>&1`
    bool closefails = false;  // closing a file that it wrote fails, as on a network file system
    bool trapreads = false;   // a seccomp filter answers each read of 64 KiB or more with SIGSYS, as a sandbox may
    bool refusetruncate = false;  // a seccomp filter answers each ftruncate with EPERM, as a sandbox may
    bool nohup = false;       // it starts with SIGHUP ignored, as under nohup
    bool nodev = false;       // in a mount of its own whose /dev is empty, as in a bare root (needs root)
    // Where a limit cannot be set up here (no seccomp, no mount namespace),
    // the child exits 126 before the program runs.
};

// A child process started and not yet waited for.
struct running {
    pid_t pid;
    int out = -1, err = -1;        // the read ends of its output pipes, if piped
    std::shared_ptr<tempdir> io;   // its output files, if not
    bool traced = false;
    bool held = false;             // traced, and stopped until the test lets it go on
    int pending = 0;               // the signal it is to be resumed with, if held
};

// Starts the command with standard input empty and the two outputs caught
// byte for byte; cwd is its working directory.
running start(const std::vector<std::string>& argv, const fs::path& cwd, limits lim = {});

// Reads its standard output (a pipe) up to the end of the first line and
// then closes it, as `| head -1` does; what it read.
std::string hangup(running& child);

// A traced child starts held, before the program runs. These let it go on:
// free until the test holds it again (proceed), until it has returned from
// its first call of the system call nr, SYS_ftruncate say (stopafter: a
// signal sent then arrives as that call returns), or until the signal sig
// is about to be delivered to it (stopat: signals sent then arrive while it
// takes that one). Each but proceed is false if the child ended first.
void proceed(running& child);
bool stopafter(running& child, long nr);
// Holds it as it enters its first call of nr, before the call has done anything.
bool stopbefore(running& child, long nr);
bool stopat(running& child, int sig);

// Why this test process cannot trace its children here, or "" if it can.
std::string tracecannot();

// Waits for it to end; what it wrote (after a hang-up, on standard error
// only) and how it ended. A traced child is let run on, with every signal.
result finish(running& child);

// start, then finish.
result run(const std::vector<std::string>& argv, const fs::path& cwd, limits lim = {});

// The command line that runs recsmith with these arguments. RECSMITH names
// the program (the native build by default) and RECSMITH_RUNNER, when set, a
// program to run it under, so that the same cases check every build of it.
std::vector<std::string> recsmithcmd(const std::vector<std::string>& args);

// Runs recsmith with these arguments; as user 65534 (lim.nobody), a copy of
// it in a directory that user can reach, wherever the build lies.
result recsmith(const std::vector<std::string>& args, const fs::path& cwd, limits lim = {});

// The program that recsmithcmd runs.
fs::path program();

// Why programs cannot be run as user 65534 here, or "" if they can.
std::string nobodycannot();

// True if the program runs under RECSMITH_RUNNER (another platform's build).
bool foreign();

// True if the program loads shared libraries (so LD_PRELOAD reaches it).
bool dynamic();

// True if the program is a Windows build (an .exe, run under Wine).
bool windows();

// True if the named program is on PATH (or is an existing path).
bool have(const std::string& program);

}  // namespace support

#endif
