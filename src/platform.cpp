#include "platform.h"

#include <atomic>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace recsmith {

#ifndef _WIN32

namespace {

// The name that an interrupt removes, while a guard lives.
std::atomic<const char*> doomed{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the interrupt handler needs a lock-free atomic");

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// With nothing to remove, it does just what the default would have done.
extern "C" void oninterrupt(int sig) {
    if (const char* name = doomed.exchange(nullptr)) (void)unlink(name);
    // Ended by the signal itself, so that a shell or make sees it as such:
    // it is delivered again as soon as this handler returns.
    (void)std::signal(sig, SIG_DFL);
    (void)std::raise(sig);
}

}  // namespace

void startup() noexcept {
    // The console lines are not the conversion's result: a reader that has
    // gone away must not leave the file half-written.
    (void)std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = oninterrupt;
    (void)sigemptyset(&sa.sa_mask);
    for (const int sig : interrupts) (void)sigaddset(&sa.sa_mask, sig);  // one removal, one end
    for (const int sig : interrupts) {
        struct sigaction old {};
        // An interrupt that was ignored when we started (nohup, a job in the
        // background) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) (void)sigaction(sig, &sa, nullptr);
    }
}

std::FILE* openin(const char* name) noexcept { return std::fopen(name, "rb"); }

opened openout(const char* name, std::FILE* src, std::FILE*& out) noexcept {
    // Opened without truncation: if it is the source under another name (a
    // link), not a byte of the image may be lost before we know.
    const int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return opened::failed;
    struct stat dst {};
    struct stat in {};
    opened how = opened::failed;
    if (fstat(fd, &dst) == 0 && fstat(fileno(src), &in) == 0) {
        if (dst.st_dev == in.st_dev && dst.st_ino == in.st_ino)
            how = opened::issource;
        else if (!S_ISREG(dst.st_mode) || ftruncate(fd, 0) == 0)  // a device has no length to empty
            how = opened::ok;
    }
    if (how == opened::ok && (out = fdopen(fd, "wb")) != nullptr) return opened::ok;
    (void)close(fd);  // written to by nobody: nothing to lose
    return how == opened::ok ? opened::failed : how;
}

interruptguard::interruptguard(const char* name, std::FILE* /*f*/) noexcept { doomed.store(name); }

interruptguard::~interruptguard() { doomed.store(nullptr); }

#else

namespace {

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// name as the wide-character file functions take it, read in the ANSI code
// page as the C library's own fopen reads it (and, like fopen, not held to
// the 260 characters of the narrow functions).
std::wstring widen(const char* name) {
    const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    std::wstring wide(std::size_t(n > 0 ? n : 1), L'\0');
    if (n > 0) (void)MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), n);
    return wide;
}

HANDLE create(const char* name, DWORD access, DWORD disposition) noexcept {
    return CreateFileW(widen(name).c_str(), access, shareall, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A stream on the handle h; null, and h closed, if there can be none.
std::FILE* stream(HANDLE h, int flags, const char* mode) noexcept {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        (void)CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (f == nullptr) (void)_close(fd);
    return f;
}

HANDLE handle(std::FILE* f) noexcept { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

// A handle of the guard's own on the destination, while a guard lives: the
// file's own may be closed first.
std::atomic<HANDLE> doomed{nullptr};
std::atomic<bool> claimed{false};  // an interrupt has come: set before it takes the handle

// Runs on a thread of its own, while the main thread may still be writing:
// the file is only marked, and goes when the process ends and its last
// handle closes. The process ends here, as Windows' own handler would end
// it and with its status, so that a Ctrl-C never looks like success.
BOOL WINAPI oninterrupt(DWORD /*event*/) {
    claimed.store(true);
    if (HANDLE h = doomed.exchange(nullptr)) {
        FILE_DISPOSITION_INFO gone{TRUE};
        (void)SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    }
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void startup() noexcept {
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)SetConsoleCtrlHandler(oninterrupt, TRUE);
}

std::FILE* openin(const char* name) noexcept {
    // Shared for deletion, or the destination could not be opened with the
    // right to delete itself when it is this very file, nor be told apart.
    HANDLE h = create(name, GENERIC_READ, OPEN_EXISTING);
    return h == INVALID_HANDLE_VALUE ? nullptr : stream(h, _O_RDONLY | _O_BINARY, "rb");
}

opened openout(const char* name, std::FILE* src, std::FILE*& out) noexcept {
    // With the right to delete, an interrupt can remove the file through its
    // handle. A file that another program holds open without sharing that
    // right is still written, only not removed on an interrupt.
    HANDLE h = create(name, GENERIC_WRITE | DELETE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) h = create(name, GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return opened::failed;
    BY_HANDLE_FILE_INFORMATION dst{};
    BY_HANDLE_FILE_INFORMATION in{};
    if (GetFileInformationByHandle(h, &dst) && GetFileInformationByHandle(handle(src), &in) &&
        dst.dwVolumeSerialNumber == in.dwVolumeSerialNumber && dst.nFileIndexHigh == in.nFileIndexHigh &&
        dst.nFileIndexLow == in.nFileIndexLow) {
        (void)CloseHandle(h);
        return opened::issource;
    }
    // Opened at its start: emptying is cutting it there. A device has no
    // length to empty.
    if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
        (void)CloseHandle(h);
        return opened::failed;
    }
    out = stream(h, _O_WRONLY | _O_BINARY, "wb");
    return out == nullptr ? opened::failed : opened::ok;
}

interruptguard::interruptguard(const char* /*name*/, std::FILE* f) noexcept {
    HANDLE own = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (DuplicateHandle(self, handle(f), self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) doomed.store(own);
}

interruptguard::~interruptguard() {
    if (HANDLE h = doomed.exchange(nullptr)) {
        (void)CloseHandle(h);
        return;
    }
    // An interrupt is ending the process: this run must not go on to report
    // anything as if it had finished.
    if (claimed.load()) Sleep(INFINITE);
}

#endif

}  // namespace recsmith
