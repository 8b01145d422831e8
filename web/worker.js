// The conversion, in a Web Worker of its own so that the page stays
// responsive: the program itself (createRecsmith, built by Emscripten from
// the same sources as the command line's) runs with NAME and the address
// as its arguments, NAME.bin being the chosen file and NAME.hex a device
// whose bytes are kept here as they are written. Each worker makes one run:
// the page starts it ahead, and it sets the program up (from the module
// the page compiled) and converts a small image of its own once, unseen,
// so that the run it is then given goes as fast as any later one, on an
// instance of the program of its own. Once the run is done the worker
// holds its NAME.hex, and hands it to the page only for a Save, until the
// page ends the worker, which lets go of all of it at once. digester is the
// page's, added to this script by the page, which checks the digest of
// each read against its own reading of the image.
//
// The image is read from the File as the program asks for it (or, where
// this worker cannot read the File, from the slices the page read for
// it): only a slice of it is held at a time, never the whole image.
//
// In:  first {module: WebAssembly.Module}, the program's, or {bytes}, its
//      WebAssembly to compile here; then
//      {file: File, name: string, address: string or null}, and if the
//      worker said cannotread, one of {again: true} (read the File once
//      more) or {slices: ArrayBuffers of slice bytes each, the whole image
//      in order, slice: their size}; after the run, {give: true} for each
//      Save.
// Out: {holding: true} once this worker holds the lock named for it (the
//      page's sign that it ended: the lock goes with the worker), then
//      {ready: true} once the program is set up, or {failed: string} where
//      it cannot be; for a run: {cannotread: trouble}, where the first read
//      of the File failed, before the program starts (with again: true
//      where it failed once more); else {lines:
//      Uint8Array, the program's first console line as it wrote it},
//      {read: [position, bytes, digest], a read of the image as the
//      program got it}, {progress: bytes of the image the program has
//      read} and {spent: ArrayBuffer, a read the worker is done with, for
//      the page to free}, any number of them, then
//      {console: Uint8Array, status: number, size: bytes written, records:
//       data records, reach: first record past FFFF or null, map:
//       Uint16Array, from: the address of the image's first byte, or null
//       where no record tells, trouble: null, or how a read of the File
//       failed}, then {held: whether the browser gave back the end of every
//       part of NAME.hex}, or where this worker can read no Blob (WebKit,
//       for a page opened from disk) {held: null, ends: the last byte of
//       each part as a Blob of its own, for the page to read back, lasts:
//       the byte each ends in}; and for each
//       {give}, {result: Blob, NAME.hex},
//      or {failed: string, size: bytes written} when the browser cannot run
//      the conversion. A trouble is {short: true} for a read that gave
//      fewer bytes than asked, or {error: the browser's name for it}.
"use strict";

// Held from the start for as long as this worker lives: the page, waiting
// for the same lock, learns at once when the browser ends the worker, even
// in the middle of the program (which keeps the worker from hearing
// anything). Where a browser has no locks (a page served over plain http
// from another computer), the page cannot tell.
if (self.navigator.locks) {
  navigator.locks.request(self.name, () => {
    postMessage({holding: true});
    return new Promise(() => {});
  });
}

// The output is gathered in one buffer of this size, a Blob made of it
// each time it fills: the worker's own memory holds one part while the
// browser keeps the rest. Smaller parts cost Chromium more (each Blob has a
// cost of its own); larger ones leave more to make once the program is
// done.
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
const release = (post, buffer) => post({spent: buffer}, [buffer]);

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

// The program's WebAssembly, and the instance set up for the run (a
// promise of its Module).
let wasm = null, ready = null;
// Where the program's console bytes go: the run's.
let put = () => {};
// Where the page's answer goes once the first read failed: the run's.
let answered = () => {};
// NAME.hex, once the run is done (a Blob), for the page's Save.
let result = null;
// Whether this worker can read back a Blob it made (found as it sets up):
// WebKit's cannot, in a page opened from disk, nor a File.
let readsback = true;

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

// How a read of the File failed, as the page is told it.
const trouble = (e) => (e instanceof RangeError ? {short: true} : {error: String(e && e.name ? e.name : e)});

