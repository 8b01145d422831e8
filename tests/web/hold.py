# Holds up the reading of a file the way another program on this computer
# can: with a write lease (fcntl F_SETLEASE), under which the kernel keeps
# every other open of the file waiting until the lease is let go (or the
# system's lease-break-time passes, 45 s by default). Between two opens the
# lease is taken again at once, so each open waits its turn; each one is a
# line on stdout, "waiting N", counting from 1. Open number HOLD stays
# waiting until a line comes on stdin: "go" lets it go on; "write PATH"
# first makes the file's bytes those of PATH, in place, as a program that
# rewrites the file does; "keep PATH" does the same and gives the file back
# the date it had, as cp -p and touch -r do. Opens after HOLD go on freely;
# with "on", each is still told, and let go at once. Writes "held" once the
# first lease is taken.
#
# usage: python3 hold.py FILE HOLD [on]
import fcntl
import os
import signal
import sys
import time

path, hold, on = sys.argv[1], int(sys.argv[2]), sys.argv[3:] == ["on"]
# The kernel asks for the lease back with SIGIO: taken when it comes.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGIO})


def lease():
    # Taken only while no other process has the file open: between two reads.
    while True:
        fd = os.open(path, os.O_RDWR)
        try:
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
            return fd
        except OSError:
            os.close(fd)
            time.sleep(0.0002)


fd = lease()
print("held", flush=True)
n = 0
while n < hold or on:
    signal.sigwait({signal.SIGIO})
    n += 1
    print(f"waiting {n}", flush=True)
    if n == hold:
        line = sys.stdin.readline().split(maxsplit=1)
        if line and line[0] in ("write", "keep"):
            was = os.fstat(fd)
            # The lease's own descriptor: it breaks no lease of its own.
            with open(line[1].strip(), "rb") as f:
                at = 0
                while piece := f.read(4 << 20):
                    os.pwrite(fd, piece, at)
                    at += len(piece)
            os.ftruncate(fd, at)
            if line[0] == "keep":
                os.utime(fd, ns=(was.st_atime_ns, was.st_mtime_ns))
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    os.close(fd)
    if n < hold or on:
        fd = lease()
