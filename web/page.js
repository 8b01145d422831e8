// The page around the program: a file in, the address as typed, Convert;
// the console as the program wrote it, the outcome, Save for NAME.hex and a
// map of where its records land. The conversion itself is the program's,
// run in a worker (worker.js).
//
// The page is always in one of the states of `views` below, and show() is
// the only thing that changes what the controls and the result show (only
// describe() names the chosen image, under Choose and in its name): what
// is on screen always belongs to one state, one file and one address.
// Nothing a run learns outlives it: each run starts from the image and the
// address alone, in a worker of its own.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const form = $("form"), drop = $("drop"), input = $("file"), chosen = $("chosen");
  const address = $("address"), convert = $("convert"), cancel = $("cancel"), save = $("save");
  const savefor = $("savefor"), progress = $("progress"), consoleout = $("console"), status = $("status");

  // What each state shows. convert: Convert can be pressed (given an image
  // and a browser that has set the program up); cancel, save, map: shown;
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
  // none), hand (its worker's, see hire()), lines (its console so far),
  // reads (each read of the image the program got: [position, bytes,
  // digest]), check (the reading again of the first count of them: {count,
  // same: a promise}), streams (the readers of that reading), sliced
  // (whether this page read the image for the worker), pageread (bytes of
  // it so far), done (bytes the program has read), again (bytes read
  // again), onheld (where the worker's word goes on whether the browser
  // holds NAME.hex)}; null when there is none. A run that is let go is no
  // longer it, and its worker is ended.
  let run = null;
  // The finished run's NAME.hex: {holder: the hand of the worker that holds
  // it, name: the name it saves under, asked: a promise of NAME.hex from
  // there, url: its URL here, once it was first saved}; null when there is
  // none. Only a Save brings NAME.hex out of its worker: the page's own
  // hold on a Blob would last until the browser next collected its
  // garbage, whatever the page let go (Chromium kept every run's), and a
  // worker's own URL is no page's where it is opened from disk.
  let saved = null;
  // Bytes of the image in each slice that this page reads for a worker
  // that cannot read the File (the worker reads this much at a time too).
  const slice = 16 << 20;
  const slicedmost = 256 << 20;  // the largest image the page reads at once for a worker
  const barfrom = 4 << 20;  // a smaller image's run ends before a progress bar could show
  // Why this browser can run no conversion at all, or "": no WebAssembly,
  // or (once one was refused) no worker, or no program in it.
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
  // (the worker then tries, and says why it could not).
  const program = wasm ? WebAssembly.compile(wasmbytes).then((module) => ({module}), () => ({bytes: wasmbytes})) : null;
  // The hand of the worker set up for the next run, or null.
  let spare = null;
  // Whether the page has set the program up once (or found that it cannot
  // be): until then Convert waits, so that the first run is as quick as
  // the next.
  let prepared = false;

  // Words with file names in them (said`Converting ${named(f.name)}`): each
  // name in a <bdi> of its own, so that a bidirectional control character
  // in a name turns nothing around outside it.
  const named = (name) => ({name});
  const said = (strings, ...values) => strings.flatMap((s, i) => (i < values.length ? [s, values[i]] : [s]));
  // Sets element e to such words, the one way text goes into the page;
  // false if it said them already.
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
  // done run's Save ({holder, name: the name it saves under, note: what it
  // is for, which is also the Save's description}) and map ({strips,
  // items}, see drawmap()), and the share of a run done so far. It writes
  // only what differs: a status line is announced, and focus moved, once.
  function show(s, {said: words = "", console: lines = "", saving = null, map = null, part = 0} = {}) {
    const v = views[s], entered = s !== state;
    state = s;
    offer();
    cancel.hidden = !v.cancel;
    progress.hidden = !v.progress || !file || file.size < barfrom;
    progress.value = v.progress ? part : 0;
    // A result no longer offered goes, its URL and the worker that holds it
    // (a state is shown with a Save only as it is entered).
    if (saved) {
      if (saved.url) URL.revokeObjectURL(saved.url);
      dismiss(saved.holder);
    }
    saved = v.save && saving ? {holder: saving.holder, name: saving.name, url: null, asked: null} : null;
    save.hidden = savefor.hidden = !saved;
    if (saved) {
      write(save, said`Save ${named(saving.name)}`);
      write(savefor, saving.note);
    }
    $("mapsection").hidden = !v.map;
    if (!v.map || map) {
      $("map").replaceChildren(...(map ? map.strips : []));
      $("summary").replaceChildren(...(map ? map.items : []));
    }
    write(consoleout, lines);
    const told = write(status, words === "" ? cannot : words);
    if (v.focus && (entered || told)) aim(v.focus);
  }

  // Whether Convert can be pressed now.
  const pressable = () => views[state].convert && file !== null && cannot === "" && prepared;
  // Shows whether it can: where it cannot, it is off but keeps focus, so
  // that a key pressed on it again does nothing.
  function offer() {
    convert.disabled = false;
    convert.setAttribute("aria-disabled", String(!pressable()));
  }

  // Enter, and Space on a button, press what has focus. Presses of them
  // close together (a double press, a held key's repeats) are one gesture:
  // it starts at most one run, and focus goes where a state sends it only
  // once the gesture is over, so that no press of it lands on a control
  // that it was not aimed at (Cancel, Save).
  const doublepress = 500;  // ms: presses nearer each other than this are one
  const down = new Set();  // the keys held
  let lastpress = -Infinity, gesture = 0, rangesture = -1;  // the gesture that started the last run
  const presses = (e) => e.key === "Enter" || (e.key === " " && e.target instanceof HTMLButtonElement);
  const pressing = () => down.size > 0 || performance.now() - lastpress < doublepress;
  document.addEventListener("keydown", (e) => {
    if (!presses(e)) return;
    if (!pressing()) ++gesture;
    down.add(e.key);
    lastpress = performance.now();
  }, true);
  document.addEventListener("keyup", (e) => {
    if (down.delete(e.key)) lastpress = performance.now();
  }, true);
  addEventListener("blur", () => down.clear());  // its keyup goes elsewhere

  // Moves focus to e, at once or once the gesture under way is over (to
  // where the state shown then sends it).
  let aimtimer = 0;
  function aim(e) {
    clearTimeout(aimtimer);
    if (!pressing()) return e.focus();
    aimtimer = setTimeout(() => aim(e), down.size > 0 ? 50 : lastpress + doublepress - performance.now() + 1);
  }

  // The page's hands: workers, each with the program set up in it, for one
  // run: {worker, started: a promise of "" once it has set the program up,
  // or why it could not (null: it never started), ready: whether it has,
  // ended: whether it has ended (the browser ended it, or the page did),
  // onrun(message): where its run's messages go, gone(): what the page does
  // if the browser ends it}. The worker holds a lock of its name while it
  // lives: the page waits for that lock, and has it once the worker has
  // ended.
  function hire() {
    const name = `recsmith-${[...crypto.getRandomValues(new Uint32Array(4))].join("-")}`;
    const worker = new Worker(workersource, {name});  // the browser may refuse: that is thrown
    const s = {worker, ready: false, ended: false, onrun: null, gone: null};
    let heard = false;
    s.started = new Promise((resolve) => {
      worker.onmessage = ({data}) => {
        heard = true;
        if ("spent" in data) return free(data.spent);
        if (data.holding) {
          if (navigator.locks) navigator.locks.request(name, () => { if (!s.ended) ended(s); });
          return;
        }
        if (s.ready) return s.onrun?.(data);
        s.ready = data.ready === true;
        resolve(s.ready ? "" : data.failed || "no reason given");
      };
      worker.onerror = (e) => {
        e.preventDefault();
        // Before the worker said anything, it never started: the browser
        // would not run it (Chromium and Firefox give no reason where a
        // policy forbids it).
        if (!s.ready) return resolve(heard ? e.message || "no reason given" : null);
        s.onrun?.({failed: e.message || "no reason given", size: 0});
      };
    });
    program.then((m) => worker.postMessage(m));
    return s;
  }

  // The browser ended worker s: the page lets it go, and says so if it was
  // of use.
  function ended(s) {
    s.ended = true;
    if (s.gone) s.gone();
    if (spare === s) {
      spare = null;
      warm();
    }
  }

  // Ends worker s, if it lives: nothing of it reaches the page after this.
  function dismiss(s) {
    if (!s || s.ended) return;
    s.ended = true;
    s.worker.onmessage = s.worker.onerror = null;
    s.worker.terminate();
  }

  // Sets up the worker for the next run, unless there is one (a run takes
  // it; the next is set up once the run has ended).
  function warm() {
    if (spare || cannot || !loaded) return;
    let s;
    try {
      s = hire();
    } catch (err) {
      return refused(reason(err));
    }
    spare = s;
    s.started.then((why) => {
      if (spare !== s) return;
      prepared = true;
      if (why === null) return refused("");
      if (why === "") return offer();
      cannot = `This browser could not set recsmith up (${why}), so recsmith cannot run here. Use another browser, ` +
               "or recsmith on the command line.";
      dismiss(s);
      spare = null;
      end("failed", {said: `Failed: ${cannot}`});
    });
  }
  // Once the page has loaded (see warm()).
  let loaded = false;
  addEventListener("load", () => setTimeout(() => {
    loaded = true;
    warm();
  }));

  // The worker for a run: the one set up ahead (one that the browser ends is
  // no longer it, see ended()), else a new one (the browser may refuse to
  // start it: that is thrown).
  function take() {
    const s = spare;
    spare = null;
    return s || hire();
  }

  const reason = (err) => String(err && err.message ? `${err.name}: ${err.message}` : err);

  // Lets go of the run under way, if any: nothing of it reaches the page
  // after this.
  function letgo() {
    if (!run) return;
    dismiss(run.hand);
    // Its reading again too, so that nothing of it reads the image later.
    for (const s of run.streams) s.cancel().catch(() => {});
    run = null;
  }

  // Ends the run under way in state s (see show), and sets up the next.
  function end(s, what) {
    letgo();
    show(s, what);
    warm();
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
  const sized = (n) => `${n.toLocaleString("en")} byte${n === 1 ? "" : "s"}`;
  const shownaddress = (typed) => (typed === null ? "no starting address (0)" : `starting address ${typed}`);
  // An address range as the summary writes it: one address where it is one.
  const range = (from, to) => (from === to ? hexaddr(from) : `${hexaddr(from)}–${hexaddr(to)}`);

  // The chooser's line (announced, and the chooser's description): the
  // image that Convert takes, with a word on what was last given (several
  // files, or a folder).
  function describe(why = "") {
    $("choose").setAttribute("aria-label", file ? `Choose an image (now ${file.name})` : "Choose an image");
    write(chosen, [why ? why + " " : "",
                   ...(file ? said`${named(file.name)}, ${sized(file.size)}: writes ${named(hexname(file))}.` : ["No image chosen."])]);
  }

  // The image that Convert takes from now on, with a word on how it came;
  // the status says only what became of a run it stopped.
  function choose(f, why = "") {
    const stopped = state === "running";
    rangesture = -1;  // a press after this is one of its own
    letgo();
    file = f;
    describe(why);
    show("chosen", {said: stopped ? "Cancelled: another image was chosen, so this conversion stopped." : ""});
    warm();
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
  address.addEventListener("input", () => {
    rangesture = -1;
    if (state !== "running" && state !== "idle") show("chosen");
  });
  cancel.addEventListener("click", () => stop());
  document.addEventListener("keydown", (e) => { if (e.key === "Escape" && state === "running") stop(); });
  save.addEventListener("click", async () => {
    const s = saved;
    if (!s.url) {
      if (!s.asked) {
        s.asked = new Promise((resolve) => { s.holder.onrun = ({result}) => resolve(result); });
        s.holder.worker.postMessage({give: true});
      }
      // (A Save that goes meanwhile ends its worker: no answer comes.)
      const blob = await s.asked;
      s.url ||= URL.createObjectURL(blob);  // one URL, however often pressed
    }
    const a = document.createElement("a");
    a.href = s.url;
    a.download = s.name;
    a.click();
  });

  form.addEventListener("submit", (e) => {
    e.preventDefault();
    // Not a second press of the gesture that started the last run.
    if (!pressable() || (pressing() && rangesture === gesture)) return;
    if (pressing()) rangesture = gesture;
    const f = file;
    letgo();
    let s;
    try {
      s = take();
    } catch (err) {
      return refused(reason(err));
    }
    const r = {file: f, name: basename(f.name), typed: address.value === "" ? null : address.value, hand: s, lines: "",
               reads: [], streams: new Set(), check: null, sliced: false, pageread: 0, done: 0, again: 0};
    run = r;
    start(r);
    running(r);
  });

  // Shows run r under way.
  function running(r) {
    show("running", {said: said`Converting ${named(r.file.name)}…`, console: r.lines, part: share(r)});
  }

  // Ends run r failed: its image could not be read as it was chosen, for
  // why (worker.js's trouble: {short} or {error}, or {changed}: it read
  // otherwise a second time). Found before the run, or (with the
  // program's console and exit status) during it. Nothing of it is offered
  // to save. A run let go meanwhile is over already: nothing more is said.
  function unreadable(r, why, text = "", status = null) {
    if (run !== r) return;
    const f = named(r.file.name), how = status === null ? "" : ` (exit status ${status})`;
    const during = text !== "";  // the program has run
    end("failed", {console: text, said: why.changed
      ? said`Failed${how}: ${f} changed while it was read (rebuilt or written to during the conversion), so there is nothing to save. Once it is whole again, choose it again, then Convert.`
      : why.short
        ? said`Failed${how}: ${f} is shorter than when it was chosen (rebuilt, cut short or deleted), so there is nothing to save. Choose it again, then Convert.`
        : why.error === "NotFoundError"
          ? said`Failed${how}: ${f} has changed or gone since it was chosen, so there is nothing to save. Choose it again, then Convert.`
          : said`Failed${how}: this browser cannot read ${f}${during ? " to its end" : ""}, so there is nothing to save. You may no longer have the right to read it: check that you can, then Convert again; if it was rebuilt or moved since it was chosen, choose it again.`});
  }

  // How a read of the image on this page failed (see unreadable()).
  const failing = (err) => ({error: String(err && err.name ? err.name : err)});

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

    // Takes got (a Uint8Array) in; this digester.
    add(got) {
      let at = 0;
      this.size += got.length;
      if (this.have > 0) {
        while (this.have < 16 && at < got.length) this.carry[this.have++] = got[at++];
        if (this.have < 16) return this;
        this.words(new Int32Array(this.carry.buffer));
        this.have = 0;
      }
      const whole = (got.length - at) & ~15;
      if (whole > 0) {
        let piece = got.subarray(at, at + whole);
        if (piece.byteOffset % 4 !== 0) piece = piece.slice();
        this.words(new Int32Array(piece.buffer, piece.byteOffset, whole / 4));
        at += whole;
      }
      while (at < got.length) this.carry[this.have++] = got[at++];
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

  // The share of run r done: this page's reading of the image for the
  // worker (where it read it), the program's reading, then the reading
  // again.
  const share = (r) => (r.file.size ? (r.pageread + r.done + r.again) / r.file.size / (r.sliced ? 3 : 2) : 1);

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
      // Until the stream ends, or the run is let go (which cancels it).
      for (let buffer = new ArrayBuffer(1 << 20); ;) {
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

  // Reads again the ranges of the image that run r's program got (the
  // first count of its reads): a browser may read a file as it is now, not
  // as it was chosen (Firefox, for one rebuilt or replaced during the run),
  // so a range that reads otherwise now is an image that changed while it
  // was read. Begun once the program has read the last of the image, it
  // goes on while the program converts what it read; one range at a time,
  // as Firefox may give ranges of one file read side by side as they were
  // first read. A promise: null if every range read the same (or the run
  // was let go), else the trouble (see unreadable()).
  async function reread(r, count) {
    for (let next = 0; next < count; ++next) {
      const [position, n, was] = r.reads[next];
      let got;
      try {
        got = await digestof(r, position, n);
      } catch (err) {
        return failing(err);
      }
      if (run !== r) return null;  // let go: no more of it read, nor shown
      if (got !== was) return {changed: true};
      r.again += n;
      running(r);
    }
    return null;
  }

  // Reads the whole image on this page, for a worker that cannot read the
  // File: its slices; null if the run was let go meanwhile; or the trouble
  // (see unreadable()) where it cannot be read whole. Read once: the
  // program's reads of these slices are read again like any others.
  async function readall(r) {
    const f = r.file, slices = [];
    try {
      for (let at = 0; at < f.size; at += slice) {
        const got = await f.slice(at, at + slice).arrayBuffer();
        if (run !== r) return null;  // no more of it read, nor shown
        if (got.byteLength !== Math.min(slice, f.size - at)) return {short: true};
        slices.push(got);
        r.pageread = at + got.byteLength;
        running(r);
      }
    } catch (err) {
      return failing(err);
    }
    return slices;
  }

  // The worker of run r could not make the first read of its image
  // (cannotread, for the second time where again): this page reads it for
  // the worker, or for an image too large to hold here, sees whether it can
  // read it at all and asks the worker to try once more (a read that failed
  // for a moment); or it says why neither can.
  async function cannotread(r, {again}) {
    const f = r.file;
    if (again) {
      const fromdisk = location.protocol === "file:";
      return end("failed", {said: [...said`Failed: this browser's worker could not read ${named(f.name)}, though this page can, and `,
                                   "it is too large (over 256 MiB) for the page to read for the worker. " +
                                   (fromdisk ? "WebKit (Safari) lets no worker read a file of a page opened from disk: there, open " +
                                               "the page from a web server on this computer only (python3 -m http.server --bind " +
                                               "127.0.0.1 in its folder, then http://127.0.0.1:8000/recsmith.html). Else, " : "") +
                                   "Convert again, or use recsmith on the command line."]});
    }
    if (f.size > slicedmost) {
      const why = await f.slice(0, 1).arrayBuffer().then((got) => (got.byteLength === 1 ? null : {short: true}), failing);
      if (why) return unreadable(r, why);
      return r.hand.worker.postMessage({again: true});  // (a worker let go hears nothing)
    }
    r.sliced = true;
    const slices = await readall(r);
    if (!Array.isArray(slices)) return unreadable(r, slices);
    r.hand.worker.postMessage({slices, slice}, slices);
  }

  // This browser would not start a worker (a policy forbids it, say):
  // nothing can run here, and the page says so from now on.
  function refused(why) {
    // Chromium and Firefox give no reason where a policy forbids it.
    cannot = `This browser would not start the worker that runs recsmith (${why || "it gave no reason; a " +
             "Content-Security-Policy of the page's server that allows no blob: worker is one cause"}), so recsmith ` +
             "cannot run here. Open the page from disk or from another server, use another browser, or use recsmith on the command line.";
    prepared = true;
    if (spare) dismiss(spare);
    spare = null;
    end("failed", {said: `Failed: ${cannot}`});
  }

  // Frees an ArrayBuffer at once: sent to a port whose other end is closed,
  // it is detached and the message dropped, where one merely let go would
  // wait for a collection.
  const nowhere = new MessageChannel();
  nowhere.port2.close();
  const free = (buffer) => nowhere.port1.postMessage(null, [buffer]);

  // Runs the program on run r's image in its worker (r.hand).
  async function start(r) {
    const f = r.file, s = r.hand;
    // Only the run's own, that no one let go.
    s.gone = () => end("failed", {said: said`Failed: the browser ended the worker that was converting ${named(f.name)}, so there is nothing to save (a browser short of memory may do so). Convert again, or use recsmith on the command line.`});
    s.onrun = (data) => onrun(r, data);
    // At once where the worker is set up: it then reads while the page
    // shows the run. (Where it is not, a run let go meanwhile never goes
    // on: its worker, ended, says nothing more.)
    const why = s.ready ? "" : await s.started;
    if (why === null) return refused("");
    if (why !== "") {
      return end("failed", {said: `Failed: this browser could not set recsmith up (${why}): convert this image with recsmith on the command line.`});
    }
    s.worker.postMessage({file: f, name: r.name, address: r.typed});
  }

  // A message from the worker of run r, the run under way (the worker of a
  // run let go is ended, and heard no more).
  async function onrun(r, data) {
    const f = r.file, name = hexname(f);
    if ("cannotread" in data) return cannotread(r, data);
    if ("read" in data) {
      r.reads.push(data.read);
      // The last of the image read: the page reads it all again.
      const [position, n] = data.read;
      if (position + n === f.size && !r.check) r.check = {count: r.reads.length, same: reread(r, r.reads.length)};
      return;
    }
    if ("progress" in data) {
      r.done = data.progress;
      return running(r);
    }
    if ("lines" in data) {
      r.lines += new TextDecoder().decode(data.lines);
      return running(r);
    }
    if ("failed" in data) {
      return end("failed", {said: `Failed: this browser could not run the conversion (${data.failed || "no reason given"}; ` +
                                  `${sized(data.size)} of ${name} written): convert this image with recsmith on the command line.`});
    }
    if ("held" in data) return r.onheld(data);
    const text = new TextDecoder().decode(data.console);
    // The program's exit status is told where it failed: a run that
    // read a changed image ends failed whatever its status.
    if (data.trouble) return unreadable(r, data.trouble, text, data.status === 0 ? null : data.status);
    if (data.status !== 0) {
      // Why, in the program's own words: its last line.
      const why = text.trimEnd().split("\r\n").pop();
      return end("failed", {said: `Failed: nothing to save (exit status ${data.status})${why ? ": " + why : "."}`, console: text});
    }
    // Save only what the browser surely holds, every byte the program
    // wrote: it may have lost a part it could not store. The worker reads
    // it back, or where it cannot, this page does.
    const heldback = new Promise((resolve) => { r.onheld = resolve; }).then(({held, ends, lasts}) => held ?? Promise.all(
      ends.map((e, i) => e.arrayBuffer().then((b) => new Uint8Array(b)[0] === lasts[i], () => false)))
      .then((each) => each.every((b) => b)));
    // Done only for the image as it was read: every range the program
    // read reads the same again (begun when the program read the last
    // of it, or now, for a read that came after).
    const check = r.check && r.check.count === r.reads.length ? r.check : {same: reread(r, r.reads.length)};
    // The map, made while the browser reads those back.
    const map = drawmap(data.map, span(data.from, f.size, text), {blocks: Math.ceil(f.size / 32), records: data.records, reach: data.reach});
    const [changed, kept] = await Promise.all([check.same, heldback]);
    if (run !== r) return;  // let go meanwhile
    if (changed) return unreadable(r, changed, text);
    if (!kept) {
      return end("failed", {said: `Failed: the program wrote all of ${name} (${sized(data.size)}), but this ` +
                                  "browser could not hold it, so there is nothing to save. Convert this image " +
                                  "with recsmith on the command line.", console: text});
    }
    // The worker holds the result from now on, until the result goes.
    const holder = r.hand;
    r.hand = null;
    holder.onrun = null;
    // Only while its Save is offered: it is ended when the Save goes.
    holder.gone = () => show("failed", {said: said`Failed: the browser let go of ${named(name)}, so there is nothing to save any more (a browser short of memory may do so). Convert again.`});
    // What the run used, whatever the fields say now.
    end("done", {said: said`Done: ${named(name)} is ready to save (exit status 0).`, console: text, map, saving: {
      holder, name, note: said`${sized(data.size)}, from ${named(f.name)} with ${shownaddress(r.typed)}`}});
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

  // An element of the page's SVG, with these attributes.
  const svgof = (tag, attributes) => {
    const e = document.createElementNS("http://www.w3.org/2000/svg", tag);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
    return e;
  };

  // The map, for show(): {strips: 2048 cells of 32 bytes, 64 a row, in
  // eight strips of 8 KiB with their address beside them as text; items:
  // the same in words}. A cell shows the most records that cover any of
  // its bytes, and whether all its bytes have one; where none has, whether
  // the image spans it (a zero block) or not. The kinds differ in
  // lightness and pattern, not in hue alone.
  function drawmap(counts, image, blocks) {
    const cells = 2048, columns = 64, rows = 4, size = 10;
    const inside = (a) => (a - image.from + 65536) % 65536 < image.count;
    const kindof = new Uint8Array(cells);  // 0 outside, 1 zero block, 2 part, 3 whole, 4 more than once
    for (let c = 0; c < cells; ++c) {
      let most = 0, least = 65535, spanned = false;
      for (let a = c * 32; a < c * 32 + 32; ++a) {
        const n = counts[a];
        if (n > most) most = n;
        if (n < least) least = n;
      }
      for (let a = c * 32; most === 0 && !spanned && a < c * 32 + 32; ++a) spanned = inside(a);
      kindof[c] = most > 1 ? 4 : most > 0 ? (least === 0 ? 2 : 3) : spanned ? 1 : 0;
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
          squares[kindof[c]].push(`M${col * size} ${row * size}h${size}v${size}h-${size}z`);
        }
      }
      const svg = svgof("svg", {viewBox: `0 0 ${columns * size} ${rows * size}`, "aria-hidden": "true", focusable: "false"});
      kinds.forEach((k, i) => { if (squares[i].length) svg.append(svgof("path", {class: k, d: squares[i].join("")})); });
      const at = Object.assign(document.createElement("span"), {className: "at"});
      write(at, hexaddr(strip * rows * columns * 32));
      const div = Object.assign(document.createElement("div"), {className: "strip"});
      div.append(at, svg);
      strips.push(div);
    }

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
    return {strips, items: items.map((t) => {
      const li = document.createElement("li");
      write(li, t);
      return li;
    })};
  }

  function listed(ranges) {
    return ranges.length <= 8 ? ranges.join(", ") : `${ranges.slice(0, 8).join(", ")} and ${ranges.length - 8} more ranges`;
  }

  show("idle");
})();
