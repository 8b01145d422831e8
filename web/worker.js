// The conversion, in a Web Worker of its own so that the page stays
// responsive: the program itself (createRecsmith, built by Emscripten from
// the same sources as the command line's) runs with NAME and the address
// as its arguments, NAME.bin being the chosen file and NAME.hex a device
// whose bytes go to the page as they are written. The page starts the
// worker ahead of its first run, and the worker sets a new instance of the
// program up (its own memory and files, from the module the page compiled)
// at once and again after each run, so that a run starts at once and none
// sees anything of the one before. digester is the page's, added to this
// script by the page, which checks the digest of each read against its own
// reading of the image.
//
// The image is read from the File as the program asks for it (or, where
// this browser lets no worker read a File, from the slices the page read
// for it): only a slice of it is held at a time, never the whole image.
//
// In:  first {module: WebAssembly.Module}, the program's, or {bytes}, its
//      WebAssembly to compile here; then
//      {file: File, name: string, address: string or null, slice: bytes
//       of the image read at a time, slices: ArrayBuffers of that size, the
//       whole image in order, or null}
// Out: {cannotread: true} at once, if the first read of the File failed
//      (this worker cannot read it, or it changed since it was chosen: the
//      page tells which); else {lines: Uint8Array, the program's first
//      console line as it wrote it}, {read: [position, bytes, digest], a
//      read of the File as the program got it}, {progress: bytes of the
//      image the program has read}, {part: Blob, the next bytes of
//      NAME.hex, last: its last byte} and {spent: ArrayBuffer, a read the
//      worker is done with, for the page to free}, any number of them, then
//      {console: Uint8Array, status: number, part: Blob, the last bytes
//       of NAME.hex, last: its last byte, size: bytes written, records:
//       data records, reach: first record past FFFF or null, map:
//       Uint16Array, from: the address of the image's first byte, or null
//       where no record tells, unreadable: true if a read of the File
//       failed},
//      or {failed: string, size: bytes written} when the browser cannot run
//      the conversion.
"use strict";

// The output is gathered in one buffer of this size, a Blob made of it
// each time it fills and handed to the page: the worker's own memory holds
// one part while the browser keeps the rest. Smaller parts cost Chromium
// more (each Blob has a cost of its own); larger ones leave more to hand
// over once the program is done.
const part = 16 << 20;
// Bytes of the File read at a time: each read costs the browser (Chromium
// most) a few milliseconds more than the copy.
const readahead = 16 << 20;

// Lets go of buffer, an ArrayBuffer, at once: handed to the page, which
// frees it. One merely dropped waits for a collection, which a worker busy
// in the program does not get to: Chromium kept 7 reads of 16 MiB at a
// time, 75 MiB more at the peak of a 256 MiB image (Firefox 15). Freed
// here, each would cost Firefox 20 ms of the run; handed over, it costs
// the page's thread that, beside the run.
const release = (buffer) => postMessage({spent: buffer}, [buffer]);

// Where each data record lands in the 64 KiB address space: the count of
// records covering every address, read off the lines as they are written
// (":LLAAAA" starts each; a line is 13 + 2 * LL bytes).
const digit = new Int8Array(256);
for (let c = 0; c < 16; ++c) digit["0123456789ABCDEF".charCodeAt(c)] = c;

class addressmap {
  constructor() {
    this.edges = new Int32Array(65537);
    this.line = new Uint8Array(7);
    this.have = 0;  // bytes of a line's start kept from the previous write
    this.skip = 0;  // bytes of the current line still to pass over
    this.records = 0;  // data records seen
    this.reach = null;  // the first record that reaches past FFFF: {addr, n}
    this.first = null;  // the address of the first data record
  }

