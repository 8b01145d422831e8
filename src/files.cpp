// The rules for the run's two files, the same on every platform: which
// opens are refused and in what order, the lock that one run at a time
// holds, the image taken as it stands once that lock is held and checked
// at the end, and a destination that no failure or interrupt leaves
// half-written under any name. Each platform only supplies the calls
// (system.h).
#include <atomic>

#include "platform.h"
#include "system.h"

namespace recsmith {

namespace {

// The destination while the run holds it: the run's own handle on it, which
// no close of the stream takes away and an interrupt or a failed run
// empties it through, and the name and file it was opened as. Until the run
// begins to write it, it is as it was, and only a file that this run made
// has to go.
struct guarded {
    sys::handle h = sys::none;
    sys::fileid id;
    const char* name = nullptr;
    bool direct = false;             // name reached it by itself, not through a link
    const char* created = nullptr;   // the name this run made it under, if it did
    bool createddirect = false;
    bool emptied = false;            // from begin() on
};
guarded slot;
std::atomic<guarded*> doomed{nullptr};
static_assert(std::atomic<guarded*>::is_always_lock_free, "an interrupt needs a lock-free atomic");

// The source as it stood once the destination was held: what the run
// converts, and what it must still be at the end.
sys::fileid began;

// Removes name where it is the file's one and only own name: reached by
// itself when it was opened (direct), and at this very moment the file's
// only name. Async-signal-safe.
void unnameown(const char* name, const sys::fileid& id, sys::handle h, bool direct) noexcept {
    if (direct && sys::links(h) == 1) sys::unname(name, id, h);
}

// Takes back what the run did to the file: empties it and removes its name
// where that is still this file's own and only name; before the run wrote
// it, removes only a file that the run made. Async-signal-safe.
void scrap(const guarded& d) noexcept {
    if (!d.emptied) {
        if (d.created != nullptr) unnameown(d.created, d.id, d.h, d.createddirect);
        return;
    }
    // Should emptying fail, the name still goes where it may.
    (void)sys::truncate(d.h);
    unnameown(d.name, d.id, d.h, d.direct);
}

// True if name reaches the file id.
bool named(const char* name, const sys::fileid& id) noexcept {
    sys::fileid now;
    return sys::identify(name, now) && sys::same(now, id);
}

// True if standard output (1) or standard error (2) writes to the file id.
bool writesto(int which, const sys::fileid& id) noexcept {
    sys::fileid con;
    return sys::stdfile(which, con) && sys::same(id, con);
}

// True if standard output (1) or standard error (2) writes to name.
bool writesto(int which, const char* name) noexcept {
    sys::fileid con;
    return sys::stdfile(which, con) && named(name, con);
}

// Opens name for writing without emptying it: the file there, or one that
// this call makes, whose path is then created (the target, for a symbolic
// link to nothing).
sys::got reach(const char* name, sys::handle& h, const char*& created) noexcept {
    created = nullptr;
    const char* path = name;
    for (int hops = 0; hops < 40; ++hops) {
        const sys::got there = sys::openw(path, sys::mode::existing, h);
        if (there != sys::got::missing) return there;
        const sys::got made = sys::openw(path, sys::mode::fresh, h);
        if (made == sys::got::ok) created = path;
        if (made != sys::got::exists) return made;
        // A link to a file yet to be made: that file is made next time
        // round. Where that cannot be told, the name is opened as it comes,
        // and what it reaches is not this call's to take back.
        const char* to = sys::follow(path);
        if (to == nullptr) return sys::openw(path, sys::mode::any, h);
        path = to;
    }
    return sys::got::failed;
}

// A refusal leaves the file as it was: one that this call made (created)
// goes again.
opened refuse(sys::handle h, const char* created, opened how) noexcept {
    sys::fileid id;
    if (created != nullptr && sys::identify(h, id)) unnameown(created, id, h, sys::direct(created, h));
    sys::shut(h);
    return how;
}

// The destination half of one try at openfiles, with the source open as
// src from the name from; again is set where a name has come to reach
// another file while this waited, and both are to be opened anew.
opened towards(const char* to, const char* from, std::FILE* src, bool wait, std::FILE*& out, bool& again) noexcept {
    sys::fileid in;
    if (!sys::identify(src, in)) return opened::nosource;
    // `recsmith rom >> rom.bin`: the console lines would go into the image.
    if (writesto(1, in)) return opened::srcstdout;
    sys::handle h = sys::none;
    const char* created = nullptr;
    switch (reach(to, h, created)) {
        case sys::got::ok:
            break;
        case sys::got::inuse:  // cmd's `recsmith rom > rom.hex` on Windows
            return writesto(1, to) ? opened::isstdout : opened::failed;
        default:
            return opened::failed;
    }
    // Opened without truncation: if it is the source under another name (a
    // link), not a byte of the image may be lost before that is known.
    sys::fileid dst;
    if (!sys::identify(h, dst)) return refuse(h, created, opened::failed);
    if (sys::same(dst, in)) return refuse(h, created, opened::issource);
    // `recsmith rom > rom.hex`: the console lines would go into the records.
    if (writesto(1, dst)) return refuse(h, created, opened::isstdout);
    // Only a file on a disk has anything to lose: a device, a FIFO or a
    // socket is written as it stands, by as many runs as like.
    if (!dst.regular) {
        out = sys::stream(h);
        began = in;
        return out != nullptr ? opened::ok : opened::failed;
    }
    // Another run writing it is waited for, where the file system has
    // locks; where it has none, runs go on without. A file that another run
    // holds is that run's, even one that this call has just made.
    switch (sys::lock(h, wait)) {
        case sys::lockres::taken:
        case sys::lockres::unsupported:
            break;
        case sys::lockres::busy:
            return refuse(h, nullptr, opened::busy);
        case sys::lockres::failed:
            return refuse(h, created, opened::failed);
    }
    // The lock may come only once that run has removed the file: then the
    // name is another file or none (or, on Windows, still this file until
    // our own handle goes). The image may have been rebuilt meanwhile, in
    // place (what is read from now on is the new one) or as a new file.
    if (!sys::identify(h, dst) || dst.going || !named(to, dst) || !sys::identify(src, in) || !named(from, in)) {
        again = true;
        return refuse(h, nullptr, opened::failed);
    }
    // Everything that can fail without a trace comes before the emptying.
    // The stream writes through a handle of its own, so that h outlives it.
    const sys::handle w = sys::twin(h);
    std::FILE* f = w != sys::none ? sys::stream(w) : nullptr;
    if (f == nullptr) return refuse(h, created, opened::failed);
    slot.h = h;
    slot.id = dst;
    slot.name = to;
    slot.direct = sys::direct(to, h);
    slot.created = created;
    slot.createddirect = created != nullptr && sys::direct(created, h);
    slot.emptied = false;
    doomed.store(&slot);
    began = in;
    out = f;
    return opened::ok;
}

}  // namespace

void interrupted() noexcept {
    if (const guarded* d = doomed.exchange(nullptr)) scrap(*d);
}

bool into(console c, const char* from, const char* to) noexcept {
    if (c == console::none) return false;
    const int which = c == console::err ? 2 : 1;
    return writesto(which, from) || writesto(which, to);
}

opened openfiles(const char* from, const char* to, bool wait, std::FILE*& in, std::FILE*& out) noexcept {
    in = nullptr;
    out = nullptr;
    // A file that another run let go, and removed, while we waited for its
    // lock, or an image rebuilt meanwhile, is opened anew: a few times at
    // most.
    for (int tries = 0; tries < 8; ++tries) {
        // Opening one could wait for ever (COM1, AUX) or read another thing.
        if (sys::device(from)) return opened::device;
        // Before the destination is touched, and open to interrupts: a
        // FIFO's open waits for its writer.
        std::FILE* src = sys::openread(from);
        if (src == nullptr) return opened::nosource;
        bool again = false;
        opened how;
        {
            // From the open to the guard, all or nothing: an interrupt before
            // the open leaves an older file untouched, one after it finds it
            // guarded.
            const sys::holdoff block;
            how = towards(to, from, src, wait, out, again);
        }
        if (how == opened::ok) {
            in = src;
            return how;
        }
        (void)std::fclose(src);
        if (!again) return how;
    }
    return opened::failed;
}

bool begin() noexcept {
    const sys::holdoff block;
    guarded* d = doomed.load();
    if (d == nullptr) return true;
    if (!sys::truncate(d->h)) return false;
    d->emptied = true;
    return true;
}

bool steady(std::FILE* in, std::uint64_t read) noexcept {
    if (!began.regular) return true;
    sys::fileid now;
    return sys::identify(in, now) && now.size == began.size && now.modified == began.modified &&
           now.changed == began.changed && (began.size == 0 || read == began.size);
}

bool keep(std::uint64_t written) noexcept {
    const sys::holdoff block;
    guarded* d = doomed.load();
    if (d == nullptr) return true;
    // Removed or replaced meanwhile (by make, rm or another program): what
    // was written reaches nobody under that name. Cut short or written over
    // by another program (cp, a shell's >), which every write of ours then
    // followed at the end: not this run's result alone.
    sys::fileid now;
    if (!named(d->name, d->id) || !sys::identify(d->h, now) || now.size != written) return false;
    doomed.store(nullptr);
    sys::shut(d->h);
    // A removal that waited only for our own handle to go (Wine tells its
    // holder nothing of it) takes the file now: that is no result either.
    return named(d->name, d->id);
}

void discard() noexcept {
    const sys::holdoff block;
    if (guarded* d = doomed.exchange(nullptr)) {
        scrap(*d);
        sys::shut(d->h);
    }
}

}  // namespace recsmith
