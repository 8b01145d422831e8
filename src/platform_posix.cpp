// The POSIX side of platform.h and system.h, as built and tested: Linux
// (glibc), and Emscripten's file system for the browser page. It keeps to
// POSIX calls but flock(), and no other system has been tried.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform.h"
#include "system.h"

namespace recsmith {

namespace {

// The signals that a fault of the program itself raises. One that another
// process sends (kill -BUS) is an interrupt like any other; one that a fault
// raised goes where it would have gone (the default, or a sanitizer's
// report): the program's own state is then not to be trusted. They are
// never blocked, not even while the interrupts are held off: the kernel
// would end the process outright at a fault, and nothing would report it.
constexpr int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
struct sigaction before[sizeof faults / sizeof faults[0]];  // what each fault signal had at start

// Where the action that the fault signal sig had at start is kept; null if
// sig is no fault signal.
struct sigaction* faultwas(int sig) noexcept {
    for (std::size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i)
        if (faults[i] == sig) return &before[i];
    return nullptr;
}

// Every other signal that ends a process by default and can be caught:
// what a span of sys::holdoff blocks. SIGPIPE and SIGXFSZ are ignored
// instead: the write that meets them fails, and the run fails as on any
// failed write.
sigset_t holdable() noexcept {
    sigset_t set;
    (void)sigemptyset(&set);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF,
                          SIGXCPU})
        (void)sigaddset(&set, sig);
#ifdef SIGPOLL
    (void)sigaddset(&set, SIGPOLL);
#endif
#ifdef SIGPWR
    (void)sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
    (void)sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) (void)sigaddset(&set, sig);
#endif
    return set;
}

// Those and the fault signals: every signal that interrupts a run.
sigset_t interrupts() noexcept {
    sigset_t set = holdable();
    for (const int sig : faults) (void)sigaddset(&set, sig);
    return set;
}

// Set while the interrupts are held off: a fault signal that another
// process sends meanwhile is kept here until the span ends, as the mask
// keeps the others.
volatile std::sig_atomic_t holding = 0;
volatile std::sig_atomic_t deferred = 0;

// A fault signal that another process sent while the interrupts were held
// off: as it would have been, now.
void release() noexcept {
    if (const int sig = deferred; sig != 0) {
        deferred = 0;
        (void)raise(sig);
    }
}

// The highest signal number there is to look at.
int lastsignal() noexcept {
#ifdef SIGRTMAX
    return SIGRTMAX;
#else
    return 31;
#endif
}

// Ends the process by sig as its default action does.
void bydefault(int sig) noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)sigemptyset(&dfl.sa_mask);
    (void)sigaction(sig, &dfl, nullptr);
    sigset_t only;
    (void)sigemptyset(&only);
    (void)sigaddset(&only, sig);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(sig);
}

// Runs with every other interrupt held off, and ends the process by this
// very signal, so that a shell or make sees it as such: a signal that comes
// while it runs changes nothing. (Of signals pending together before it
// runs, the kernel hands over the lowest number first, and that one ends it.)
extern "C" void oninterrupt(int sig) {
    holding = 1;
    interrupted();
    bydefault(sig);
}

// A fault signal: from another process (si_code SI_USER, SI_QUEUE, SI_TKILL:
// not above zero) an interrupt, kept for later while the interrupts are held
// off; from a fault, handed back to what was there before. A faulting
// instruction (SEGV, BUS, ILL, FPE) runs again on return and meets it so; a
// seccomp trap (SYS) or a breakpoint (TRAP) goes on past the instruction, so
// it is delivered to it here, never swallowed.
// cppcheck-suppress constParameterCallback ; the signature is sigaction's
extern "C" void onfault(int sig, siginfo_t* info, void* context) {
    if (info != nullptr && info->si_code <= 0) {
        if (holding != 0) {
            if (deferred == 0) deferred = sig;
            return;
        }
        oninterrupt(sig);
        return;
    }
    const struct sigaction* was = faultwas(sig);
    if (was == nullptr) return;
    (void)sigaction(sig, was, nullptr);
    if (sig != SIGSYS && sig != SIGTRAP) return;
    if ((was->sa_flags & SA_SIGINFO) != 0) {
        if (was->sa_sigaction != nullptr) was->sa_sigaction(sig, info, context);
    } else if (was->sa_handler == SIG_DFL) {
        bydefault(sig);
    } else if (was->sa_handler != SIG_IGN) {
        was->sa_handler(sig);
    }
}