  // Counts the record whose line starts at head[at]; the line's length.
  record(head, at) {
    const n = digit[head[at + 1]] * 16 + digit[head[at + 2]];
    const addr = ((digit[head[at + 3]] * 16 + digit[head[at + 4]]) * 16 + digit[head[at + 5]]) * 16 + digit[head[at + 6]];
    if (n === 0) return 13;  // the end-of-file record
    this.records += 1;
    if (this.first === null) this.first = addr;
    // Addresses are 16 bits: a record that reaches past FFFF goes on at 0000.
    const end = addr + n;
    if (end > 65536 && this.reach === null) this.reach = {addr, n};
    this.edges[addr] += 1;
    if (end <= 65536) {
      this.edges[end] -= 1;
    } else {
      this.edges[65536] -= 1;
      this.edges[0] += 1;
      this.edges[end - 65536] -= 1;
    }
    return 13 + 2 * n;
  }

  add(bytes) {
    let at = 0;
    while (at < bytes.length) {
      if (this.skip > 0) {
        const n = Math.min(this.skip, bytes.length - at);
        this.skip -= n;
        at += n;
      } else if (this.have === 0 && at + 7 <= bytes.length) {
        // The usual case: lines whose starts are all here, read in place
        // one after another; the last may go on in the next write.
        do at += this.record(bytes, at); while (at + 7 <= bytes.length);
        if (at > bytes.length) {
          this.skip = at - bytes.length;
          at = bytes.length;
        }
      } else {
        // A line's start split between two writes: gathered first.
        const n = Math.min(7 - this.have, bytes.length - at);
        this.line.set(bytes.subarray(at, at + n), this.have);
        this.have += n;
        at += n;
        if (this.have === 7) {
          this.skip = this.record(this.line, 0) - 7;
          this.have = 0;
        }
      }
    }
  }

  counts() {
    const c = new Uint16Array(65536);
    let run = 0;
    for (let a = 0; a < 65536; ++a) {
      run += this.edges[a];
      c[a] = Math.min(run, 65535);
    }
    return c;
  }
}

// The program's WebAssembly, the instance set up for the next run (a
// promise of its Module), and where its console bytes go: the run's.
let wasm = null, ready = null;
let put = () => {};

// Instantiates the program from the module (or bytes) the page sent, with
// its console going to put(); the program's Module.
function setup() {
  put = () => {};
  return new Promise((resolve, reject) => {
    createRecsmith({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(wasm, imports).then((got) => done(got.instance || got), reject);
        return {};
      },
      // Console bytes exactly as the program writes them, CR LF and all.
      preRun: [(m) => m.FS.init(null, (c) => { if (c !== null) put(c); }, () => {})],
    }).then(resolve, reject);
  });
}

