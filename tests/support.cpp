#include "support.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace support {

tempdir::tempdir() {
    std::string templ = (fs::temp_directory_path() / "recsmith-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = templ;
}

tempdir::~tempdir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

std::string seq(int from, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(from + i);
    return s;
}

std::string noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen() & 0xFF);
    return s;
}

std::string nonzero(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(1 + i % 255);
    return s;
}

namespace {

// Installs a seccomp filter as a sandbox may: where trapreads, every
// read(2) of 64 KiB or more is answered with SIGSYS (SECCOMP_RET_TRAP),
// and where refusetruncate, every ftruncate(2) with EPERM. The loader's
// reads are smaller, so the program gets as far as its own.
bool sandbox(bool trapreads, bool refusetruncate) {
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    const unsigned readnr = trapreads ? SYS_read : ~0U;
    const unsigned truncnr = refusetruncate ? SYS_ftruncate : ~0U;
    sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, truncnr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, readnr, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the count's low half
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 65536, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog fprog{static_cast<unsigned short>(sizeof prog / sizeof prog[0]), prog};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// How long a test waits for a child's output to end before it takes the
// child for hung, ends it and fails.
constexpr int patience = 120;

// Everything that arrives on the descriptors that are open (not -1) until
// they are closed; where that takes longer than patience, the child pid is
// ended and the test fails.
void drain(pid_t pid, int out, int err, std::string& outtext, std::string& errtext) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* text[2] = {&outtext, &errtext};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(patience);
    for (int open = int(out >= 0) + int(err >= 0); open > 0;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int got = poll(fds, 2, int(std::max<long long>(left.count(), 0)));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (got == 0) {
            kill(pid, SIGKILL);
            throw std::runtime_error("the program's output did not end within " + std::to_string(patience) + " s");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                text[i]->append(chunk, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

running start(const std::vector<std::string>& argv, const fs::path& cwd, limits lim) {
    // The outputs go to files, not pipes: a helper process that the program
    // leaves behind (a Windows emulator's services) must not hold us up.
    // Under a file size limit, though, files would hit the limit too, and
    // pipes it is; and a pipe is what a reader can hang up.
    const bool piped = lim.fsize >= 0 || lim.pipe;
    running child{-1, -1, -1, nullptr, lim.traced, lim.traced};
    if (!piped) child.io = std::make_shared<tempdir>();
    const std::string outname = piped ? "" : (child.io->path / "out").string();
    const std::string errname = piped ? "" : (child.io->path / "err").string();
    int outpipe[2] = {-1, -1}, errpipe[2] = {-1, -1};
    if (piped && (pipe(outpipe) != 0 || pipe(errpipe) != 0)) throw std::runtime_error("pipe failed");
    child.pid = fork();
    if (child.pid < 0) throw std::runtime_error("fork failed");
    if (child.pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = piped         ? outpipe[1]
                        : lim.to.empty() ? open(outname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                         : open(lim.to.c_str(), O_WRONLY | O_CREAT | (lim.append ? O_APPEND : O_TRUNC), 0666);
        const int err = piped ? errpipe[1] : open(errname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(lim.errtoout ? out : err, 2) < 0)
            _exit(127);
        // Nothing of ours but the three: a pipe end held by the program
        // would keep its own input from ever ending.
        close_range(3, ~0U, 0);
        if (lim.closed && (close(0) != 0 || close(1) != 0)) _exit(127);
        // A child starts as from a user's shell: every signal that a test
        // runner may have ignored or blocked back at its default.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) std::signal(sig, SIG_DFL);
        // As nohup starts it: the hang-up ignored.
        if (lim.nohup) std::signal(SIGHUP, SIG_IGN);
        // A signal that dumps core (SIGQUIT) leaves no core file behind.
        const rlimit nocore{0, 0};
        if (setrlimit(RLIMIT_CORE, &nocore) != 0) _exit(127);
        // As `ulimit -f` sets it: past the limit, the write that crosses it
        // raises SIGXFSZ, which ends a process that does not see to it. For
        // a Windows build the limit stands in for a full disk: the signal
        // would end Wine's own process, which no Windows program can stop.
        if (lim.fsize >= 0 && windows()) std::signal(SIGXFSZ, SIG_IGN);
        if (lim.fsize >= 0) {
            const rlimit rl{rlim_t(lim.fsize), rlim_t(lim.fsize)};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(127);
        }
        if (lim.files >= 0) {
            const rlimit rl{rlim_t(lim.files), rlim_t(lim.files)};
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(127);
        }
        if (lim.stack >= 0) {
            const rlimit rl{rlim_t(lim.stack) * 1024, rlim_t(lim.stack) * 1024};
            if (setrlimit(RLIMIT_STACK, &rl) != 0) _exit(127);
        }
        if (lim.readfails >= 0 || lim.closefails) {
            setenv("LD_PRELOAD", RECSMITH_IOFAIL, 1);
            if (lim.readfails >= 0) setenv("RECSMITH_READ_FAILS_AFTER", std::to_string(lim.readfails).c_str(), 1);
            if (lim.closefails) setenv("RECSMITH_CLOSE_FAILS", "1", 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the shim loads before ASan
        }
        // An empty /dev, in a mount namespace of the child's own, where
        // nothing of it reaches the machine's.
        if (lim.nodev && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/dev", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                          mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0))
            _exit(126);
        // Never quietly as ourselves: without root there is no other user.
        if (lim.nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Held before the program starts, until the test has it in hand.
        // LeakSanitizer cannot look at a traced process, and would fail its exit.
        if (lim.traced) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (lim.traced && (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0)) _exit(127);
        if ((lim.trapreads || lim.refusetruncate) && !sandbox(lim.trapreads, lim.refusetruncate)) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (lim.traced) {
        int ws = 0;
        if (waitpid(child.pid, &ws, 0) != child.pid || !WIFSTOPPED(ws) ||
            ptrace(PTRACE_SETOPTIONS, child.pid, nullptr,
                   PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0)
            throw std::runtime_error("cannot trace the child");
    }
    if (piped) {
        close(outpipe[1]);
        close(errpipe[1]);
        child.out = outpipe[0];
        child.err = errpipe[0];
    }
    return child;
}

std::string hangup(running& child) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(patience);
    while (text.find("\r\n") == std::string::npos) {
        pollfd p{child.out, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int got = poll(&p, 1, int(std::max<long long>(left.count(), 0)));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            kill(child.pid, SIGKILL);
            throw std::runtime_error("no whole line on the console within " + std::to_string(patience) + " s");
        }
        char chunk[4096];
        const ssize_t n = read(child.out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, std::size_t(n));
    }
    close(child.out);
    child.out = -1;
    return text;
}

namespace {

// Waits for a traced child's next stop: the signal it stopped to take (0
// for a stop of the tracing's own), or -1 once it has ended, with its status
// in ws.
int waitstop(running& child, int& ws) {
    while (waitpid(child.pid, &ws, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    if (!WIFSTOPPED(ws)) return -1;
    child.held = true;
    const int sig = WSTOPSIG(ws);
    if (sig == (SIGTRAP | 0x80) || ws >> 16 != 0) return 0;  // a system call, or the exec
    child.pending = sig;
    return sig;
}

void letgo(running& child, bool syscalls) {
    if (ptrace(syscalls ? PTRACE_SYSCALL : PTRACE_CONT, child.pid, nullptr, child.pending) != 0)
        throw std::runtime_error("cannot resume the traced child");
    child.pending = 0;
    child.held = false;
}

// Resumes a held child (into its next system call, if syscalls) and waits
// for its next stop, as waitstop.
int resume(running& child, bool syscalls, int& ws) {
    letgo(child, syscalls);
    return waitstop(child, ws);
}

}  // namespace

void proceed(running& child) {
    // Past the exec first, where a traced child stops of its own.
    for (int ws = 0; resume(child, false, ws) >= 0;)
        if (ws >> 16 == PTRACE_EVENT_EXEC) return letgo(child, false);
}

bool stopafter(running& child, long nr) {
    int ws = 0;
    return stopbefore(child, nr) && resume(child, true, ws) >= 0;
}

bool stopbefore(running& child, long nr) {
    for (int ws = 0;;) {
        const int got = resume(child, true, ws);
        if (got < 0) return false;
        __ptrace_syscall_info info{};
        if (got != 0 || ptrace(PTRACE_GET_SYSCALL_INFO, child.pid, sizeof info, &info) <= 0) continue;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && long(info.entry.nr) == nr) return true;
    }
}

bool stopat(running& child, int sig) {
    for (int ws = 0;;) {
        const int got = child.held ? resume(child, false, ws) : waitstop(child, ws);
        if (got < 0) return false;
        if (got == sig) return true;
    }
}

std::string tracecannot() {
    const pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return "cannot start a child to trace";
    const bool traced = WIFSTOPPED(ws);  // it stops only if traced: the SIGSTOP ends it otherwise
    for (; WIFSTOPPED(ws); waitpid(pid, &ws, 0)) ptrace(PTRACE_CONT, pid, nullptr, 0);
    return traced ? "" : "this machine does not let a process trace its children (ptrace)";
}

result finish(running& child) {
    result r{-1, 0, "", ""};
    int ws = 0;
    if (child.traced) {
        for (int got = child.held ? 0 : waitstop(child, ws); got >= 0;) got = resume(child, false, ws);
    } else {
        drain(child.pid, child.out, child.err, r.out, r.err);
        while (waitpid(child.pid, &ws, 0) < 0)
            if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    if (child.io) {
        if (fs::exists(child.io->path / "out")) r.out = slurp(child.io->path / "out");
        r.err = slurp(child.io->path / "err");
    }
    return r;
}

result run(const std::vector<std::string>& argv, const fs::path& cwd, limits lim) {
    auto child = start(argv, cwd, lim);
    return finish(child);
}

fs::path program() {
    const char* named = std::getenv("RECSMITH");
    return named && *named ? named : RECSMITH_PROGRAM;
}

std::vector<std::string> recsmithcmd(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (const char* runner = std::getenv("RECSMITH_RUNNER"); runner && *runner) argv.push_back(runner);
    argv.push_back(program().string());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

result recsmith(const std::vector<std::string>& args, const fs::path& cwd, limits lim) {
    auto argv = recsmithcmd(args);
    if (lim.nobody) {
        // The build may lie where that user cannot go (a clone under /root):
        // a copy goes where the test files go, made once and kept to the end.
        static const auto copy = [] {
            auto dir = std::make_shared<tempdir>();
            const fs::path to = dir->path / program().filename();
            fs::copy_file(program(), to);
            // Both as every user may reach them, whatever the umask that built
            // the program (a build under umask 077 links it 0700).
            const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
            fs::permissions(to, shared);
            fs::permissions(dir->path, shared);
            return std::make_pair(dir, to.string());
        }();
        argv[foreign() ? 1 : 0] = copy.second;
    }
    return run(argv, cwd, lim);
}

std::string nobodycannot() {
    if (geteuid() != 0) return "needs root, to run the program as user 65534";
    if (getpwuid(65534) == nullptr) return "there is no user 65534 here";
    // The test directories and the copy of the program go under the
    // temporary directory: that user must be able to get there.
    for (fs::path d = fs::canonical(fs::temp_directory_path()); !d.empty(); d = d.parent_path()) {
        struct stat st {};
        if (stat(d.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return "user 65534 cannot reach the temporary directory through " + d.string();
        if (d == d.root_path()) break;
    }
    return "";
}

bool dynamic() {
    // A program that names a dynamic loader (PT_INTERP) loads libraries.
    std::ifstream in(program(), std::ios::binary);
    Elf64_Ehdr eh{};
    if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        in.seekg(std::streamoff(eh.e_phoff + std::uint64_t(i) * eh.e_phentsize));
        if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) return false;
        if (ph.p_type == PT_INTERP) return true;
    }
    return false;
}

bool windows() { return program().extension() == ".exe"; }

bool foreign() {
    const char* runner = std::getenv("RECSMITH_RUNNER");
    return runner != nullptr && *runner != '\0';
}

bool have(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((fs::path(d) / program).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace support
