// The Windows side of platform.h and system.h. Names are UTF-16 to Windows
// and WTF-8 to the rest of the program: UTF-8, with an unpaired surrogate
// (which Windows allows in a name) kept as its own three bytes, so that
// every name comes back exactly.
#include <windows.h>
// After windows.h, which it needs
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "platform.h"
#include "system.h"

// The C library's own split of the command line; msvcrt and the UCRT both
// have it, and no header declares it.
struct startinfo {
    int newmode;  // cppcheck-suppress unusedStructMember ; the C library's to read
};
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, startinfo* start);

namespace recsmith {

namespace {

// Writes w as WTF-8 into to, if given, with its terminating zero; the bytes
// that takes, zero included.
std::size_t narrow(const wchar_t* w, char* to) noexcept {
    std::size_t n = 0;
    const auto put = [&](unsigned b) {
        if (to != nullptr) to[n] = char(b);
        ++n;
    };
    for (; *w != 0; ++w) {
        unsigned c = *w;
        if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unsigned(w[1]) - 0xDC00);
            ++w;
        }
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    put(0);
    return n;
}

// The other way, into to where given: the UTF-16 units that the n bytes at
// s make, without allocating (an interrupt may ask); a byte that no
// sequence explains stands for itself.
std::size_t widen(const char* s, std::size_t n, wchar_t* to) noexcept {
    std::size_t m = 0;
    const auto put = [&](unsigned u) {
        if (to != nullptr) to[m] = wchar_t(u);
        ++m;
    };
    for (std::size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        unsigned c = len == 1 ? b : b & (0x7F >> len);
        bool ok = i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        if (!ok) {
            c = b;
            i += 1;
        } else {
            i += len;
        }
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return m;
}

std::wstring widen(const std::string& s) {
    std::wstring w(widen(s.data(), s.size(), nullptr), L'\0');
    (void)widen(s.data(), s.size(), w.data());
    return w;
}

// name as CreateFileW takes it at any length: a path that would pass the
// 260 characters of the classic limit goes in whole, after "\\?\", which
// lifts it on every Windows (normalised first, as Windows itself does it).
std::wstring path(const std::string& name) {
    std::wstring w = widen(name);
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n < MAX_PATH) return w;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return w;
    full.resize(got);
    if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC" + full.substr(1);
    return L"\\\\?\\" + full;
}

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE opening(const std::wstring& name, DWORD access, DWORD disposition) noexcept {
    return CreateFileW(name.c_str(), access, shareall, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A stream on the handle h; null, and h closed, if there can be none.
std::FILE* openstream(HANDLE h, int flags, const char* mode) noexcept {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        (void)CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (f == nullptr) (void)_close(fd);
    return f;
}

// Which file a handle is open on: its volume and its number there (the
// volume 0 where it is not known: Wine says so of a handle it inherited).
sys::fileid whose(HANDLE h) noexcept {
    sys::fileid who;
    FILE_ID_INFO info{};
    BY_HANDLE_FILE_INFORMATION old{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
        who.volume = info.VolumeSerialNumber;
        static_assert(sizeof info.FileId.Identifier == sizeof who.id, "a 128-bit file number");
        std::memcpy(who.id, info.FileId.Identifier, sizeof who.id);
        who.known = true;
    } else if (GetFileInformationByHandle(h, &old)) {  // before Windows 8, or a file system without
        who.volume = old.dwVolumeSerialNumber;
        std::memcpy(who.id, &old.nFileIndexLow, sizeof old.nFileIndexLow);
        std::memcpy(who.id + 4, &old.nFileIndexHigh, sizeof old.nFileIndexHigh);
        who.known = true;
    }
    who.regular = who.known && GetFileType(h) == FILE_TYPE_DISK;
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    if (who.regular && GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        who.going = standard.DeletePending != FALSE;
        who.size = std::uint64_t(standard.EndOfFile.QuadPart);
    }
    if (who.regular && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        who.modified = basic.LastWriteTime.QuadPart;
        who.changed = basic.ChangeTime.QuadPart;
    }
    return who;
}

// The path as Windows names it, without the "\\?\" that lifts its limit.
std::wstring plain(const std::wstring& p) {
    if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + p.substr(7);
    if (p.compare(0, 4, L"\\\\?\\") == 0) return p.substr(4);
    return p;
}

// False if the file open as h is reached through a link: the path it was
// opened by is not the one Windows has for it. Where Windows cannot say
// which path it has (Wine, for a long one), the name's own attributes have
// told already.
bool byitsname(HANDLE h, const std::wstring& name) {
    std::wstring full(32768, L'\0');
    std::wstring real(32768, L'\0');
    const DWORD n = GetFullPathNameW(name.c_str(), DWORD(full.size()), full.data(), nullptr);
    const DWORD m = GetFinalPathNameByHandleW(h, real.data(), DWORD(real.size()), FILE_NAME_NORMALIZED);
    if (m == 0 || m >= real.size()) return true;
    if (n == 0 || n >= full.size()) return false;
    full = plain(full.substr(0, n));
    real = plain(real.substr(0, m));
    return CompareStringOrdinal(full.data(), int(full.size()), real.data(), int(real.size()), TRUE) == CSTR_EQUAL;
}

// Held from before the open of the destination until it is guarded, and
// while it is let go: an interrupt waits for either to be whole.
SRWLOCK guarding = SRWLOCK_INIT;

HANDLE mainthread = nullptr;  // suspended by an interrupt, so that it writes no more

// Runs on a thread of its own, while the main thread may be writing: that
// one is stopped first. The process ends here, with the status of Windows'
// own handler, so that a Ctrl-C never looks like success; without running
// the C library's exit, which might write what the main thread left.
BOOL WINAPI oninterrupt(DWORD /*event*/) {
    AcquireSRWLockExclusive(&guarding);
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL;
    // The suspension is complete once the thread's context can be read.
    if (mainthread != nullptr && SuspendThread(mainthread) != DWORD(-1)) (void)GetThreadContext(mainthread, &c);
    interrupted();
    (void)TerminateProcess(GetCurrentProcess(), DWORD(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

// A standard handle that the process did not get is the null device, so
// that no file of the run takes its number.
void ensure(int fd, int flags) noexcept {
    const intptr_t h = _get_osfhandle(fd);
    if (h != -1 && h != -2) return;
    const int null = _open("NUL", flags);
    if (null >= 0 && null != fd) {
        (void)_dup2(null, fd);
        (void)_close(null);
    }
}

// True if Windows takes the last part of name for a device whatever its
// extension: CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (with the
// superscript digits too), CONIN$ and CONOUT$, in any case, before a dot,
// a colon or trailing spaces.
bool isdevicename(const char* name) noexcept {
    // "\\?\" hands the rest to the file system as it stands: CON.bin there
    // is a file like any other.
    if (std::strncmp(name, R"(\\?\)", 4) == 0) return false;
    // The last part of the name, up to a dot or a colon, less trailing
    // spaces, in upper case: no device name is longer than seven bytes.
    const char* last = name;
    for (const char* p = name; *p != 0; ++p)
        if (*p == '/' || *p == '\\' || (*p == ':' && p == name + 1)) last = p + 1;
    const std::size_t n = std::strcspn(last, ".:");
    char stem[8] = {};
    if (n >= sizeof stem) return false;
    for (std::size_t i = 0; i < n; ++i) stem[i] = char(std::toupper(static_cast<unsigned char>(last[i])));
    for (std::size_t i = n; i > 0 && stem[i - 1] == ' '; --i) stem[i - 1] = 0;
    constexpr const char* devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::any_of(std::begin(devices), std::end(devices), [&](const char* d) { return std::strcmp(stem, d) == 0; }))
        return true;
    if (std::strncmp(stem, "COM", 3) != 0 && std::strncmp(stem, "LPT", 3) != 0) return false;
    // A digit, or a superscript 1, 2 or 3 (in UTF-8).
    const char* digit = stem + 3;
    return (digit[0] >= '0' && digit[0] <= '9' && digit[1] == 0) || std::strcmp(digit, "\xC2\xB9") == 0 ||
           std::strcmp(digit, "\xC2\xB2") == 0 || std::strcmp(digit, "\xC2\xB3") == 0;
}

// The file's size set to nothing, through h.
bool empty(HANDLE h) noexcept {
    FILE_END_OF_FILE_INFO none{};
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &none, sizeof none) != FALSE;
}

// The last part of a path: what follows its last separator.
template <typename ch>
const ch* lastpart(const ch* p, std::size_t n, std::size_t& len) noexcept {
    std::size_t from = n;
    while (from > 0 && p[from - 1] != ch('\\') && p[from - 1] != ch('/')) --from;
    len = n - from;
    return p + from;
}

// False if the file open as h has been renamed since it was opened by name:
// the last part of the name it goes by now is another. Without allocating,
// as an interrupt may ask; where that cannot be told, true.
bool stillnamed(HANDLE h, const char* name) noexcept {
    alignas(FILE_NAME_INFO) static unsigned char now[sizeof(FILE_NAME_INFO) + 65536];
    static wchar_t was[32768];
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(now);
    if (!GetFileInformationByHandleEx(h, FileNameInfo, info, sizeof now)) return true;
    std::size_t len = 0;
    const char* tail = lastpart(name, std::strlen(name), len);
    if (widen(tail, len, nullptr) > sizeof was / sizeof was[0]) return true;
    const std::size_t wlen = widen(tail, len, was);
    std::size_t nowlen = 0;
    const wchar_t* nowtail = lastpart(info->FileName, info->FileNameLength / sizeof(wchar_t), nowlen);
    return CompareStringOrdinal(nowtail, int(nowlen), was, int(wlen), TRUE) == CSTR_EQUAL;
}

// The file open as h goes: its name at once where Windows can (10, 1709
// and later), so that a run waiting for it finds it gone and makes the name
// anew; elsewhere once its last handle is closed.
void doom(HANDLE h) noexcept {
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    // FileDispositionInfoEx, which headers for Windows 7 leave out.
    constexpr auto ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    if (SetFileInformationByHandle(h, ex, &now, sizeof now)) return;
    FILE_DISPOSITION_INFO gone{TRUE};
    (void)SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

HANDLE win(sys::handle h) noexcept { return reinterpret_cast<HANDLE>(h); }  // NOLINT(performance-no-int-to-ptr)

}  // namespace

namespace sys {

bool same(const fileid& a, const fileid& b) noexcept {
    return a.known && b.known && (a.volume == b.volume || a.volume == 0 || b.volume == 0) &&
           std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

got openw(const char* name, mode m, handle& h) noexcept {
    const std::wstring wide = path(name);
    const DWORD how = m == mode::existing ? OPEN_EXISTING : m == mode::fresh ? CREATE_NEW : OPEN_ALWAYS;
    // With the right to delete, a failed run can remove the file through its
    // handle. A file that another program holds open without sharing that
    // right is still written, and only emptied: the removal fails.
    HANDLE f = opening(wide, GENERIC_WRITE | DELETE, how);
    if (f == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_ACCESS_DENIED))
        f = opening(wide, GENERIC_WRITE, how);
    if (f == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (m == mode::existing && e == ERROR_FILE_NOT_FOUND) return got::missing;
        if (m == mode::fresh && (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)) return got::exists;
        return e == ERROR_SHARING_VIOLATION ? got::inuse : got::failed;
    }
    h = reinterpret_cast<handle>(f);
    return got::ok;
}

const char* follow(const char* /*name*/) noexcept { return nullptr; }

bool identify(handle h, fileid& id) noexcept {
    id = whose(win(h));
    return id.known;
}

bool identify(std::FILE* f, fileid& id) noexcept { return identify(_get_osfhandle(_fileno(f)), id); }

bool identify(const char* name, fileid& id) noexcept {
    // Asking after a file's attributes is shared with any other opener:
    // this reaches a file that cmd holds for its redirection, too.
    HANDLE h = CreateFileW(path(name).c_str(), FILE_READ_ATTRIBUTES, shareall, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    id = whose(h);
    (void)CloseHandle(h);
    return id.known;
}

bool stdfile(int which, fileid& id) noexcept {
    HANDLE con = GetStdHandle(which == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (con == nullptr || con == INVALID_HANDLE_VALUE || GetFileType(con) != FILE_TYPE_DISK) return false;
    id = whose(con);
    return id.known;
}

lockres lock(handle h, bool wait) noexcept {
    // Runs hold the same far byte while they write; readers of the file are
    // not held up by it.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(win(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return lockres::taken;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return lockres::unsupported;
    if (!wait) return lockres::busy;
    // Waiting, an interrupt may come and end the run.
    ReleaseSRWLockExclusive(&guarding);
    const BOOL got = LockFileEx(win(h), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    AcquireSRWLockExclusive(&guarding);
    return got != FALSE ? lockres::taken : lockres::failed;
}

bool direct(const char* name, handle h) noexcept {
    const std::wstring wide = path(name);
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && byitsname(win(h), wide);
}

unsigned links(handle h) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(win(h), &info) ? unsigned(info.nNumberOfLinks) : 0;
}

// Through the handle: the name it goes by is this file's, whatever another
// program has put in its old place since; not a name it was renamed to.
void unname(const char* name, const fileid& /*id*/, handle h) noexcept {
    if (stillnamed(win(h), name)) doom(win(h));
}

bool truncate(handle h) noexcept { return empty(win(h)); }

handle twin(handle h) noexcept {
    HANDLE self = GetCurrentProcess();
    HANDLE other = nullptr;
    if (!DuplicateHandle(self, win(h), self, &other, 0, FALSE, DUPLICATE_SAME_ACCESS)) return none;
    return reinterpret_cast<handle>(other);
}

void shut(handle h) noexcept { (void)CloseHandle(win(h)); }

std::FILE* stream(handle h) noexcept {
    // A pipe or a device has no end to seek to: each write goes on anyway.
    const int append = GetFileType(win(h)) == FILE_TYPE_DISK ? _O_APPEND : 0;
    return openstream(win(h), _O_WRONLY | _O_BINARY | append, append != 0 ? "ab" : "wb");
}

bool device(const char* name) noexcept { return isdevicename(name); }

std::FILE* openread(const char* name) noexcept {
    // Shared for deletion, or the destination could not be opened with the
    // right to delete itself when it is this very file, nor be told apart.
    HANDLE h = opening(path(name), GENERIC_READ, OPEN_EXISTING);
    return h == INVALID_HANDLE_VALUE ? nullptr : openstream(h, _O_RDONLY | _O_BINARY, "rb");
}

holdoff::holdoff() noexcept { AcquireSRWLockExclusive(&guarding); }

holdoff::~holdoff() { ReleaseSRWLockExclusive(&guarding); }

}  // namespace sys

void startup() noexcept {
    ensure(0, _O_RDONLY);
    ensure(1, _O_WRONLY);
    ensure(2, _O_WRONLY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    HANDLE self = GetCurrentProcess();
    (void)DuplicateHandle(self, GetCurrentThread(), self, &mainthread, THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT,
                          FALSE, 0);
    (void)SetConsoleCtrlHandler(oninterrupt, TRUE);
}

char** arguments(int& argc, char** argv) noexcept {
    // Split by the C library's own rules, as every other C program's are
    // ("r"" 30" is one argument, r" 30), and kept in UTF-16 until here. The
    // pointers, then the bytes they point to, in one allocation that lasts
    // as long as the process; where there is none, the C library's own.
    int n = 0;
    wchar_t** wide = nullptr;
    wchar_t** env = nullptr;
    startinfo start{};
    if (__wgetmainargs(&n, &wide, &env, 0, &start) < 0 || wide == nullptr) return argv;
    std::size_t bytes = 0;
    for (int i = 0; i < n; ++i) bytes += narrow(wide[i], nullptr);
    auto** args = static_cast<char**>(std::malloc(sizeof(char*) * std::size_t(n + 1) + bytes));
    if (args == nullptr) return argv;
    char* at = reinterpret_cast<char*>(args + n + 1);
    for (int i = 0; i < n; ++i) {
        args[i] = at;
        at += narrow(wide[i], at);
    }
    args[n] = nullptr;
    argc = n;
    return args;
}

bool window(console c, const char* const* parts, std::size_t n) noexcept {
    // A console shows any name in UTF-16; a file or pipe takes UTF-8 bytes.
    HANDLE out = GetStdHandle(c == console::err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (c == console::none || out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode)) return false;
    std::string line;
    for (std::size_t i = 0; i < n; ++i) line += parts[i];
    const std::wstring w = widen(line);
    DWORD done = 0;
    (void)WriteConsoleW(out, w.data(), DWORD(w.size()), &done, nullptr);
    return true;
}

}  // namespace recsmith