onmessage = async (event) => {
  if ("module" in event.data || "bytes" in event.data) {
    wasm = event.data.module || event.data.bytes;
    ready = setup();
    ready.catch(() => {});  // the run says why
    return;
  }
  const {file, name, address, slice, slices} = event.data;
  const consolebytes = [];
  let sent = false;
  let gathered = new Uint8Array(part), held = 0, written = 0, unreadable = false;
  const map = new addressmap();
  try {
    put = (c) => {
      consolebytes.push(c);
      // The first line (the starting address) goes to the page at once;
      // the rest comes with the result. Lines shown as they came (the
      // wraps of a large image) cost Chromium the result: it could no
      // longer read a 600 MiB Blob back.
      if (c === 10 && !sent) {
        sent = true;
        postMessage({lines: Uint8Array.from(consolebytes)});
      }
    };
    const program = await ready;
    const FS = program.FS;
    const WORKERFS = FS.filesystems.WORKERFS;

    // The image is read straight from the File, readahead bytes at a time.
    // A File that cannot be read (changed on disk since it was chosen) is a
    // failed read for the program, which says so as it always does; so is
    // one that gives fewer bytes than asked (Firefox, for a file rebuilt
    // smaller; WebKit, for one being rewritten), which would otherwise read
    // as a shorter file. And a browser may read a file as it is now, not as
    // it was chosen (Firefox, for one rebuilt or replaced during the run):
    // each read goes to the page with its digest, and the page reads the
    // image again once the program has read the last of it.
    const EIO = 29;
    // The first byte that is not zero places the first data record in the
    // image: its block's offset and the record's address give where the
    // image starts.
    let zerosbefore = 0, nonzero = false;
    const scan = (bytes, at) => {
      if (nonzero || at !== zerosbefore) return;
      const i = bytes.findIndex((b) => b !== 0);
      nonzero = i >= 0;
      zerosbefore += nonzero ? i : bytes.length;
    };
    let ahead = null, aheadat = 0, reported = 0;
    const reader = slices ? null : new FileReaderSync();
    // Each read of the File: checked whole, told to the page, scanned.
    const took = (position, want, got) => {
      if (got.length !== want) throw new RangeError("the file is shorter than when it was chosen");
      postMessage({read: [position, want, new digester().add(got).value()]});
      scan(got, position);
      return got;
    };
    const readslice = (position, size) => {
      if (slices) {
        aheadat = position - (position % slice);
        const got = new Uint8Array(slices[aheadat / slice]);
        scan(got, aheadat);
        return got;
      }
      aheadat = position;
      const want = Math.min(size, position + readahead) - position;
      return took(position, want, new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + want))));
    };
    // The first read, before the program starts: where it fails, this
    // worker cannot read the File (WebKit, for a page opened from disk) or
    // the File changed since it was chosen, and the page reads it itself
    // (for this run and the next) or finds it changed.
    if (!slices && file.size > 0) {
      try {
        ahead = readslice(0, file.size);
      } catch (e) {
        postMessage({cannotread: true});
        return;
      }
    }
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      const size = stream.node.size;
      if (position >= size) return 0;
      if (!ahead || position < aheadat || position >= aheadat + ahead.length) {
        // The read before is let go first (the page's slices are kept).
        if (ahead && !slices) release(ahead.buffer);
        ahead = null;
        try {
          ahead = readslice(position, size);
        } catch (e) {
          unreadable = true;
          throw new FS.ErrnoError(EIO);
        }
      }
      const n = Math.min(length, aheadat + ahead.length - position);
      buffer.set(ahead.subarray(position - aheadat, position - aheadat + n), offset);
      if (position + n - reported >= (1 << 20)) {
        reported = position + n;
        postMessage({progress: reported});
      }
      return n;
    };
    FS.mkdir("/image");
    FS.mount(WORKERFS, {blobs: [{name: name + ".bin", data: file}]}, "/image");

    // NAME.hex is a device: what the program writes there goes to the page.
    const device = FS.makedev(64, 0);
    FS.registerDevice(device, {
      open() {},
      close() {},
      read() { return 0; },
      write(stream, buffer, offset, length) {
        const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
        map.add(bytes);
        for (let at = 0; at < length;) {
          const n = Math.min(length - at, part - held);
          gathered.set(bytes.subarray(at, at + n), held);
          held += n;
          at += n;
          if (held === part) {
            postMessage({part: new Blob([gathered]), last: gathered[part - 1]});
            held = 0;
          }
        }
        written += length;
        return length;
      },
    });
    FS.mkdir("/run");
    FS.chdir("/run");
    FS.symlink("/image/" + name + ".bin", name + ".bin");
    FS.mkdev(name + ".hex", device);

    const status = program.callMain(address === null ? [name] : [name, address]);
    ahead = null;
    const last = new Blob([gathered.subarray(0, held)]), lastbyte = held ? gathered[held - 1] : 0;
    gathered = null;
    const from = map.first === null ? null : (((map.first - (zerosbefore - (zerosbefore % 32))) % 65536) + 65536) % 65536;
    postMessage({console: Uint8Array.from(consolebytes), status, part: last, last: lastbyte, size: written, records: map.records,
                 reach: map.reach, map: map.counts(), from, unreadable});
    ready = setup();  // for the next run
    ready.catch(() => {});
  } catch (e) {
    gathered = null;
    postMessage({failed: String(e && e.message ? e.message : e), size: written});
  }
};