// Lets the interrupts through while it lasts, inside a sys::holdoff: for a
// call that may wait as long as another program likes.
class waiting {
public:
    waiting() noexcept : was(holding) {
        holding = 0;
        const sigset_t set = holdable();
        (void)sigprocmask(SIG_UNBLOCK, &set, &old);
        release();
    }
    ~waiting() {
        (void)sigprocmask(SIG_SETMASK, &old, nullptr);
        holding = was;
    }
    waiting(const waiting&) = delete;
    waiting& operator=(const waiting&) = delete;

private:
    sigset_t old{};
    std::sig_atomic_t was;
};

// Nanoseconds since the epoch.
std::int64_t ns(const struct timespec& t) noexcept { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The file that st describes: which, whether it has anything to lose, and
// its size and times.
sys::fileid idof(const struct stat& st) noexcept {
    sys::fileid id;
    id.known = true;
    id.regular = S_ISREG(st.st_mode);
    id.volume = std::uint64_t(st.st_dev);
    const auto ino = std::uint64_t(st.st_ino);
    std::memcpy(id.id, &ino, sizeof ino);
    id.size = std::uint64_t(st.st_size);
    id.modified = ns(st.st_mtim);
    id.changed = ns(st.st_ctim);
    return id;
}

// The file that name itself is, not followed through a link, where it is a
// regular file.
bool regularat(const char* name, sys::fileid& id) noexcept {
    struct stat st {};
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = idof(st);
    return true;
}

// Whether standard stream fd is closed.
bool closed(int fd) noexcept { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// Opens the closed standard stream fd on the null device: otherwise the
// source or destination would get its number, and the console lines would
// go there. Where there is no /dev/null (an empty root), a pipe to nobody.
void reopen(int fd) noexcept {
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0) {
        if (null != fd) (void)close(null);
        return;
    }
    int ends[2];
    if (pipe(ends) != 0) return;
    // Either end may have come in as fd itself, or as a later one that is
    // still closed: only fd keeps its end.
    const int mine = ends[fd == 0 ? 0 : 1];
    const int other = ends[fd == 0 ? 1 : 0];
    if (other != fd) (void)close(other);
    if (mine != fd) {
        (void)dup2(mine, fd);
        (void)close(mine);
    }
}

}  // namespace

namespace sys {

bool same(const fileid& a, const fileid& b) noexcept {
    return a.known && b.known && a.volume == b.volume && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

got openw(const char* name, mode m, handle& h) noexcept {
    constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    const int extra = m == mode::existing ? 0 : m == mode::fresh ? O_CREAT | O_EXCL : O_CREAT;
    int fd = open(name, flags | O_NONBLOCK | extra, 0666);
    if (fd < 0 && m == mode::existing && (errno == ENXIO || errno == EWOULDBLOCK)) {
        // A FIFO with no reader yet, a file under a lease being broken.
        const waiting w;
        do fd = open(name, flags);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        if (errno == ENOENT && m == mode::existing) return got::missing;
        return errno == EEXIST && m == mode::fresh ? got::exists : got::failed;
    }
    const int now = fcntl(fd, F_GETFL);
    if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) < 0) {
        (void)close(fd);
        return got::failed;
    }
    h = fd;
    return got::ok;
}

const char* follow(const char* name) noexcept {
    struct stat st {};
    if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode) || stat(name, &st) == 0 || errno != ENOENT) return nullptr;
    char target[4096];
    const ssize_t n = readlink(name, target, sizeof target);
    if (n <= 0 || std::size_t(n) >= sizeof target) return nullptr;
    // Relative to the link's own directory. Two places in turn, for the
    // rest of the run: name may be the last one.
    static char paths[2][2 * sizeof target];
    static int turn = 0;
    char* path = paths[turn ^= 1];
    const char* slash = std::strrchr(name, '/');
    const std::size_t dir = target[0] == '/' || slash == nullptr ? 0 : std::size_t(slash - name) + 1;
    if (dir + std::size_t(n) >= sizeof paths[0]) return nullptr;
    std::memmove(path, name, dir);
    std::memcpy(path + dir, target, std::size_t(n));
    path[dir + std::size_t(n)] = '\0';
    return path;
}

bool identify(handle h, fileid& id) noexcept {
    struct stat st {};
    if (fstat(int(h), &st) != 0) return false;
    id = idof(st);
    return true;
}

bool identify(std::FILE* f, fileid& id) noexcept { return identify(handle(fileno(f)), id); }

