// The page around the program: a file in, the address as typed, Convert;
// the console as the program wrote it, the exit status, Save for NAME.hex
// and a map of where its records land. The conversion itself is the
// program's, run in a worker (worker.js).
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const form = $("form"), drop = $("drop"), input = $("file"), chosen = $("chosen");
  const address = $("address"), convert = $("convert"), save = $("save");
  const progress = $("progress"), consoleout = $("console"), status = $("status"), note = $("note");
  const workersource = URL.createObjectURL(new Blob([$("worker").textContent], {type: "text/javascript"}));

  let file = null, worker = null, saved = null;

  // NAME is the file's name without a final ".bin"; any other name is
  // kept whole, and ".bin" is then added for the program as it always is.
  const basename = (n) => (n.endsWith(".bin") ? n.slice(0, -4) : n);

  const hexaddr = (a) => a.toString(16).toUpperCase().padStart(4, "0");

  function choose(f) {
    file = f || null;
    chosen.textContent = file ? `${file.name}, ${file.size.toLocaleString("en")} bytes: writes ${basename(file.name)}.hex` : "No file chosen.";
    convert.disabled = !file;
    reset();
  }

  function reset() {
    if (saved) URL.revokeObjectURL(saved);
    saved = null;
    save.hidden = true;
    note.hidden = true;
    $("mapsection").hidden = true;
  }

  input.addEventListener("change", () => choose(input.files[0]));
  for (const type of ["dragenter", "dragover"])
    drop.addEventListener(type, (e) => { e.preventDefault(); drop.classList.add("over"); });
  for (const type of ["dragleave", "drop"])
    drop.addEventListener(type, () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    if (e.dataTransfer.files.length > 0) choose(e.dataTransfer.files[0]);
  });

  form.addEventListener("submit", (e) => {
    e.preventDefault();
    if (!file || worker) return;
    reset();
    const name = basename(file.name);
    consoleout.textContent = "";
    status.textContent = "Converting…";
    progress.value = 0;
    progress.hidden = file.size < (4 << 20);  // small images are done before a bar could show
    convert.disabled = true;
    worker = new Worker(workersource);
    const done = () => {
      worker.terminate();
      worker = null;
      progress.hidden = true;
      convert.disabled = !file;
    };
    worker.onmessage = ({data}) => {
      if ("progress" in data) {
        progress.value = file.size ? data.progress / file.size : 1;
        return;
      }
      done();
      if ("failed" in data) {
        status.textContent = "";
        note.textContent = `This browser could not hold the result (${data.size.toLocaleString("en")} bytes of ${name}.hex so far): convert this image with recsmith on the command line.`;
        note.hidden = false;
        return;
      }
      consoleout.textContent = new TextDecoder().decode(data.console);
      status.textContent = `Exit status ${data.status}`;
      if (data.hex) {
        saved = URL.createObjectURL(data.hex);
        save.href = saved;
        save.download = `${name}.hex`;
        save.textContent = `Save ${name}.hex (${data.hex.size.toLocaleString("en")} bytes)`;
        save.hidden = false;
        drawmap(data.map, span(consoleout.textContent));
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      done();
      status.textContent = "";
      note.textContent = "This browser could not hold the conversion of this image: convert it with recsmith on the command line.";
      note.hidden = false;
    };
    worker.postMessage({file, name, address: address.value === "" ? null : address.value});
  });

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

  // The map: 2048 cells of 32 bytes, 64 a row. A cell shows the most
  // records that cover any of its bytes, and whether all its bytes have one;
  // where none has, whether the image spans it (a zero block) or not.
  function drawmap(counts, image) {
    const cells = 2048, columns = 64, size = 10, label = 44;
    const svg = [`<svg viewBox="0 0 ${label + columns * size} ${(cells / columns) * size}" role="img" aria-label="Address map of the HEX file: see the list below">`];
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
    const fill = ["var(--gap)", "var(--zero)", "var(--part)", "var(--data)", "var(--twice)"];
    for (let row = 0; row < cells / columns; ++row) {
      const y = row * size;
      if (row % 4 === 0)
        svg.push(`<text x="0" y="${y + size - 1}" font-size="9" font-family="monospace" fill="#57606a">${hexaddr(row * columns * 32)}</text>`);
      for (let col = 0; col < columns; ++col) {
        const s = state[row * columns + col];
        svg.push(`<rect x="${label + col * size}" y="${y}" width="${size}" height="${size}" fill="${fill[s]}" stroke="#d0d7de" stroke-width="0.5"/>`);
      }
    }
    svg.push("</svg>");
    $("map").innerHTML = svg.join("");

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
    const gaps = state.filter((s) => s === 1).length;
    const items = [];
    items.push(data.length ? `Data at ${listed(data)}.` : "No data record: the file holds only the end-of-file record.");
    if (gaps) items.push(`${gaps} zero block${gaps === 1 ? "" : "s"} of 32 bytes left out: no record, so a programmer keeps what its buffer held there.`);
    if (twice.length) items.push(`Written more than once, because the addresses wrapped past FFFF: ${listed(twice)}. A reader of the file keeps the later record there, or refuses the file.`);
    $("summary").innerHTML = items.map((t) => `<li>${t}</li>`).join("");
    $("mapsection").hidden = false;
  }

  function listed(ranges) {
    return ranges.length <= 8 ? ranges.join(", ") : `${ranges.slice(0, 8).join(", ")} and ${ranges.length - 8} more ranges`;
  }
})();
