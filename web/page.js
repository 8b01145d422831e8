// The page around the program: a file in, the address as typed, Convert;
// the console as the program wrote it, the outcome, Save for NAME.hex and a
// map of where its records land. The conversion itself is the program's,
// run in a worker (worker.js).
//
// The page is always in one of the states of `views` below, and show() is
// the only thing that changes what the controls and the result show (only
// describe() names the chosen image, under Choose and in its name): what
// is on screen always belongs to one state, one file and one address.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const form = $("form"), drop = $("drop"), input = $("file"), chosen = $("chosen");
  const address = $("address"), convert = $("convert"), cancel = $("cancel"), save = $("save");
  const savefor = $("savefor"), progress = $("progress"), consoleout = $("console"), status = $("status");

  // What each state shows. convert: Convert can be pressed (given an image
  // and a browser that can run the program); cancel, save, map: shown;
  // progress: the bar may show (for a large image); focus: where the user
  // goes next, once the state is entered.
  const views = {
    idle: {convert: false, cancel: false, save: false, map: false, progress: false},
    chosen: {convert: true, cancel: false, save: false, map: false, progress: false},
    running: {convert: false, cancel: true, save: false, map: false, progress: true, focus: cancel},
    done: {convert: true, cancel: false, save: true, map: true, progress: false, focus: save},
    failed: {convert: true, cancel: false, save: false, map: false, progress: false, focus: status},
    cancelled: {convert: true, cancel: false, save: false, map: false, progress: false, focus: status},
  };

  let state = "idle";
  let file = null;  // the image that Convert takes
  // The run under way, the only one that may reach the page: {file, name
  // (NAME), typed (the address as it was when Convert was pressed, null for
  // none), worker, lines (its console so far), parts (Blobs of NAME.hex so
  // far), held (for each part, a promise that the browser holds it), reads
  // (each read of the image the worker made: [position, bytes, digest]),
  // check (the reading again of the first count of them: {count, same: a
  // promise}), streams (the readers of that reading), done (bytes the
  // program has read), again (bytes read again), when (the File's size and
  // date at Convert)}; null when there is none. A run that is let go is no
  // longer it.
  let run = null;
  // The finished run's NAME.hex: {blob, url: its URL, made at the first
  // Save}; null when there is none.
  let saved = null;
  let slicing = false;  // this browser lets no worker read a File: the page reads it
  const slice = 4 << 20;  // bytes of the image read at a time, here and in the worker
  const slicedmost = 256 << 20;  // the largest image the page reads at once for a worker
  // Why this browser can run no conversion at all, or "": no WebAssembly,
  // or (once one was refused) no worker.
  let cannot = typeof WebAssembly !== "object"
    ? "This browser runs no WebAssembly (it may be turned off in its settings), so recsmith cannot run " +
      "here. Use a browser that runs it, or recsmith on the command line."
    : typeof Worker !== "function"
      ? "This browser runs no Web Worker, so recsmith cannot run here. Use a current browser, or recsmith on the command line."
      : "";
  // The program's WebAssembly, compiled once for every run: built with the
  // vector digit path where this browser runs WebAssembly SIMD (a module
  // of one SIMD instruction validates), else with the portable one.
  const wasm = typeof WebAssembly === "object";
  const simd = wasm && WebAssembly.validate(Uint8Array.of(0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1,
                                                          0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11));
  document.documentElement.dataset.digits = simd ? "simd" : "portable";
  const wasmbytes = wasm ? Uint8Array.from(atob($(simd ? "simd" : "portable").textContent), (c) => c.charCodeAt(0)) : null;
  // The compiled module, or where it cannot be compiled here, the bytes
  // (the worker then tries, and its run says why it could not).
  const program = wasm ? WebAssembly.compile(wasmbytes).then((module) => ({module}), () => ({bytes: wasmbytes})) : null;
  // The worker for the next run, with the program set up in it: {worker,
  // ready: a promise that it was sent the program, failed: whether it
  // failed before a run took it}; null while a run has it.
  let spare = null;

  // Words with file names in them (said`Converting ${named(f.name)}`): each
  // name in a <bdi> of its own, so that a bidirectional control character
  // in a name turns nothing around outside it.
  const named = (name) => ({name});
  const said = (strings, ...values) => strings.flatMap((s, i) => (i < values.length ? [s, values[i]] : [s]));
  // Sets element e to such words; false if it said them already.
  function write(e, words) {
    const parts = typeof words === "string" ? [words] : words;
    const text = parts.map((p) => (typeof p === "object" ? p.name : String(p))).join("");
    if (e.textContent === text) return false;
    e.replaceChildren(...parts.map((p) => (typeof p === "object" ? Object.assign(document.createElement("bdi"), {textContent: p.name}) : String(p))));
    return true;
  }

  // Shows state s, whole: the status line (announced; where nothing can
  // run here, why, unless there is more to say), the console (a finished
  // run's as the program wrote it, a running one's first line, or none), a
  // done run's Save ({blob, name: the name it saves under, note: what it
  // is for}) and the share of a run done so far. It writes only what
  // differs: a status line is announced, and focus moved, once.
  function show(s, {said: words = "", console: lines = "", saving = null, share = 0} = {}) {
    const v = views[s], entered = s !== state;
    state = s;
    convert.disabled = !v.convert || !file || cannot !== "";
    cancel.hidden = !v.cancel;
    progress.hidden = !v.progress || !file || file.size < slice;  // small images end before a bar could show
    progress.value = v.progress ? share : 0;
    const same = v.save && saving && saved && saved.blob === saving.blob;
    if (saved && !same && saved.url) URL.revokeObjectURL(saved.url);
    saved = same ? saved : v.save && saving ? {blob: saving.blob, url: null} : null;
    save.hidden = savefor.hidden = !saved;
    if (saved) {
      save.dataset.name = saving.name;
      write(save, said`Save ${named(saving.name)}`);
      write(savefor, saving.note);
    }
    $("mapsection").hidden = !v.map;
    write(consoleout, lines);
    const told = write(status, words === "" ? cannot : words);
    if (v.focus && (entered || told)) v.focus.focus();
    warm();
  }

  // Whether the page may start a worker ahead of a run: not while it
  // loads. Firefox ESR, driven over WebDriver BiDi, could leave the page
  // for good with its worker and its own thread waiting on each other
  // when the worker started as the page loaded; started 2 s after the
  // load, it never did. A user takes longer than that to choose an image,
  // and a run begun sooner starts a worker of its own.
  let settled = false;
  addEventListener("load", () => setTimeout(() => {
    settled = true;
    warm();
  }, 2000));

  // Starts the worker for the next run, unless there is one: once the page
  // has settled, and once a run has let its worker go (a run under way
  // keeps its own for the next).
  function warm() {
    if (spare || cannot || !settled || state === "running") return;
    let worker;
    try {
      worker = new Worker(workersource);
    } catch (err) {
      return;  // the run meets it
    }
    keep(handed(worker));
  }

  // Keeps s, a worker with no run, for the next run.
  function keep(s) {
    s.failed = false;
    s.worker.onmessage = null;
    // A worker that fails before a run takes it is given none.
    s.worker.onerror = (e) => { e.preventDefault(); s.failed = true; };
    spare = s;
  }

  // The worker for a run: the one started ahead, unless it failed since;
  // else a new one, which meets whatever it meets in the run itself (the
  // browser may refuse to start it: that is thrown).
  function take() {
    const s = spare;
    spare = null;
    if (s && !s.failed) return s;
    if (s) s.worker.terminate();
    return handed(new Worker(workersource));
  }

  // A worker the program is sent to, once it is compiled: {worker, ready:
  // a promise that it was sent, sent: whether it was}.
  function handed(worker) {
    const s = {worker, sent: false};
    s.ready = program.then((m) => {
      worker.postMessage(m);
      s.sent = true;
    });
    return s;
  }

  // Lets go of the run under way, if any: nothing of it reaches the page
  // after this.
  function letgo() {
    if (run && run.worker) run.worker.terminate();
    // Its reading again too, so that nothing of it reads the image later.
    for (const s of run ? run.streams : []) s.cancel().catch(() => {});
    run = null;
  }

  // Ends the run under way in state s (see show).
  function end(s, what) {
    letgo();
    show(s, what);
  }

  // NAME is the file's name without a final ".bin"; any other name is
  // kept whole, and ".bin" is then added for the program as it always is.
  const basename = (n) => (n.endsWith(".bin") ? n.slice(0, -4) : n);
  // The name NAME.hex is saved under, and the one every line of the page
  // gives it: as it is, but for what a browser would rewrite or cut on its
  // own, so that the Save's label is the name the file gets in each.
  // Chromium and Firefox drop leading dots and put _ for control and
  // bidirectional control characters and for these; Chromium also for a
  // leading space or ~, Firefox for %. Chromium saves no name of 247 bytes
  // or more, Firefox ESR 153 cuts one at about 248 and ESR 140 at 223:
  // NAME is cut to 219.
  const mostname = 219;
  function hexname(f) {
    let name = basename(f.name).replace(/^[.\s~]+/, (lead) => lead.replace(/\./g, "").replace(/[\s~]/g, "_"))
      .replace(/[\x00-\x1f\x7f-\x9f"*/:<>?\\|%\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, "_");
    const utf8 = new TextEncoder();
    if (utf8.encode(name).length > mostname) {
      const points = [...name];
      while (utf8.encode(points.join("")).length > mostname) points.pop();
      name = points.join("");
    }
    return name === "" ? "hex" : `${name}.hex`;
  }
  const hexaddr = (a) => a.toString(16).toUpperCase().padStart(4, "0");
  const bytes = (n) => `${n.toLocaleString("en")} byte${n === 1 ? "" : "s"}`;
  const shownaddress = (typed) => (typed === null ? "no starting address (0)" : `starting address ${typed}`);
  // An address range as the summary writes it: one address where it is one.
  const range = (from, to) => (from === to ? hexaddr(from) : `${hexaddr(from)}–${hexaddr(to)}`);

  // The chooser's line (announced, and the chooser's description): the
  // image that Convert takes, with a word on what was last given (several
  // files, or a folder).
  function describe(why = "") {
    $("choose").setAttribute("aria-label", file ? `Choose an image (now ${file.name})` : "Choose an image");
    write(chosen, [why ? why + " " : "",
                   ...(file ? said`${named(file.name)}, ${bytes(file.size)}: writes ${named(hexname(file))}.` : ["No image chosen."])]);
  }

  // The image that Convert takes from now on, with a word on how it came;
  // the status says only what became of a run it stopped.
  function choose(f, why = "") {
    const stopped = state === "running";
    letgo();
    file = f;
    describe(why);
    show("chosen", {said: stopped ? "Cancelled: another image was chosen, so this conversion stopped." : ""});
  }

  function stop() {
    end("cancelled", {said: "Cancelled: nothing to save."});
  }

  $("choose").addEventListener("click", () => input.click());
  input.addEventListener("change", () => {
    if (input.files.length > 0) choose(input.files[0]);
    // So that choosing the same file again (rebuilt since) is a change too.
    input.value = "";
  });
  // A drop anywhere on the page is the page's: outside the zone it is
  // refused (the pointer says so, and no drop comes), where the browser
  // would save the file or open it in a tab.
  const inzone = (e) => e.target instanceof Node && drop.contains(e.target);
  for (const type of ["dragenter", "dragover"]) {
    document.addEventListener(type, (e) => {
      e.preventDefault();
      e.dataTransfer.dropEffect = inzone(e) ? "copy" : "none";
      drop.classList.toggle("over", inzone(e));
    });
  }
  document.addEventListener("dragleave", (e) => { if (!inzone(e)) drop.classList.remove("over"); });
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    const items = [...e.dataTransfer.items].filter((i) => i.kind === "file");
    if (items.length === 0 || !inzone(e)) return;
    const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
    const files = [...e.dataTransfer.files].filter((f, i) => !(entries[i] && entries[i].isDirectory));
    // A folder is no image: what was chosen, and its run, stay.
    if (files.length === 0) return describe("A folder was dropped and is not taken: drop or choose one image file.");
    choose(files[0], e.dataTransfer.files.length > 1
      ? `${e.dataTransfer.files.length} items were dropped: only the first image is taken.` : "");
  });
  // The address as shown is the one a Save is for.
  address.addEventListener("input", () => { if (state !== "running" && state !== "idle") show("chosen"); });
  cancel.addEventListener("click", () => stop());
  document.addEventListener("keydown", (e) => { if (e.key === "Escape" && state === "running") stop(); });
  save.addEventListener("click", () => {
    const a = document.createElement("a");
    // Made only now: the browser registers a URL with a cost of its own.
    if (!saved.url) saved.url = URL.createObjectURL(saved.blob);
    a.href = saved.url;
    a.download = save.dataset.name;
    a.click();
  });

  form.addEventListener("submit", (e) => {
    e.preventDefault();
    if (!file || state === "running" || cannot) return;
    const f = file;
    letgo();
    const r = {file: f, name: basename(f.name), typed: address.value === "" ? null : address.value, worker: null, lines: "",
               parts: [], held: [], reads: [], streams: new Set(), check: null, done: 0, again: 0, when: [f.size, f.lastModified]};
    run = r;
    // A file that changed or went since it was chosen is found by the
    // first read of it, the worker's or this page's. The worker is told
    // first, so that it reads while the page shows the run.
    if (slicing) startsliced(r);
    else start(r, null);
    if (run === r && state !== "running") running(r, 0);
  });

  // Shows run r under way, with this share of it done.
  function running(r, share) {
    show("running", {said: said`Converting ${named(r.file.name)}…`, console: r.lines, share});
  }

  // The image changed or went since it was chosen: found before the run,
  // or (with the program's console and exit status) during it. Nothing of
  // it is offered to save.
  function unreadable(f, text = "", status = null) {
    const how = status === null ? "" : ` (exit status ${status})`;
    end("failed", {said: said`Failed${how}: ${named(f.name)} has changed or gone since it was chosen, or while it was read, so there is nothing to save. Choose it again, then Convert.`,
                   console: text});
  }

  // Whether two reads gave the same bytes.
  function identical(a, b) {
    if (a.byteLength !== b.byteLength) return false;
    const n = a.byteLength >> 2, x = new Int32Array(a, 0, n), y = new Int32Array(b, 0, n);
    for (let i = 0; i < n; ++i) if (x[i] !== y[i]) return false;
    const p = new Uint8Array(a), q = new Uint8Array(b);
    for (let i = n * 4; i < p.length; ++i) if (p[i] !== q[i]) return false;
    return true;
  }

  // The digest of the bytes of one read, to tell whether reading the same
  // range again gave the same bytes, taken as they come, in pieces of any
  // size: four 32-bit lanes side by side, so that the processor runs them
  // at once, each step a bijection of its lane, so that one changed word
  // always changes the digest.
  class digester {
    constructor() {
      this.lanes = Int32Array.of(0, 0x9e3779b9, 0x85ebca77, 0xc2b2ae3d);
      this.carry = new Uint8Array(16);  // bytes short of a whole 16
      this.have = 0;
      this.size = 0;
    }

    // Takes bytes (a Uint8Array) in; this digester.
    add(bytes) {
      let at = 0;
      this.size += bytes.length;
      if (this.have > 0) {
        while (this.have < 16 && at < bytes.length) this.carry[this.have++] = bytes[at++];
        if (this.have < 16) return this;
        this.words(new Int32Array(this.carry.buffer));
        this.have = 0;
      }
      const whole = (bytes.length - at) & ~15;
      if (whole > 0) {
        let part = bytes.subarray(at, at + whole);
        if (part.byteOffset % 4 !== 0) part = part.slice();
        this.words(new Int32Array(part.buffer, part.byteOffset, whole / 4));
        at += whole;
      }
      while (at < bytes.length) this.carry[this.have++] = bytes[at++];
      return this;
    }

    words(w) {
      let a = this.lanes[0], b = this.lanes[1], c = this.lanes[2], d = this.lanes[3];
      for (let i = 0; i < w.length; i += 4) {
        a = Math.imul(a ^ w[i], 0x01000193);
        b = Math.imul(b ^ w[i + 1], 0x01000193);
        c = Math.imul(c ^ w[i + 2], 0x01000193);
        d = Math.imul(d ^ w[i + 3], 0x01000193);
        a ^= a >>> 15;
        b ^= b >>> 15;
        c ^= c >>> 15;
        d ^= d >>> 15;
      }
      this.lanes.set([a, b, c, d]);
    }

    // The digest of every byte taken in.
    value() {
      let e = 0;
      for (let i = 0; i < this.have; ++i) e = Math.imul(e ^ this.carry[i], 0x01000193) ^ (e >>> 15);
      return `${this.size}.${[...this.lanes].map((x) => x >>> 0).join(".")}.${e >>> 0}`;
    }
  }

  // The worker's script, with the page's digester, whose digests it takes
  // too.
  const workersource = URL.createObjectURL(new Blob([$("worker").textContent, "\n", String(digester)], {type: "text/javascript"}));

  // The share of run r done: the program's reading of the image, then its
  // reading again.
  const share = (r) => (r.file.size ? (r.done + r.again) / r.file.size / 2 : 1);

  // The digest of n bytes of run r's image from position on, read as a
  // stream: into one buffer, over and over, where the browser can (a piece
  // of its own for each read costs Chromium a great deal of memory before
  // it is collected, whatever the page lets go), else as the stream gives
  // them (WebKit).
  async function digestof(r, position, n) {
    const stream = r.file.slice(position, position + n).stream(), d = new digester();
    let reader, byob = true;
    try {
      reader = stream.getReader({mode: "byob"});
    } catch (err) {
      reader = stream.getReader();
      byob = false;
    }
    r.streams.add(reader);
    try {
      for (let buffer = new ArrayBuffer(1 << 20); run === r;) {
        const got = await (byob ? reader.read(new Uint8Array(buffer)) : reader.read());
        if (got.done) break;
        d.add(got.value);
        if (byob) buffer = got.value.buffer;
      }
    } finally {
      r.streams.delete(reader);
    }
    return d.value();
  }

  // Reads again the ranges of the image that run r's worker read (the
  // first count of its reads): a browser may read a file as it is now, not
  // as it was chosen (Firefox, for one rebuilt or replaced during the run),
  // so a range that reads otherwise now (or a size or date that changed)
  // is an image that changed while it was read. Begun once the program
  // has read the last of the image, it goes on while the program converts
  // what it read; one range at a time, as Firefox may give ranges of one
  // file read side by side as they were first read. A promise: true if
  // every range read the same.
  async function reread(r, count) {
    const f = r.file;
    let same = true;
    for (let next = 0; same && next < count && run === r; ++next) {
      const [position, n, was] = r.reads[next];
      try {
        same = (await digestof(r, position, n)) === was;
      } catch (err) {
        same = false;
      }
      r.again += n;
      if (run === r && state === "running") running(r, share(r));
    }
    return same && f.size === r.when[0] && f.lastModified === r.when[1];
  }

  // Reads the whole image on this page, for a browser whose workers cannot
  // read a File: its slices; null if the run was let go meanwhile;
  // "changed" if it cannot be read as it was chosen; or "large" for an
  // image too large to hold. It is read twice and must read the same, each
  // slice whole, or it changed while it was read (a browser may give a
  // short slice, or a file's new bytes, and say nothing).
  async function readall(r) {
    const f = r.file, slices = [];
    try {
      if (f.size > slicedmost) {
        // Unless it changed since it was chosen, and cannot be read at all.
        await f.slice(0, 1).arrayBuffer();
        return run === r ? "large" : null;
      }
      for (let pass = 0; pass < 2; ++pass) {
        for (let at = 0, i = 0; at < f.size; at += slice, ++i) {
          const got = await f.slice(at, at + slice).arrayBuffer();
          if (run !== r) return null;
          if (got.byteLength !== Math.min(slice, f.size - at) || (pass === 1 && !identical(got, slices[i])))
            return "changed";
          if (pass === 0) slices.push(got);
          running(r, (pass * f.size + at + got.byteLength) / f.size / 3);
        }
      }
    } catch (err) {
      // Any read that fails is a file that changed or went, but for one
      // too large to be held.
      return run !== r ? null : err instanceof RangeError ? "large" : "changed";
    }
    return slices;
  }

  // Runs the worker on the image as this page reads it, for a browser whose
  // workers cannot read a File (WebKit, for a page opened from disk).
  async function startsliced(r) {
    const f = r.file, got = await readall(r);
    if (got === null) return;
    if (Array.isArray(got)) {
      // The page can read it where the worker could not: it reads every
      // image from now on.
      slicing = true;
      return start(r, got);
    }
    if (got === "changed") return unreadable(f);
    end("failed", {said: [...said`Failed: this browser cannot read ${named(f.name)} in the background from a page `,
                          "opened as a file, and it is too large (over 256 MiB) to read at once. " +
                          "Open the page from a web server on this computer only " +
                          "(python3 -m http.server --bind 127.0.0.1 in its folder, then " +
                          "http://127.0.0.1:8000/recsmith.html), or use recsmith on the command line."]});
  }

  // This browser would not start a worker (a policy forbids it, say):
  // nothing can run here, and the page says so from now on.
  function refused(why) {
    // Chromium and Firefox give no reason where a policy forbids it.
    cannot = `This browser would not start the worker that runs recsmith (${why || "it gave no reason; a " +
             "Content-Security-Policy of the page's server that allows no blob: worker is one cause"}), so recsmith ` +
             "cannot run here. Open the page from disk or from another server, use another browser, or use recsmith on the command line.";
    end("failed", {said: `Failed: ${cannot}`});
  }

  // Frees an ArrayBuffer at once: sent to a port whose other end is closed,
  // it is detached and the message dropped, where one merely let go would
  // wait for a collection.
  const nowhere = new MessageChannel();
  nowhere.port2.close();
  const free = (buffer) => nowhere.port1.postMessage(null, [buffer]);

  // Keeps part, the next Blob of run r's NAME.hex, and reads its last byte
  // back at once, to compare with last, the byte written there: a promise
  // that the browser holds the part (it may lose what it cannot store, and
  // say nothing until it is read).
  function hold(r, part, last) {
    const n = part.size;
    r.parts.push(part);
    if (n) r.held.push(part.slice(n - 1).arrayBuffer().then((got) => new Uint8Array(got)[0] === last, () => false));
  }

  // Runs the program on run r's image in a worker of its own: the slices
  // of the image as this page read them, or null for a worker that reads
  // the File itself.
  function start(r, slices) {
    const f = r.file, name = hexname(f);
    let handedto;
    try {
      handedto = take();
    } catch (err) {
      return refused(String(err && err.message ? `${err.name}: ${err.message}` : err));
    }
    const {worker} = handedto;
    r.worker = worker;
    let heard = false;  // whether the worker has said anything: it started
    const lines = new TextDecoder();
    worker.onmessage = async ({data}) => {
      if ("spent" in data) return free(data.spent);
      if (run !== r) return;  // a run that was let go
      heard = true;
      if (data.cannotread) {
        // The page reads the image, or finds it changed.
        worker.terminate();
        r.worker = null;
        return startsliced(r);
      }
      if ("read" in data) {
        r.reads.push(data.read);
        // The last of the image read: the page reads it all again.
        const [position, n] = data.read;
        if (position + n === f.size && !r.check) r.check = {count: r.reads.length, same: reread(r, r.reads.length)};
        return;
      }
      if ("progress" in data) {
        // The program's reading; where the page read the image itself, it
        // read it twice first.
        r.done = data.progress;
        return running(r, slices ? (2 * f.size + data.progress) / f.size / 3 : share(r));
      }
      if ("lines" in data) {
        r.lines += lines.decode(data.lines, {stream: true});
        return running(r, progress.value);
      }
      if (data.part) hold(r, data.part, data.last);
      if (run !== r) return;  // let go meanwhile: its worker went with it
      if (!("status" in data) && !("failed" in data)) return;
      r.worker = null;
      if ("failed" in data) {
        r.parts = null;
        worker.terminate();
        return end("failed", {said: `Failed: this browser could not run the conversion (${data.failed || "no reason given"}; ` +
                                    `${bytes(data.size)} of ${name} written): convert this image with recsmith on the command line.`});
      }
      // The worker sets the program up anew for the next run.
      if (!spare) keep(handedto);
      else worker.terminate();
      const text = new TextDecoder().decode(data.console);
      // The program's exit status is told where it failed: a run that
      // read a changed image ends failed whatever its status.
      if (data.unreadable) return unreadable(f, text, data.status === 0 ? null : data.status);
      if (data.status !== 0) {
        // Why, in the program's own words: its last line.
        const why = text.trimEnd().split("\r\n").pop();
        return end("failed", {said: `Failed: nothing to save (exit status ${data.status})${why ? ": " + why : "."}`, console: text});
      }
      // Done only for the image as it was read: every range the program
      // read reads the same again (begun when the program read the last
      // of it, or now, for a read that came after).
      const check = r.check && r.check.count === r.reads.length ? r.check : {same: reread(r, r.reads.length)};
      if (!(await check.same)) return run === r ? unreadable(f, text) : undefined;
      // Save only what the page surely holds, every byte the program wrote:
      // the browser may have lost a part it could not store.
      // Offered as bytes, not text: Chromium gives a text file a .txt of
      // its own where it has dropped the name's leading dots.
      const whole = new Blob(r.parts, {type: "application/octet-stream"});
      r.parts = null;
      const held = whole.size === data.size && (await Promise.all(r.held)).every((got) => got);
      if (run !== r) return;  // let go meanwhile
      if (!held) {
        return end("failed", {said: `Failed: the program wrote all of ${name} (${bytes(data.size)}), but this ` +
                                    "browser could not hold it, so there is nothing to save. Convert this image " +
                                    "with recsmith on the command line.", console: text});
      }
      drawmap(data.map, span(data.from, f.size, text), {blocks: Math.ceil(f.size / 32), records: data.records, reach: data.reach});
      // What the run used, whatever the fields say now.
      end("done", {said: said`Done: ${named(name)} is ready to save (exit status 0).`, console: text, saving: {
        blob: whole, name,
        note: said`${bytes(whole.size)}, from ${named(f.name)} with ${shownaddress(r.typed)}`}});
    };
    worker.onerror = (e) => {
      e.preventDefault();
      if (run !== r) return;
      // An error before the worker said anything: it never started.
      if (!heard) return refused(e.message);
      end("failed", {said: said`Failed: this browser could not run the conversion of ${named(f.name)} (${e.message || "no reason given"}): convert this image with recsmith on the command line.`});
    };
    // At once where the worker has the program: the page then shows the
    // run while the worker reads.
    const go = () => worker.postMessage({file: f, name: r.name, address: r.typed, slice, slices}, slices || []);
    if (handedto.sent) go();
    else handedto.ready.then(go);
  }

  // The addresses the image spans ({from, count}, count up to 65536): from
  // the address of its first byte, as the worker found it from the first
  // record, and its size. An image with no record (all zero blocks, or
  // empty) tells only in the program's first line.
  function span(from, size, text) {
    if (from === null) {
      const start = /^recsmith: starting address is ([0-9A-F]+)\r\n/.exec(text);
      if (!start) return {from: 0, count: 0};
      from = parseInt(start[1], 16);
    }
    return {from, count: Math.min(size, 65536)};
  }

  // The map: 2048 cells of 32 bytes, 64 a row, in eight strips of 8 KiB
  // with their address beside them as text. A cell shows the most records
  // that cover any of its bytes, and whether all its bytes have one; where
  // none has, whether the image spans it (a zero block) or not. The kinds
  // differ in lightness and pattern, not in hue alone.
  function drawmap(counts, image, blocks) {
    const cells = 2048, columns = 64, rows = 4, size = 10;
    const inside = (a) => (a - image.from + 65536) % 65536 < image.count;
    const state = new Uint8Array(cells);  // 0 outside, 1 zero block, 2 part, 3 whole, 4 more than once
    for (let c = 0; c < cells; ++c) {
      let most = 0, least = 65535, spanned = false;
      for (let a = c * 32; a < c * 32 + 32; ++a) {
        const n = counts[a];
        if (n > most) most = n;
        if (n < least) least = n;
      }
      for (let a = c * 32; most === 0 && !spanned && a < c * 32 + 32; ++a) spanned = inside(a);
      state[c] = most > 1 ? 4 : most > 0 ? (least === 0 ? 2 : 3) : spanned ? 1 : 0;
    }
    const kinds = ["gap", "zero", "part", "data", "twice"];
    const strips = [];
    for (let strip = 0; strip < cells / columns / rows; ++strip) {
      // One path a kind, of one square a cell: a few elements for the
      // browser to lay out, where a rectangle a cell took it longer than
      // the conversion of a small image.
      const squares = kinds.map(() => []);
      for (let row = 0; row < rows; ++row) {
        for (let col = 0; col < columns; ++col) {
          const c = (strip * rows + row) * columns + col;
          squares[state[c]].push(`M${col * size} ${row * size}h${size}v${size}h-${size}z`);
        }
      }
      const svg = [`<svg viewBox="0 0 ${columns * size} ${rows * size}" aria-hidden="true" focusable="false">`];
      kinds.forEach((k, i) => { if (squares[i].length) svg.push(`<path class="${k}" d="${squares[i].join("")}"/>`); });
      svg.push("</svg>");
      strips.push(`<div class="strip"><span class="at">${hexaddr(strip * rows * columns * 32)}</span>${svg.join("")}</div>`);
    }
    $("map").innerHTML = strips.join("");

    // The same in words: the ranges that hold data, and those written twice.
    const ranges = (test) => {
      const out = [];
      for (let a = 0; a < 65536;) {
        if (!test(counts[a])) { ++a; continue; }
        const from = a;
        while (a < 65536 && test(counts[a])) ++a;
        out.push(range(from, a - 1));
      }
      return out;
    };
    const data = ranges((n) => n > 0), twice = ranges((n) => n > 1);
    const zeros = blocks.blocks - blocks.records;  // every block that got no record
    const items = [];
    items.push(data.length ? `Data at ${listed(data)}.` : "No data record: the file holds only the end-of-file record.");
    if (zeros) items.push(`${zeros.toLocaleString("en")} zero block${zeros === 1 ? "" : "s"} left out: no record, so a programmer keeps what its buffer held there.`);
    if (blocks.reach) {
      const {addr, n} = blocks.reach, over = addr + n - 65536;
      const past = (0xFFFF + over).toString(16).toUpperCase();
      items.push(`The record at ${hexaddr(addr)} reaches past FFFF: ${over === 1 ? "its last byte is" : `its last ${over} bytes are`} ` +
                 `meant for ${range(0, over - 1)}, but readers such as objcopy put ${over === 1 ? "it at" : "them at"} ` +
                 `${over === 1 ? past : `10000–${past}`}. ` +
                 "Start such an image at a multiple of 20 (hex).");
    }
    if (twice.length) items.push(`Written more than once, because the addresses wrapped past FFFF: ${listed(twice)}. A reader of the file keeps the later record there, or refuses the file.`);
    $("summary").innerHTML = items.map((t) => `<li>${t}</li>`).join("");
  }

  function listed(ranges) {
    return ranges.length <= 8 ? ranges.join(", ") : `${ranges.slice(0, 8).join(", ")} and ${ranges.length - 8} more ranges`;
  }

  show("idle");
})();