bool identify(const char* name, fileid& id) noexcept {
    struct stat st {};
    if (stat(name, &st) != 0) return false;
    id = idof(st);
    return true;
}

bool stdfile(int which, fileid& id) noexcept {
    struct stat st {};
    if (fstat(which, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))) return false;
    id = idof(st);
    return true;
}

lockres lock(handle h, bool wait) noexcept {
    if (flock(int(h), LOCK_EX | LOCK_NB) == 0) return lockres::taken;
    if (errno != EWOULDBLOCK) return lockres::unsupported;
    if (!wait) return lockres::busy;
    const waiting w;
    int r = 0;
    do r = flock(int(h), LOCK_EX);
    while (r != 0 && errno == EINTR);
    return r == 0 ? lockres::taken : lockres::failed;
}

bool direct(const char* name, handle h) noexcept {
    fileid there;
    fileid it;
    return regularat(name, there) && identify(h, it) && same(there, it);
}

unsigned links(handle h) noexcept {
    struct stat st {};
    return fstat(int(h), &st) == 0 ? unsigned(st.st_nlink) : 0;
}

void unname(const char* name, const fileid& id, handle /*h*/) noexcept {
    fileid there;
    if (regularat(name, there) && same(there, id)) (void)unlink(name);
}

bool truncate(handle h) noexcept { return ftruncate(int(h), 0) == 0; }

handle twin(handle h) noexcept {
    const int fd = fcntl(int(h), F_DUPFD_CLOEXEC, 3);
    return fd >= 0 ? handle(fd) : none;
}

void shut(handle h) noexcept { (void)close(int(h)); }

std::FILE* stream(handle h) noexcept {
    // A FIFO or a device has no end to go to (Emscripten's devices fail a
    // write in append mode): it is written as it comes.
    struct stat st {};
    const int flags = fcntl(int(h), F_GETFL);
    const bool ok = fstat(int(h), &st) == 0 && flags >= 0 &&
                    (!S_ISREG(st.st_mode) || fcntl(int(h), F_SETFL, flags | O_APPEND) == 0);
    std::FILE* f = ok ? fdopen(int(h), "wb") : nullptr;
    if (f == nullptr) (void)close(int(h));
    return f;
}

bool device(const char* /*name*/) noexcept { return false; }

std::FILE* openread(const char* name) noexcept {
    std::FILE* f = std::fopen(name, "rb");
    struct stat st {};
    if (f != nullptr && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        (void)std::fclose(f);
        return nullptr;
    }
    return f;
}

namespace {
sigset_t outside;  // the mask before the span
}  // namespace

holdoff::holdoff() noexcept {
    const sigset_t set = holdable();
    (void)sigprocmask(SIG_BLOCK, &set, &outside);
    holding = 1;
}

holdoff::~holdoff() {
    holding = 0;
    (void)sigprocmask(SIG_SETMASK, &outside, nullptr);
    release();
}

}  // namespace sys

void startup() noexcept {
    for (int fd = 0; fd <= 2; ++fd)
        if (closed(fd)) reopen(fd);
    // The console lines are not the conversion's result: a reader that has
    // gone away must not leave the file half-written. Nor may a file-size
    // limit (ulimit -f, a quota): the write past it fails with EFBIG.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = interrupts();
    struct sigaction sa {};
    sa.sa_handler = oninterrupt;
    sa.sa_mask = holdable();  // one clean-up, one end
    // One call a signal sets the handler and says what was there: an
    // interrupt that was ignored when we started (nohup, a job in the
    // background) is ignored again at once, and stays ignored, as the
    // interrupts are held off meanwhile: one that comes then finds it
    // ignored.
    const sys::holdoff block;
    struct sigaction onf = sa;
    onf.sa_handler = nullptr;
    onf.sa_sigaction = onfault;
    onf.sa_flags = SA_SIGINFO;
    for (int sig = 1; sig <= lastsignal(); ++sig) {
        if (sigismember(&set, sig) != 1) continue;
        struct sigaction other {};
        struct sigaction* const fault = faultwas(sig);  // kept, for a fault to go back to
        struct sigaction* const was = fault != nullptr ? fault : &other;
        if (sigaction(sig, fault != nullptr ? &onf : &sa, was) == 0 && was->sa_handler == SIG_IGN)
            (void)sigaction(sig, was, nullptr);
    }
}

char** arguments(int& /*argc*/, char** argv) noexcept { return argv; }

bool window(console /*c*/, const char* const* /*parts*/, std::size_t /*n*/) noexcept { return false; }

}  // namespace recsmith
