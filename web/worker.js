// The conversion, in a Web Worker of its own so that the page stays
// responsive: the program itself (createRecsmith, built by Emscripten from
// the same sources as the command line's) runs with NAME and the address
// as its arguments, NAME.bin being the chosen file and NAME.hex a device
// whose bytes come back to the page. The page starts the worker ahead of
// its first run, and the worker sets a new instance of the program up (its
// own memory and files, from the module the page compiled) at once and
// again after each run, so that a run starts at once and none sees
// anything of the one before.
//
// The image is read from the File as the program asks for it (or, where
// this browser lets no worker read a File, from the slices the page read
// for it), and NAME.hex is kept as Blobs: only the output is held, never
// the whole image.
//
// In:  first {module: WebAssembly.Module}, the program's, or {bytes}, its
//      WebAssembly to compile here; then
//      {file: File, name: string, address: string or null, slice: bytes
//       of the image read at a time, slices: ArrayBuffers of that size, the
//       whole image in order, or null}
// Out: {cannotread: true} at once, if this worker cannot read the File;
//      else {lines: Uint8Array, the program's first console line as it
//      wrote it}, and {progress: bytes read so far, counting both reads of
//      the image}, any number of them, then
//      {console: Uint8Array, status: number, hex: Blob, size: bytes written,
//       records: data records, reach: first record past FFFF or null,
//       map: Uint16Array, from: the address of the image's first byte, or
//       null where no record tells, unreadable: true if a read of the File
//       failed, changed: true if the File read otherwise the second time},
//      or {failed: string, size: bytes written} when the browser cannot run
//      the conversion.
"use strict";

// The output is gathered in one buffer of this size, a Blob made of it
// each time it fills: the worker's own memory holds one part while the
// browser keeps the rest, and the bytes are copied twice, once from the
// program's memory and once into the Blob.
const part = 16 << 20;
// Bytes of the File read at a time: each read costs the browser (Chromium
// most) a few milliseconds more than the copy.
const readahead = 16 << 20;

// A digest of the bytes of one read, to tell whether reading the same
// range again gave the same bytes: two 32-bit hashes of its words.
function digest(bytes) {
  const n = bytes.length >> 2, words = new Int32Array(bytes.buffer, bytes.byteOffset, n);
  let h = bytes.length | 0, g = 0x9e3779b9;
  for (let i = 0; i < n; ++i) {
    const w = words[i];
    h = Math.imul((h << 13) | (h >>> 19), 0x01000193) ^ w;
    g = Math.imul(g + w, 0x85ebca77) ^ (g >>> 15);
  }
  for (let i = n * 4; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 0x01000193);
  return `${h >>> 0}.${g >>> 0}`;
}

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
        // The usual case: the line's start is all here, read in place.
        this.skip = this.record(bytes, at);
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
  // Some engines let no worker read a File (WebKit, for a page opened from
  // disk): the page then reads it for us.
  if (!slices && file.size > 0) {
    try {
      new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
    } catch (e) {
      postMessage({cannotread: true});
      return;
    }
  }
  const consolebytes = [];
  let sent = false;
  const parts = [];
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
    // each read's digest is kept, and once the program is done the image is
    // read again; a read that differs the second time, or a size or date
    // that changed, is an image that changed while it was read.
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
    const reads = [];  // [position, bytes, digest] of each read of the File
    const when = [file.size, file.lastModified];
    const readslice = (position, size) => {
      if (slices) {
        aheadat = position - (position % slice);
        return new Uint8Array(slices[aheadat / slice]);
      }
      // The slice before is let go at once (where this browser can),
      // rather than held until the memory is collected.
      if (ahead) ahead.buffer.transfer?.(0);
      aheadat = position;
      const want = Math.min(size, position + readahead) - position;
      const got = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + want)));
      if (got.length !== want) throw new RangeError("the file is shorter than when it was chosen");
      reads.push([position, want, digest(got)]);
      return got;
    };
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      const size = stream.node.size;
      if (position >= size) return 0;
      if (!ahead || position < aheadat || position >= aheadat + ahead.length) {
        try {
          ahead = readslice(position, size);
          scan(ahead, aheadat);
        } catch (e) {
          ahead = null;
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

    // NAME.hex is a device: what the program writes there comes back here.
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
            parts.push(new Blob([gathered]));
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
    // Read as the program read it, with this worker's own reader: the
    // same ranges read side by side as Blobs (arrayBuffer()) gave back the
    // first reading's bytes in Firefox and WebKit, file changed or not.
    let changed = file.size !== when[0] || file.lastModified !== when[1];
    for (const [position, want, was] of status === 0 && !unreadable ? reads : []) {
      if (changed) break;
      try {
        changed = digest(new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + want)))) !== was;
      } catch (e) {
        changed = true;
      }
      postMessage({progress: file.size + position + want});
    }
    parts.push(new Blob([gathered.subarray(0, held)]));
    gathered = null;
    // Offered as bytes, not text: Chromium gives a text file a .txt of its
    // own where it has dropped the name's leading dots.
    const from = map.first === null ? null : (((map.first - (zerosbefore - (zerosbefore % 32))) % 65536) + 65536) % 65536;
    postMessage({console: Uint8Array.from(consolebytes), status, hex: new Blob(parts, {type: "application/octet-stream"}),
                 size: written, records: map.records, reach: map.reach, map: map.counts(), from, unreadable, changed});
    ready = setup();  // for the next run
    ready.catch(() => {});
  } catch (e) {
    gathered = null;
    parts.length = 0;
    postMessage({failed: String(e && e.message ? e.message : e), size: written});
  }
};
