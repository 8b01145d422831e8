// Times the browser page against the native program, as a user meets them:
// the page opened from disk, an image chosen, Convert pressed, timed inside
// the page from the click to the status saying how the run ended
// (performance.now()); the program's whole run (a process, from start to
// exit) on the same image, the two in turn, a ratio for each pair. Prints
// each figure as its median [min-max], the page's peak memory for 256 MiB
// (every process of the browser, one run in a browser of its own, memrounds
// times) and the page file's size, and says MET or MISSED for each target:
// the targets are written here and nowhere else. Never a test.
//
// usage: node bench/page.mjs [--page build/page/recsmith.html] [--native build/release/recsmith]
//                            [--rounds N] [--memrounds N] [--browsers chromium,firefox]
//                            [--sizes 64K,16M,256M] [--portable] [--pause MS] [--before PAGE]
// --before names the page before its vector path and warm worker (a build
// of e4213c6): its peak memory, measured in turn with the page's, is then
// the memory target, in place of the figures written below.
// --portable runs the page's portable digit path, in Chromium only: there
// the browser runs no WebAssembly SIMD, as on a processor without SSE4.1
// (Firefox has no setting that turns it off). Needs npm ci in tests/web.
// Images and the program's output live on tmpfs (/dev/shm), so no disk is
// timed.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { launch, missing } = await import(pathToFileURL(path.join(here, "../tests/web/browsers.mjs")).href);

const opt = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const pagefile = path.resolve(opt("page", path.join(here, "../build/page/recsmith.html")));
const native = path.resolve(opt("native", path.join(here, "../build/release/recsmith")));
const rounds = Number(opt("rounds", "7"));
// Milliseconds between a run of the program and the page's next: a user's.
const pause = Number(opt("pause", "500"));
const browsers = opt("browsers", "chromium,firefox").split(",");
const portable = process.argv.includes("--portable");
const before = opt("before", null) && path.resolve(opt("before"));
const units = { K: 1024, M: 1024 * 1024 };
const sizes = opt("sizes", "64K,16M,256M").split(",").map((s) => ({ label: s, bytes: Number(s.slice(0, -1)) * units[s.slice(-1)] }));
for (const [what, file] of [["page", pagefile], ["native program", native], ...(before ? [["page before", before]] : [])])
  if (!fs.existsSync(file)) { console.error(`no ${what} at ${file}: build it first (doc/developing.md)`); process.exit(1); }

// The targets, the page's time over the program's: median of the rounds.
const most = { [64 * 1024]: 4, [16 << 20]: 3, [256 << 20]: 3 };
const pagesizemost = 2 * 149 * 1000;  // twice the page before its vector path and warm worker
// MiB, the median of memrounds: the page's peak memory converting 256 MiB
// before its vector path and warm worker (the browser's processes, all of
// them, each its proportional set size), measured as below on the
// development VM with Chromium 156 and Firefox ESR 153.
const peakmost = { chromium: 1131, firefox: 1197 };
const memrounds = Number(opt("memrounds", "3"));

const shm = fs.existsSync("/dev/shm") ? "/dev/shm" : os.tmpdir();
const work = fs.mkdtempSync(path.join(shm, "recsmith-pagebench-"));

// n bytes of random noise, as bench/compare uses, written in 4 MiB pieces.
function image(dir, bytes) {
  const file = path.join(dir, "image.bin");
  const fd = fs.openSync(file, "w");
  for (let left = bytes; left > 0;) {
    const piece = Math.min(left, 4 << 20);
    fs.writeSync(fd, randomly(piece));
    left -= piece;
  }
  fs.closeSync(fd);
  return file;
}
function randomly(n) {
  const out = Buffer.alloc(n);
  for (let at = 0; at < n; at += 65536) crypto.getRandomValues(out.subarray(at, Math.min(n, at + 65536)));
  return out;
}

// Milliseconds of one whole run of the program on dir/image.bin.
function nativerun(dir) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(native, ["image"], { cwd: dir, stdio: "ignore" });
  const t = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error(`the program failed (${r.status})`);
  return t;
}

// Milliseconds from Convert's click to the status saying Done, in the page.
const pagerun = () => new Promise((resolve) => {
  const status = document.getElementById("status");
  let t0 = 0;
  const seen = new MutationObserver(() => {
    const text = status.textContent;
    if (!/^(Done|Failed|Cancelled)/.test(text)) return;
    seen.disconnect();
    resolve({ ms: performance.now() - t0, text });
  });
  seen.observe(status, { childList: true, characterData: true, subtree: true });
  t0 = performance.now();
  document.getElementById("convert").click();
});

