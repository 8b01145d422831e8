// The POSIX side of platform.h, as built and tested: Linux (glibc), and
// Emscripten's file system for the browser page. It keeps to POSIX calls
// but flock(), and no other system has been tried.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "platform.h"

namespace recsmith {

namespace {

// The destination that an interrupt or a failed run empties: the run's own
// descriptor of it, which no close of the stream takes away, and the name
// and file it was opened as.
struct guarded {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    const char* name = nullptr;
};
guarded slot;
std::atomic<guarded*> doomed{nullptr};
static_assert(std::atomic<guarded*>::is_always_lock_free, "the interrupt handler needs a lock-free atomic");

// The signals that a fault of the program itself raises. One that another
// process sends (kill -BUS) is an interrupt like any other; one that a fault
// raised goes where it would have gone (the default, or a sanitizer's
// report): the program's own state is then not to be trusted.
constexpr int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
struct sigaction before[sizeof faults / sizeof faults[0]];  // what each fault signal had at start

// Where the action that the fault signal sig had at start is kept; null if
// sig is no fault signal.
struct sigaction* faultwas(int sig) noexcept {
    for (std::size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i)
        if (faults[i] == sig) return &before[i];
    return nullptr;
}

// Every other signal that ends a process by default and can be caught, and
// the fault signals too. SIGPIPE and SIGXFSZ are ignored instead: the write
// that meets them fails, and the run fails as on any failed write.
sigset_t interrupts() noexcept {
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
    for (const int sig : faults) (void)sigaddset(&set, sig);
    return set;
}

// The highest signal number there is to look at.
int lastsignal() noexcept {
#ifdef SIGRTMAX
    return SIGRTMAX;
#else
    return 31;
#endif
}

// Empties the file and removes its name if that name is still this very
// file (not one that another run has put there since), a regular file and
// its only name; a symbolic or hard link stays, to an emptied file.
// Async-signal-safe.
void scrap(const guarded& g) noexcept {
    // Should emptying fail, the name still goes where it may.
    if (ftruncate(g.fd, 0) != 0) {
    }
    struct stat st {};
    if (lstat(g.name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == g.dev && st.st_ino == g.ino &&
        st.st_nlink == 1)
        (void)unlink(g.name);
}

// Runs with every other interrupt blocked, and ends the process by this
// very signal, so that a shell or make sees it as such: a signal that comes
// while it runs changes nothing. (Of signals pending together before it
// runs, the kernel hands over the lowest number first, and that one ends it.)
extern "C" void oninterrupt(int sig) {
    if (const guarded* g = doomed.exchange(nullptr)) scrap(*g);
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

// A fault signal: from another process (si_code SI_USER, SI_QUEUE, SI_TKILL:
// not above zero) an interrupt; from a fault, handed back to what was there
// before, which the faulting instruction, run again, then meets.
// cppcheck-suppress constParameterCallback ; the signature is sigaction's
extern "C" void onfault(int sig, siginfo_t* info, void* /*context*/) {
    if (info != nullptr && info->si_code <= 0) {
        oninterrupt(sig);
        return;
    }
    if (const struct sigaction* was = faultwas(sig)) (void)sigaction(sig, was, nullptr);
}

// Blocks the interrupts for its lifetime: what it spans happens whole or,
// for an interrupt that comes before it, not at all.
class held {
public:
    held() noexcept {
        const sigset_t set = interrupts();
        (void)sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~held() { (void)sigprocmask(SIG_SETMASK, &old, nullptr); }
    held(const held&) = delete;
    held& operator=(const held&) = delete;

private:
    sigset_t old{};
};

bool same(const struct stat& a, const struct stat& b) noexcept { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True if standard output writes to the file that st describes: the very
// regular file or FIFO, where its lines would land among the bytes.
bool isconsole(const struct stat& st) noexcept {
    struct stat con {};
    return (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && fstat(STDOUT_FILENO, &con) == 0 && same(st, con);
}

// Opens name for writing as open(2) does, but waits, with the interrupts let
// through, where the non-blocking open would have to: a FIFO with no reader
// yet, a file under a lease that is being broken. created says whether this
// call made the file.
int openwait(const char* name, bool& created) noexcept {
    constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    created = false;
    int fd = open(name, flags | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = open(name, flags | O_NONBLOCK | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        // Made by another meanwhile, or a link to a file yet to be made:
        // opened as it is now, and not this call's to take back.
        if (fd < 0 && errno == EEXIST) fd = open(name, flags | O_NONBLOCK | O_CREAT, 0666);
    }
    if (fd >= 0 || (errno != ENXIO && errno != EWOULDBLOCK)) return fd;
    sigset_t old;
    const sigset_t set = interrupts();
    (void)sigprocmask(SIG_UNBLOCK, &set, &old);
    fd = open(name, flags);  // no longer there: not created anew
    (void)sigprocmask(SIG_SETMASK, &old, nullptr);
    return fd;
}

}  // namespace

void startup() noexcept {
    // A standard stream closed at start would otherwise be the number that
    // the source or destination gets, and the console lines would go there.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) (void)close(null);
        }
    // The console lines are not the conversion's result: a reader that has
    // gone away must not leave the file half-written. Nor may a file-size
    // limit (ulimit -f, a quota): the write past it fails with EFBIG.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = interrupts();
    struct sigaction sa {};
    sa.sa_handler = oninterrupt;
    sa.sa_mask = set;  // one clean-up, one end
    // One call a signal sets the handler and says what was there: an
    // interrupt that was ignored when we started (nohup, a job in the
    // background) is ignored again at once, and stays ignored, as the
    // interrupts are held meanwhile: one that comes then finds it ignored.
    sigset_t old;
    (void)sigprocmask(SIG_BLOCK, &set, &old);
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
    (void)sigprocmask(SIG_SETMASK, &old, nullptr);
}

char** arguments(int& /*argc*/, char** argv) noexcept { return argv; }

void putline(console to, const char* a, const char* b, const char* c, const char* d) noexcept {
    std::FILE* f = to == console::err ? stderr : stdout;
    for (const char* part : {a, b, c, d, "\r\n"}) (void)std::fputs(part, f);
    (void)std::fflush(f);
}

input openin(const char* name, std::FILE*& in) noexcept {
    in = std::fopen(name, "rb");
    if (in == nullptr) return input::failed;
    // `recsmith rom >> rom.bin`: the console lines would go into the image.
    struct stat st {};
    if (fstat(fileno(in), &st) == 0 && isconsole(st)) {
        (void)std::fclose(in);
        in = nullptr;
        return input::isstdout;
    }
    return input::ok;
}

namespace {

// A refusal leaves the file as it was: one that this run made goes again,
// where the name is still that file. Closes fd, or f where there is one on
// it: written to by nobody, neither has anything to lose.
opened refuse(int fd, std::FILE* f, bool created, const char* name, opened how) noexcept {
    struct stat mine {};
    struct stat now {};
    if (created && fstat(fd, &mine) == 0 && lstat(name, &now) == 0 && same(mine, now)) (void)unlink(name);
    if (f != nullptr) {
        (void)std::fclose(f);
    } else {
        (void)close(fd);
    }
    return how;
}

// What locking a regular file came to.
enum class lock {
    held,   // ours
    taken,  // another run is writing it, and keeps it, whoever made it
    moved,  // ours, but the name no longer names it
};

// Locks the regular file open as fd (dst) against other runs; where there
// are no locks to take, the run goes on without.
lock lockit(int fd, const char* name, const struct stat& dst) noexcept {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return lock::taken;
    // The lock may have come only once the run that held it had removed the
    // file: then the name is another file, or none.
    struct stat named {};
    return stat(name, &named) == 0 && same(named, dst) ? lock::held : lock::moved;
}

// One try at openout; again is set where the file it opened has lost its
// name meanwhile, and the name is to be opened anew.
opened attempt(const char* name, std::FILE* src, std::FILE*& out, bool& again) noexcept {
    // Opened without truncation: if it is the source under another name (a
    // link), not a byte of the image may be lost before we know.
    bool created = false;
    const int fd = openwait(name, created);
    if (fd < 0) return opened::failed;
    struct stat dst {};
    struct stat in {};
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 || fstat(fd, &dst) != 0 ||
        fstat(fileno(src), &in) != 0)
        return refuse(fd, nullptr, created, name, opened::failed);
    if (same(dst, in)) return refuse(fd, nullptr, created, name, opened::issource);
    // `recsmith rom > rom.hex`: the console lines would go into the records.
    if (isconsole(dst)) return refuse(fd, nullptr, created, name, opened::isstdout);
    // Only a regular file has anything to lose: a device, a FIFO or a socket
    // is written as it stands, by as many runs as like.
    const bool regular = S_ISREG(dst.st_mode);
    if (regular) {
        switch (lockit(fd, name, dst)) {
            case lock::taken:
                return refuse(fd, nullptr, false, name, opened::failed);
            case lock::moved:
                again = true;
                return refuse(fd, nullptr, false, name, opened::failed);
            case lock::held:
                break;
        }
        slot.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (slot.fd < 0) return refuse(fd, nullptr, created, name, opened::failed);
        slot.dev = dst.st_dev;
        slot.ino = dst.st_ino;
    }
    // Everything that can fail without a trace comes before the emptying.
    std::FILE* f = fdopen(fd, "wb");
    if (f != nullptr && (!regular || ftruncate(fd, 0) == 0)) {
        if (regular) doomed.store(&slot);
        out = f;
        return opened::ok;
    }
    if (slot.fd >= 0) (void)close(slot.fd);
    slot.fd = -1;
    return refuse(fd, f, created, name, opened::failed);
}

}  // namespace

opened openout(const char* name, std::FILE* src, std::FILE*& out) noexcept {
    slot.name = name;  // before any interrupt can want it
    // From the open to the guard, all or nothing: an interrupt before the
    // open leaves an older file untouched, one after it finds it guarded.
    const held block;
    // A file that another run let go, and removed, while we waited for its
    // lock is opened anew: a few times at most.
    for (int tries = 0; tries < 8; ++tries) {
        bool again = false;
        const opened how = attempt(name, src, out, again);
        if (!again) return how;
    }
    return opened::failed;
}

void keep() noexcept {
    if (doomed.exchange(nullptr) != nullptr) (void)close(slot.fd);
}

void discard() noexcept {
    // Guarded while it is scrapped: an interrupt now scraps it too, which
    // changes nothing, and ends the run.
    if (const guarded* g = doomed.load()) {
        scrap(*g);
        keep();
    }
}

}  // namespace recsmith
