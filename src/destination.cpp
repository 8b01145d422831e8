// The rules for the run's two files, the same on every platform: which
// opens are refused and in what order, the lock that one run at a time
// holds, and a destination that no failure or interrupt leaves half-written
// under any name. Each platform only supplies the calls (system.h).
#include <atomic>

#include "platform.h"
#include "system.h"

namespace recsmith {

namespace {

// The destination while it is being written: the run's own handle on it,
// which no close of the stream takes away and an interrupt or a failed run
// empties it through, and the name and file it was opened as.
struct guarded {
    sys::handle h = sys::none;
    sys::fileid id;
    const char* name = nullptr;
    bool own = false;  // name may go with it
};
guarded slot;
std::atomic<guarded*> doomed{nullptr};
static_assert(std::atomic<guarded*>::is_always_lock_free, "an interrupt needs a lock-free atomic");

// Empties the file and removes its name where that is still this file's
// own and only name. Async-signal-safe.
void scrap(const guarded& d) noexcept {
    // Should emptying fail, the name still goes where it may.
    (void)sys::truncate(d.h);
    sys::unname(d.name, d.id, d.h, d.own);
}

// True if name reaches the file id.
bool named(const char* name, const sys::fileid& id) noexcept {
    sys::fileid now;
    return sys::identify(name, now) && sys::same(now, id);
}

// True if standard output (1) or standard error (2) writes to name.
bool writesto(int which, const char* name) noexcept {
    sys::fileid con;
    return sys::console(which, con) && named(name, con);
}

// True if standard output writes to the file id.
bool onstdout(const sys::fileid& id) noexcept {
    sys::fileid con;
    return sys::console(1, con) && sys::same(id, con);
}

// Opens name for writing without emptying it: the file there, or one that
// this call makes, whose path is then created (the target, for a symbolic
// link to nothing).
sys::got reach(const char* name, sys::handle& h, const char*& created) noexcept {
    created = nullptr;
    const char* path = name;
    for (int hops = 0; hops < 40; ++hops) {
        const sys::got there = sys::open(path, sys::mode::existing, h);
        if (there != sys::got::missing) return there;
        const sys::got made = sys::open(path, sys::mode::fresh, h);
        if (made == sys::got::ok) created = path;
        if (made != sys::got::exists) return made;
        // A link to a file yet to be made: that file is made next time
        // round. Where that cannot be told, the name is opened as it comes,
        // and what it reaches is not this call's to take back.
        const char* to = sys::follow(path);
        if (to == nullptr) return sys::open(path, sys::mode::any, h);
        path = to;
    }
    return sys::got::failed;
}

// A refusal leaves the file as it was: one that this call made goes again.
opened refuse(sys::handle h, const char* created, opened how) noexcept {
    sys::fileid id;
    if (created != nullptr && sys::identify(h, id)) sys::unname(created, id, h, sys::removable(h, created));
    sys::close(h);
    return how;
}

// One try at openout; again is set where the file it opened has lost its
// name meanwhile, and the name is to be opened anew.
opened attempt(const char* name, std::FILE* src, std::FILE*& out, bool& again) noexcept {
    sys::handle h = sys::none;
    const char* created = nullptr;
    switch (reach(name, h, created)) {
        case sys::got::ok:
            break;
        case sys::got::held:  // cmd's `recsmith rom > rom.hex` on Windows
            return writesto(1, name) ? opened::isstdout : opened::failed;
        default:
            return opened::failed;
    }
    // Opened without truncation: if it is the source under another name (a
    // link), not a byte of the image may be lost before that is known.
    sys::fileid dst;
    sys::fileid in;
    if (!sys::identify(h, dst) || !sys::identify(src, in)) return refuse(h, created, opened::failed);
    if (sys::same(dst, in)) return refuse(h, created, opened::issource);
    // `recsmith rom > rom.hex`: the console lines would go into the records.
    if (onstdout(dst)) return refuse(h, created, opened::isstdout);
    // Only a file on a disk has anything to lose: a device, a FIFO or a
    // socket is written as it stands, by as many runs as like.
    if (!dst.regular) {
        out = sys::stream(h);
        return out != nullptr ? opened::ok : opened::failed;
    }
    // Another run writing it is waited for; the lock may come only once
    // that run has removed the file, and then the name is another file or
    // none (or, on Windows, still this file until our own handle goes).
    if (!sys::lock(h)) return refuse(h, created, opened::failed);
    if (!sys::identify(h, dst) || dst.going || !named(name, dst)) {
        again = true;
        return refuse(h, nullptr, opened::failed);
    }
    // Everything that can fail without a trace comes before the emptying.
    // The stream writes through a handle of its own, so that h outlives it.
    const sys::handle w = sys::dup(h);
    std::FILE* f = w != sys::none ? sys::stream(w) : nullptr;
    if (f == nullptr) return refuse(h, created, opened::failed);
    if (!sys::truncate(h)) {
        (void)std::fclose(f);  // written to by nobody
        return refuse(h, created, opened::failed);
    }
    slot.h = h;
    slot.id = dst;
    slot.name = name;
    slot.own = sys::removable(h, name);
    doomed.store(&slot);
    out = f;
    return opened::ok;
}

}  // namespace

void interrupted() noexcept {
    if (const guarded* d = doomed.exchange(nullptr)) scrap(*d);
}

input openin(const char* name, std::FILE*& in) noexcept {
    in = nullptr;
    // Opening one could wait for ever (COM1, AUX) or read another thing.
    if (sys::device(name)) return input::isdevice;
    std::FILE* f = sys::openread(name);
    if (f == nullptr) return input::failed;
    // `recsmith rom >> rom.bin`: the console lines would go into the image.
    sys::fileid id;
    if (sys::identify(f, id) && onstdout(id)) {
        (void)std::fclose(f);
        return input::isstdout;
    }
    in = f;
    return input::ok;
}

opened openout(const char* name, std::FILE* src, std::FILE*& out) noexcept {
    // From the open to the guard, all or nothing: an interrupt before the
    // open leaves an older file untouched, one after it finds it guarded.
    const sys::held block;
    // A file that another run let go, and removed, while we waited for its
    // lock is opened anew: a few times at most.
    for (int tries = 0; tries < 8; ++tries) {
        bool again = false;
        const opened how = attempt(name, src, out, again);
        if (!again) return how;
    }
    return opened::failed;
}

bool keep() noexcept {
    const sys::held block;
    guarded* d = doomed.load();
    if (d == nullptr) return true;
    // Removed or replaced meanwhile (by make, rm or another program): what
    // was written reaches nobody under that name.
    if (!named(d->name, d->id)) return false;
    doomed.store(nullptr);
    sys::close(d->h);
    // A removal that waited only for our own handle to go (Wine tells its
    // holder nothing of it) takes the file now: that is no result either.
    return named(d->name, d->id);
}

void discard() noexcept {
    const sys::held block;
    if (guarded* d = doomed.exchange(nullptr)) {
        scrap(*d);
        sys::close(d->h);
    }
}

console aside(const char* source, const char* destination) noexcept {
    return writesto(2, source) || writesto(2, destination) ? console::none : console::err;
}

}  // namespace recsmith