// Peak proportional set size (KiB) of a process and all its descendants,
// sampled every 25 ms while run() lasts.
async function peakwhile(pid, run) {
  const tree = () => {
    const all = new Set([pid]);
    for (let grew = true; grew;) {
      grew = false;
      for (const p of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
        if (all.has(Number(p))) continue;
        try {
          const ppid = Number(fs.readFileSync(`/proc/${p}/stat`, "utf8").split(") ")[1].split(" ")[1]);
          if (all.has(ppid)) { all.add(Number(p)); grew = true; }
        } catch { /* gone */ }
      }
    }
    return all;
  };
  const pss = () => {
    let kb = 0;
    for (const p of tree()) {
      try { kb += Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))[1]); } catch { /* gone */ }
    }
    return kb;
  };
  let peak = pss();
  const timer = setInterval(() => { peak = Math.max(peak, pss()); }, 25);
  try {
    const got = await run();
    return { got, peak: Math.max(peak, pss()) };
  } finally {
    clearInterval(timer);
  }
}

// Peak memory (MiB) of one run of that page on file, in a browser started
// for it, with no other browser open: no earlier run's result is still to
// be collected, and no other process shares the browser's own pages (which
// would count each of them in part only).
async function freshpeak(kind, page, file) {
  const b = await launch(kind, {nosimd: portable});
  try {
    await b.open(pathToFileURL(page).href);
    await b.choose(file);
    await b.until(() => !document.getElementById("convert").disabled);
    await new Promise((resolve) => setTimeout(resolve, 2500));  // the page settled, its worker set up
    const { got, peak } = await peakwhile(b.page.browser().process().pid, () => b.run(pagerun));
    if (!got.text.startsWith("Done")) throw new Error(got.text);
    return peak / 1024;
  } finally {
    await b.close();
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const spread = (xs, digits) => `${median(xs).toFixed(digits)} [${Math.min(...xs).toFixed(digits)}-${Math.max(...xs).toFixed(digits)}]`;
const targets = [];
const target = (what, ok) => targets.push(`  ${ok ? "MET   " : "MISSED"}  ${what}`);

const pagesize = fs.statSync(pagefile).size;
console.log(`${pagefile}: ${pagesize.toLocaleString("en")} bytes; ${rounds} rounds after a first, the page and the program in turn` +
            `${portable ? "; the portable digit path" : ""}`);
target(`the page file at most ${pagesizemost.toLocaleString("en")} bytes (${pagesize.toLocaleString("en")})`, pagesize <= pagesizemost);
try {
  for (const kind of browsers) {
    const why = missing(kind);
    if (why) { console.log(`\n${kind}: ${why}: skipped`); continue; }
    if (portable && kind !== "chromium") { console.log(`\n${kind}: no setting turns its WebAssembly SIMD off: skipped`); continue; }
    const b = await launch(kind, {nosimd: portable});
    let largest = null;  // the 256 MiB image, for the peak memory
    try {
      const url = pathToFileURL(pagefile).href;
      await b.open(url);
      console.log(`\n${kind} (${await b.page.browser().version()}), from file://`);
      for (const { label, bytes } of sizes) {
        const dir = fs.mkdtempSync(path.join(work, "run-"));
        const file = image(dir, bytes);
        await b.choose(file);
        await b.until(() => !document.getElementById("convert").disabled);
        const pagems = [], nativems = [], ratios = [];
        for (let i = 0; i <= rounds; ++i) {
          const got = await b.run(pagerun);
          if (!got.text.startsWith("Done")) throw new Error(`${label}: ${got.text}`);
          const n = nativerun(dir);
          await new Promise((resolve) => setTimeout(resolve, pause));
          if (i === 0) continue;  // the first of each: caches, and the page's first run
          pagems.push(got.ms);
          nativems.push(n);
          ratios.push(got.ms / n);
        }
        console.log(`  ${label.padStart(4)}: page ${spread(pagems, 1)} ms, program ${spread(nativems, 1)} ms, ` +
                    `ratio ${spread(ratios, 2)}`);
        target(`${kind}, ${label}: the page at most ${most[bytes] ?? "-"} x the program (${spread(ratios, 2)})`,
               most[bytes] !== undefined && median(ratios) <= most[bytes]);
        if (bytes === 256 << 20) largest = { label, file };
        else fs.rmSync(dir, { recursive: true, force: true });
      }
    } finally {
      await b.close();
    }
    // Once this browser is closed: a browser beside another is slower.
    if (largest && memrounds > 0) {
      const peaks = [], befores = [];
      for (let i = 0; i < memrounds; ++i) {
        peaks.push(await freshpeak(kind, pagefile, largest.file));
        if (before) befores.push(await freshpeak(kind, before, largest.file));
      }
      console.log(`  ${largest.label.padStart(4)}: peak memory ${spread(peaks, 0)} MiB, one run in a browser of its own, ${memrounds} times`);
      if (before) console.log(`        the page before: ${spread(befores, 0)} MiB, in turn with it`);
      const peakmax = before ? median(befores) : peakmost[kind];
      target(`${kind}, ${largest.label}: the page's peak memory at most ${peakmax.toFixed(0)} MiB, the page's before (${spread(peaks, 0)} MiB)`,
             median(peaks) <= peakmax);
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
console.log("\ntargets:\n" + targets.join("\n"));
