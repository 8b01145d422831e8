// The POSIX side of platform.h (Linux, the BSDs, macOS, and Emscripten's
// file system for the browser page).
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

// Every signal that ends a process by default and can be caught, but those
// that a fault of the program itself raises (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP, SIGSYS: its own state is then not to be trusted, and the
// sanitizers report through them). SIGPIPE and SIGXFSZ are ignored instead:
// the write that meets them fails, and the run fails as on any failed write.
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
// very signal, so that a shell or make sees it as such: the first of a burst
// of signals is the one that ends it.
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
    for (int sig = 1; sig <= lastsignal(); ++sig) {
        struct sigaction was {};
        if (sigismember(&set, sig) == 1 && sigaction(sig, &sa, &was) == 0 && was.sa_handler == SIG_IGN)
            (void)sigaction(sig, &was, nullptr);
    }
    (void)sigprocmask(SIG_SETMASK, &old, nullptr);
}

char** arguments(int& /*argc*/, char** argv) noexcept { return argv; }

void putline(const char* a, const char* b, const char* c, const char* d) noexcept {
    for (const char* part : {a, b, c, d, "\r\n"}) (void)std::fputs(part, stdout);
    (void)std::fflush(stdout);
}

std::FILE* openin(const char* name) noexcept { return std::fopen(name, "rb"); }

opened openout(const char* name, std::FILE* src, std::FILE*& out) noexcept {
    slot.name = name;  // before any interrupt can want it
    // From the open to the guard, all or nothing: an interrupt before the
    // open leaves an older file untouched, one after it finds it guarded.
    const held block;
    // Opened without truncation: if it is the source under another name (a
    // link), not a byte of the image may be lost before we know. Without
    // waiting, too, as that would be with interrupts held: a FIFO with no
    // reader yet is opened again below, and waited for as any writer does.
    int fd = open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0 && errno == ENXIO) {
        sigset_t old;
        const sigset_t set = interrupts();
        (void)sigprocmask(SIG_UNBLOCK, &set, &old);
        fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);  // no longer there: not created anew
        (void)sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    if (fd < 0) return opened::failed;
    const auto refuse = [fd](opened how) {
        (void)close(fd);  // written to by nobody: nothing to lose
        return how;
    };
    struct stat dst {};
    struct stat in {};
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 || fstat(fd, &dst) != 0 ||
        fstat(fileno(src), &in) != 0)
        return refuse(opened::failed);
    if (same(dst, in)) return refuse(opened::issource);
    // Only a regular file has anything to lose: a device, a FIFO or a socket
    // is written as it stands, by as many runs as like.
    const bool regular = S_ISREG(dst.st_mode);
    if (regular) {
        // `recsmith rom > rom.hex`: the console lines would go into the records.
        struct stat con {};
        if (fstat(STDOUT_FILENO, &con) == 0 && S_ISREG(con.st_mode) && same(dst, con))
            return refuse(opened::isstdout);
        // Another run writing the same file would mix its records with ours.
        // Where there are no locks to take, the run goes on without.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return refuse(opened::failed);
        slot.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (slot.fd < 0) return refuse(opened::failed);
        slot.dev = dst.st_dev;
        slot.ino = dst.st_ino;
    }
    // Everything that can fail without a trace comes before the emptying.
    const auto unguarded = [](std::FILE* f) {
        if (slot.fd >= 0) (void)close(slot.fd);
        slot.fd = -1;
        if (f != nullptr) (void)std::fclose(f);  // written to by nobody
        return opened::failed;
    };
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        (void)close(fd);
        return unguarded(nullptr);
    }
    if (regular && ftruncate(fd, 0) != 0) return unguarded(f);
    if (regular) doomed.store(&slot);
    out = f;
    return opened::ok;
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