// Runs the program once on job ({file, name, address}), telling post()
// what the page is told; the program's instance is the one ready.
async function convert({file, name, address}, post) {
  const consolebytes = [];
  let sent = false;
  // No larger than NAME.hex can be: a record of 77 bytes at most for each
  // 32-byte block, and the end-of-file record.
  let gathered = new Uint8Array(Math.min(part, Math.ceil(file.size / 32) * 77 + 13)), held = 0, written = 0, failedread = null;
  // The Blobs of NAME.hex, the byte each ends in, and whether the browser
  // gives that byte back (each a promise).
  const parts = [], lasts = [], back = [];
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
        post({lines: Uint8Array.from(consolebytes)});
      }
    };
    const program = await ready;
    ready = null;
    const FS = program.FS;
    const WORKERFS = FS.filesystems.WORKERFS;

    // The image is read straight from the File, readahead bytes at a time.
    // A File that cannot be read (changed on disk since it was chosen, or
    // no longer readable) is a failed read for the program, which says so
    // as it always does; so is one that gives fewer bytes than asked
    // (Chromium, for a file deleted; Firefox, for one rebuilt smaller;
    // WebKit, for one being rewritten), which would otherwise read as a
    // shorter file. And a browser may read a file as it is now, not as it
    // was chosen (Firefox, for one rebuilt or replaced during the run):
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
    let slices = null, slice = 0;  // the page's reading of the image, where it read it
    const reader = new FileReaderSync();
    // Each read: checked whole, told to the page with its digest, scanned.
    const took = (position, want, got) => {
      if (got.length !== want) throw new RangeError("the file is shorter than when it was chosen");
      post({read: [position, want, new digester().add(got).value()]});
      scan(got, position);
      return got;
    };
    const readslice = (position, size) => {
      if (slices) {
        aheadat = position - (position % slice);
        const at = aheadat;
        return took(at, Math.min(slice, size - at), new Uint8Array(slices[at / slice]));
      }
      aheadat = position;
      const want = Math.min(size, position + readahead) - position;
      return took(position, want, new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + want))));
    };
    // The first read, before the program starts. Where it fails, the page
    // reads a little of the image itself: if it cannot either, it says why;
    // if it can, this worker cannot read the File (WebKit, for a page
    // opened from disk) or could not for a moment, and the page answers
    // with the image as it read it, or asks for one more try.
    if (file.size > 0) {
      for (let tries = 0; !ahead;) {
        try {
          ahead = readslice(0, file.size);
        } catch (e) {
          if (tries++ > 0) return post({cannotread: trouble(e), again: true});
          const answer = new Promise((resolve) => { answered = resolve; });
          post({cannotread: trouble(e)});
          const got = await answer;
          if (got.slices) ({slices, slice} = got);
        }
      }
    }
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      const size = stream.node.size;
      if (position >= size) return 0;
      if (!ahead || position < aheadat || position >= aheadat + ahead.length) {
        // The read before is let go first (the page's slices are kept).
        if (ahead && !slices) release(post, ahead.buffer);
        ahead = null;
        try {
          ahead = readslice(position, size);
        } catch (e) {
          failedread = trouble(e);
          throw new FS.ErrnoError(EIO);
        }
      }
      const n = Math.min(length, aheadat + ahead.length - position);
      buffer.set(ahead.subarray(position - aheadat, position - aheadat + n), offset);
      if (position + n - reported >= (1 << 20)) {
        reported = position + n;
        post({progress: reported});
      }
      return n;
    };
    FS.mkdir("/image");
    FS.mount(WORKERFS, {blobs: [{name: name + ".bin", data: file}]}, "/image");

    // NAME.hex is a device: what the program writes there is kept in
    // parts. Only what the browser surely holds is offered: it may lose a
    // part it could not store (Chromium, on a full disk), and say nothing
    // until that part is read. Each is read back at once, by the browser
    // while the program goes on; where this worker cannot, by the page.
    const keep = (bytes) => {
      const p = new Blob([bytes]), last = bytes[bytes.length - 1];
      parts.push(p);
      lasts.push(last);
      if (readsback) back.push(p.slice(p.size - 1).arrayBuffer().then((got) => new Uint8Array(got)[0] === last, () => false));
    };
    const device = FS.makedev(64, 0);
    FS.registerDevice(device, {
      open() {},
      close() {},
      read() { return 0; },
      write(stream, buffer, offset, length) {
        const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
        map.add(bytes);
        for (let at = 0; at < length;) {
          const n = Math.min(length - at, gathered.length - held);
          gathered.set(bytes.subarray(at, at + n), held);
          held += n;
          at += n;
          if (held === gathered.length) {
            keep(gathered);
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
    // The page draws the map while the last part is kept and read back.
    const from = map.first === null ? null : (((map.first - (zerosbefore - (zerosbefore % 32))) % 65536) + 65536) % 65536;
    post({console: Uint8Array.from(consolebytes), status, size: written, records: map.records, reach: map.reach,
          map: map.counts(), from, trouble: failedread});
    if (held) keep(gathered.subarray(0, held));
    gathered = null;
    if (status !== 0 || failedread) return;
    // Offered as bytes, not text: Chromium gives a text file a .txt of its
    // own where it has dropped the name's leading dots.
    result = new Blob(parts, {type: "application/octet-stream"});
    // The page is given only the end of each part: a part it had held
    // would stay with WebKit until the page's garbage was collected, long
    // after this worker ended (some 170 MiB more over 16 runs of 16 MiB).
    post(readsback ? {held: (await Promise.all(back)).every((got) => got)} : {held: null, ends: parts.map((p) => p.slice(p.size - 1)), lasts});
  } catch (e) {
    gathered = null;
    post({failed: String(e && e.message ? e.message : e), size: written});
  }
}

// An image of 64 KiB and a little more, of data and zero blocks, converted
// from F000 so that the addresses wrap: the paths a run takes, first taken
// unseen.
function warmup() {
  const bytes = new Uint8Array(65536 + 40);
  for (let i = 0, x = 1; i < bytes.length; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[i] = (i >> 5) % 3 === 0 ? 0 : x >>> 24;
  }
  // Told nothing; where this worker cannot read the File, it is given the
  // image as the page would give it.
  return convert({file: new File([bytes], "warm.bin"), name: "warm", address: "F000"}, (m) => {
    if (m.cannotread) answered({slices: [bytes.buffer], slice: bytes.length});
  });
}

onmessage = async ({data}) => {
  if ("module" in data || "bytes" in data) {
    wasm = data.module || data.bytes;
    try {
      readsback = await new Blob([Uint8Array.of(1)]).arrayBuffer().then(() => true, () => false);
      ready = setup();
      await ready;
      await warmup();
      result = null;
      ready = setup();
      await ready;
    } catch (e) {
      postMessage({failed: String(e && e.message ? e.message : e), size: 0});
      return;
    }
    postMessage({ready: true});
  } else if ("file" in data) {
    convert(data, postMessage);
  } else if (data.give) {
    postMessage({result});
  } else {
    answered(data);
  }
};
