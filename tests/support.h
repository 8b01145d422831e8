// Files, scratch directories and child processes for the tests.
#ifndef RECSMITH_TESTS_SUPPORT_H
#define RECSMITH_TESTS_SUPPORT_H

#include <cstdint>
#include <filesystem>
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
    int status;  // exit status, or -1 if the program did not exit normally
    std::string out, err;
};

// How a child process is run: confined, or with reads made to fail.
struct limits {
    long long fsize = -1;  // largest file it may write, in bytes (-1: no limit)
    bool nobody = false;   // runs as the unprivileged user 65534 when we are root
    long long readfails = -1;  // reading fails after this many bytes (-1: never)
};

// Runs the command with standard input empty and the two outputs caught
// byte for byte; cwd is its working directory.
result run(const std::vector<std::string>& argv, const fs::path& cwd, limits lim = {});

// Runs recsmith with these arguments. RECSMITH names the program (the
// native build by default) and RECSMITH_RUNNER, when set, a program to run it
// under, so that the same cases check every build of it.
result recsmith(const std::vector<std::string>& args, const fs::path& cwd, limits lim = {});

// True if the program runs under RECSMITH_RUNNER (another platform's build).
bool foreign();

// True if the named program is on PATH (or is an existing path).
bool have(const std::string& program);

}  // namespace support

#endif
