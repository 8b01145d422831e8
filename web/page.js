// The page around the program: a file in, the address as typed, Convert;
// the console as the program wrote it, the outcome, Save for NAME.hex and a
// map of where its records land. The conversion itself is the program's,
// run in a worker (worker.js).
//
// The page is always in one of the states of `views` below, and show() is
// the only thing that changes what the controls show: what is on screen
// always belongs to one state, one file and one address.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const form = $("form"), drop = $("drop"), input = $("file"), chosen = $("chosen");
  const address = $("address"), convert = $("convert"), cancel = $("cancel"), save = $("save");
  const savefor = $("savefor"), progress = $("progress"), consoleout = $("console"), status = $("status");
  const workersource = URL.createObjectURL(new Blob([$("worker").textContent], {type: "text/javascript"}));
  const eofrec = ":00000001FF\r\n";

  // What each state shows. convert: Convert can be pressed; cancel, save,
  // map: shown; progress: the bar may show (for a large image); focus: where
  // the user goes next, once the state is entered.
  const views = {
    idle: {convert: false, cancel: false, save: false, map: false, progress: false},
    chosen: {convert: true, cancel: false, save: false, map: false, progress: false},
    running: {convert: false, cancel: true, save: false, map: false, progress: true},
    done: {convert: true, cancel: false, save: true, map: true, progress: false, focus: save},
    failed: {convert: true, cancel: false, save: false, map: false, progress: false, focus: status},
    cancelled: {convert: true, cancel: false, save: false, map: false, progress: false, focus: status},
  };

  let state = "idle";
  let file = null;  // the image that Convert takes
  let worker = null, saved = null;
  let slicing = false;  // this browser lets no worker read a File: the page reads it
  const slicedmost = 256 << 20;  // the largest image the page reads at once for a worker

  // Enters state s, with the status line (announced) and, for a run that
  // ended, the console as the program wrote it.
  function show(s, text = "", consoletext = "") {
    const v = views[s];
    state = s;
    convert.disabled = !v.convert || !file;
    cancel.hidden = !v.cancel;
    save.hidden = savefor.hidden = !v.save;
    $("mapsection").hidden = !v.map;
    progress.hidden = !v.progress || !file || file.size < (4 << 20);  // small images end before a bar could show
    if (!v.progress) progress.value = 0;
    if (!v.save) release();
    if (s !== "running") consoleout.textContent = consoletext;
    status.textContent = text;
    if (v.focus) v.focus.focus();
  }

  // Lets go of what a run held: its worker, its output, its Save.
  function release() {
    if (worker) worker.terminate();
    worker = null;
    if (saved) URL.revokeObjectURL(saved);
    saved = null;
  }

  // NAME is the file's name without a final ".bin"; any other name is
  // kept whole, and ".bin" is then added for the program as it always is.
  const basename = (n) => (n.endsWith(".bin") ? n.slice(0, -4) : n);
  const hexaddr = (a) => a.toString(16).toUpperCase().padStart(4, "0");
  const bytes = (n) => `${n.toLocaleString("en")} byte${n === 1 ? "" : "s"}`;
  const shownaddress = () => (address.value === "" ? "no starting address (0)" : `starting address ${address.value}`);

  // The image that Convert takes from now on, with a word on how it came
  // (several files or a folder dropped), or none.
  function choose(f, why = "") {
    if (state === "running") stop("Cancelled: another image was chosen, so this conversion stopped.");
    file = f || null;
    chosen.textContent = (why ? why + " " : "") +
      (file ? `${file.name}, ${bytes(file.size)}: writes ${basename(file.name)}.hex.` : "No image chosen.");
    show(file ? "chosen" : "idle", state === "cancelled" ? status.textContent : "");
  }

  function stop(text = "Cancelled: nothing to save.") {
    release();
    show("cancelled", text);
  }

  input.addEventListener("change", () => {
    if (input.files.length > 0) choose(input.files[0]);
    // So that choosing the same file again (rebuilt since) is a change too.
    input.value = "";
  });
  for (const type of ["dragenter", "dragover"])
    drop.addEventListener(type, (e) => { e.preventDefault(); drop.classList.add("over"); });
  for (const type of ["dragleave", "drop"])
    drop.addEventListener(type, () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    const items = [...e.dataTransfer.items].filter((i) => i.kind === "file");
    const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
    const files = [...e.dataTransfer.files].filter((f, i) => !(entries[i] && entries[i].isDirectory));
    if (files.length === 0) {
      if (items.length > 0) choose(null, "A folder was dropped: drop or choose one image file.");
      return;
    }
    choose(files[0], e.dataTransfer.files.length > 1
      ? `${e.dataTransfer.files.length} items were dropped: only the first image is taken.` : "");
  });
  // The address as shown is the one a Save is for.
  address.addEventListener("input", () => { if (state !== "running" && state !== "idle") show("chosen"); });
  cancel.addEventListener("click", () => stop());
  document.addEventListener("keydown", (e) => { if (e.key === "Escape" && state === "running") stop(); });
  save.addEventListener("click", () => {
    const a = document.createElement("a");
    a.href = saved;
    a.download = save.dataset.name;
    a.click();
  });

  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    if (!file || state === "running") return;
    if (typeof WebAssembly !== "object") {
      show("failed", "Failed: this browser runs no WebAssembly (it may be turned off in its settings), " +
                     "so recsmith cannot run here. Use a browser that runs it, or recsmith on the command line.");
      return;
    }
    const f = file, name = basename(f.name), typed = address.value;
    show("running", `Converting ${f.name}…`);
    // A file that changed or went since it was chosen cannot be read any
    // more: say so, rather than have the program find no file.
    try {
      await f.slice(0, 1).arrayBuffer();
    } catch (err) {
      if (file === f && state === "running") unreadable(f);
      return;
    }
    if (file !== f || state !== "running") return;  // cancelled meanwhile
    if (slicing) startsliced(f, name, typed === "" ? null : typed);
    else start(f, name, typed === "" ? null : typed, null);
  });

  // The image can no longer be read: before the run, or (with the
  // program's console and exit status) during it.
  function unreadable(f, text = "", status = null) {
    show("failed", `Failed${status === null ? "" : ` (exit status ${status})`}: ${f.name} can no longer be read ` +
                   "(it has changed or gone since it was chosen). Choose it again, then Convert.", text);
  }

  // Reads the whole image on this page, for a browser whose workers cannot
  // read a File: its slices; null if the run was let go meanwhile; or the
  // error that stopped it (a RangeError for an image too large to hold).
  async function readall(f) {
    const slices = [];
    if (f.size > slicedmost) return new RangeError("too large to read at once");
    try {
      for (let at = 0; at < f.size; at += 4 << 20) {
        slices.push(await f.slice(at, at + (4 << 20)).arrayBuffer());
        if (file !== f || state !== "running") return null;
        progress.value = f.size ? at / f.size / 2 : 0;
      }
    } catch (err) {
      return err;
    }
    return slices;
  }

  // Runs the worker on the image as this page reads it, for a browser whose
  // workers cannot read a File (WebKit, for a page opened from disk).
  async function startsliced(f, name, typed) {
    const got = await readall(f);
    if (got === null) return;
    if (Array.isArray(got)) return start(f, name, typed, got);
    if (got.name === "NotReadableError" || got.name === "NotFoundError") return unreadable(f);
    show("failed", `Failed: this browser cannot read ${f.name} in the background from a page ` +
                   `opened as a file, and it is too large (over ${bytes(slicedmost)}) to read at once. ` +
                   "Open the page from a web server " +
                   "(python3 -m http.server, then http://localhost:8000/recsmith.html), or use " +
                   "recsmith on the command line.");
  }

  function start(f, name, typed, slices) {
    worker = new Worker(workersource);
    const run = worker;
    run.onmessage = async ({data}) => {
      if (run !== worker) return;  // a run that was let go
      if (data.cannotread) {
        // The page reads the image, for this run and the next.
        release();
        slicing = true;
        return startsliced(f, name, typed);
      }
      if ("progress" in data) {
        progress.value = f.size ? (slices ? 0.5 + data.progress / f.size / 2 : data.progress / f.size) : 1;
        return;
      }
      worker.terminate();
      worker = null;
      if ("failed" in data) {
        return show("failed", `Failed: this browser could not run the conversion (${bytes(data.size)} of ` +
                              `${name}.hex written): convert this image with recsmith on the command line.`);
      }
      const text = new TextDecoder().decode(data.console);
      if (data.unreadable) return unreadable(f, text, data.status);
      if (data.status !== 0) return show("failed", `Failed: nothing to save (exit status ${data.status}).`, text);
      // Save only what the page surely holds, every byte the program wrote:
      // the browser may have lost a part it could not store.
      const whole = data.hex;
      let held = false;
      try {
        const tail = new TextDecoder().decode(await whole.slice(Math.max(0, whole.size - eofrec.length)).arrayBuffer());
        held = whole.size === data.size && tail === eofrec;
      } catch (err) {
        held = false;
      }
      if (state !== "running" || file !== f) return;  // cancelled, or another image chosen, meanwhile
      if (!held) {
        return show("failed", `Failed: the program wrote all of ${name}.hex (${bytes(data.size)}), but this ` +
                              "browser could not hold it, so there is nothing to save. Convert this image " +
                              "with recsmith on the command line.", text);
      }
      saved = URL.createObjectURL(whole);
      save.dataset.name = `${name}.hex`;
      save.textContent = `Save ${name}.hex`;
      savefor.textContent = `${bytes(whole.size)}, from ${f.name} with ${shownaddress()}`;
      drawmap(data.map, span(text), {blocks: Math.ceil(f.size / 32), records: data.records, reach: data.reach});
      show("done", `Done: ${name}.hex is ready to save (exit status 0).`, text);
    };
    run.onerror = (e) => {
      e.preventDefault();
      if (run !== worker) return;
      show("failed", `Failed: this browser could not run the conversion of ${f.name} (${e.message || "no reason given"}): ` +
                     "convert this image with recsmith on the command line.");
    };
    run.postMessage({file: f, name, address: typed, slices}, slices || []);
  }

  // The addresses the image spans, from the program's own report: the
  // starting address, the ending address, and how often the counter passed
  // FFFF on the way ({from, count}, count up to 65536).
  function span(text) {
    const start = /starting address is ([0-9A-F]+)\r\n/.exec(text);
    const end = /ending address is ([0-9A-F]+)\r\n/.exec(text);
    if (!start || !end) return {from: 0, count: 0};
    const from = parseInt(start[1], 16), wraps = (text.match(/will wrap past 0x0000\r\n/g) || []).length;
    const total = ((parseInt(end[1], 16) + 1) % 65536) + wraps * 65536 - from;
    return {from, count: Math.min(total, 65536)};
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
        most = Math.max(most, counts[a]);
        least = Math.min(least, counts[a]);
        spanned = spanned || inside(a);
      }
      state[c] = most > 1 ? 4 : most > 0 ? (least === 0 ? 2 : 3) : spanned ? 1 : 0;
    }
    const kinds = ["gap", "zero", "part", "data", "twice"];
    const strips = [];
    for (let strip = 0; strip < cells / columns / rows; ++strip) {
      const svg = [`<svg viewBox="0 0 ${columns * size} ${rows * size}" aria-hidden="true" focusable="false">`];
      for (let row = 0; row < rows; ++row) {
        for (let col = 0; col < columns; ++col) {
          const c = (strip * rows + row) * columns + col;
          svg.push(`<rect class="${kinds[state[c]]}" x="${col * size}" y="${row * size}" width="${size}" height="${size}"/>`);
        }
      }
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
        out.push(`${hexaddr(from)}–${hexaddr(a - 1)}`);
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
      items.push(`The record at ${hexaddr(addr)} reaches past FFFF: its last ${over} bytes are meant for 0000–${hexaddr(over - 1)}, ` +
                 `but readers such as objcopy put them at 10000–${(0xFFFF + over).toString(16).toUpperCase()}. ` +
                 "Start such an image at a multiple of 20 (hex).");
    }
    if (twice.length) items.push(`Written more than once, because the addresses wrapped past FFFF: ${listed(twice)}. A reader of the file keeps the later record there, or refuses the file.`);
    $("summary").innerHTML = items.map((t) => `<li>${t}</li>`).join("");
  }

  function listed(ranges) {
    return ranges.length <= 8 ? ranges.join(", ") : `${ranges.slice(0, 8).join(", ")} and ${ranges.length - 8} more ranges`;
  }

  if (typeof WebAssembly !== "object")
    status.textContent = "This browser runs no WebAssembly (it may be turned off in its settings), so recsmith cannot run here.";
})();
