// Times the browser page against the native program, as a user meets them:
// the page opened from disk, an image chosen, Convert pressed, timed inside
// the page from the click to the status saying how the run ended
// (performance.now()); the program's whole run (a process, from start to
// exit) on the same image, the two in turn, a ratio for each pair. For each
// browser and size: the first run of a page just opened, pressed as soon as
// Convert can be pressed (in a page opened anew each time), and the runs
// after it in one page, a user's pause apart. Then the memory of the
// browser's processes at rest after one run of 16 MiB and after many in a
// row, each browser of its own; for 256 MiB, its peak while converting.
// Prints each figure as its median [min-max] and says MET or MISSED for
// each target: the targets are written here and nowhere else. Never a test.
//
// usage: node bench/page.mjs [--page build/page/recsmith.html] [--native build/release/recsmith]
//                            [--rounds N] [--firsts N] [--runs N] [--memrounds N]
//                            [--browsers chromium,firefox,webkit] [--sizes 64K,1M,16M]
//                            [--portable] [--pause MS] [--before PAGE]
// --rounds: runs after the first (7); --firsts: first runs, each in the page
// opened anew (7); --runs: runs in a row for the memory (16); --memrounds:
// browsers started for the memory (3). --sizes 256M adds the peak memory
// converting 256 MiB, in a browser of its own, memrounds times; --before
// names an older page whose peak, measured in turn with the page's, is then
// the target in place of the figures written below. --portable runs the
// page's portable digit path, in Chromium only: there the browser runs no
// WebAssembly SIMD, as on a processor without SSE4.1 (the others have no
// setting that turns it off). Needs npm ci in tests/web. Images and the
// program's output live on tmpfs (/dev/shm), so no disk is timed.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { launch, missing, pressable } = await import(pathToFileURL(path.join(here, "../tests/web/browsers.mjs")).href);

const opt = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const pagefile = path.resolve(opt("page", path.join(here, "../build/page/recsmith.html")));
const native = path.resolve(opt("native", path.join(here, "../build/release/recsmith")));
const rounds = Number(opt("rounds", "7"));
const firsts = Number(opt("firsts", "7"));
const runs = Number(opt("runs", "16"));
const memrounds = Number(opt("memrounds", "3"));
// Milliseconds between a run of the program and the page's next: a user's.
const pause = Number(opt("pause", "500"));
const browsers = opt("browsers", "chromium,firefox,webkit").split(",");
const portable = process.argv.includes("--portable");
const before = opt("before", null) && path.resolve(opt("before"));
const units = { K: 1024, M: 1024 * 1024 };
const sizes = opt("sizes", "64K,1M,16M").split(",").map((s) => ({ label: s, bytes: Number(s.slice(0, -1)) * units[s.slice(-1)] }));
for (const [what, file] of [["page", pagefile], ["native program", native], ...(before ? [["page before", before]] : [])])
  if (!fs.existsSync(file)) { console.error(`no ${what} at ${file}: build it first (doc/developing.md)`); process.exit(1); }

// The targets. The page's time over the program's, the median of the
// runs after the first:
const most = { [64 * 1024]: 4, [1 << 20]: 4, [16 << 20]: 3, [256 << 20]: 3 };
// The first run's median over the later runs' median: as quick as the next.
const firstmost = 1.25;
// The memory after many runs over that after one: near it, in MiB, at most
// a quarter of one 16 MiB image's NAME.hex (38.5 MiB) more.
const growthmost = 10;
const pagesizemost = 2 * 149 * 1000;  // twice the page before its vector path and warm worker
// MiB, the median of memrounds: the page's peak memory converting 256 MiB
// before its vector path and warm worker (the browser's processes, all of
// them, each its proportional set size), measured as below on the
// development VM with Chromium 156 and Firefox ESR 153.
const peakmost = { chromium: 1131, firefox: 1197 };

const shm = fs.existsSync("/dev/shm") ? "/dev/shm" : os.tmpdir();
const work = fs.mkdtempSync(path.join(shm, "recsmith-pagebench-"));

// n bytes of random noise, as bench/compare uses, written in 4 MiB pieces,
// as dir/image.bin; its path.
function image(bytes) {
  const dir = fs.mkdtempSync(path.join(work, "run-"));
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

// Milliseconds of one whole run of the program on that image.
function nativerun(file) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(native, ["image"], { cwd: path.dirname(file), stdio: "ignore" });
  const t = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error(`the program failed (${r.status})`);
  return t;
}

// Milliseconds from Convert's click to the status saying how the run
// ended, in the page.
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

// One run in session b; its milliseconds.
async function timed(b, label) {
  const got = await b.run(pagerun);
  if (!got.text.startsWith("Done")) throw new Error(`${label}: ${got.text}`);
  return got.ms;
}

// Opens the page anew in session b and chooses file, as a user does; once
// Convert can be pressed, the milliseconds since the page began to load.
async function fresh(b, page, file) {
  await b.open(pathToFileURL(page).href);
  await b.choose(file);
  await b.until(pressable, 60000);
  return b.run(() => performance.now());
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Proportional set size (KiB) of a process and all its descendants.
function pss(pid) {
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
  let kb = 0;
  for (const p of all) {
    try { kb += Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))[1]); } catch { /* gone */ }
  }
  return kb;
}

// The browser's memory at rest (MiB): once a user's pause has passed.
async function atrest(b) {
  await sleep(2000);
  return pss(b.pid) / 1024;
}

// Peak memory (KiB) of b's processes, sampled every 25 ms while run() lasts.
async function peakwhile(b, run) {
  let peak = pss(b.pid);
  const timer = setInterval(() => { peak = Math.max(peak, pss(b.pid)); }, 25);
  try {
    await run();
    return Math.max(peak, pss(b.pid)) / 1024;
  } finally {
    clearInterval(timer);
  }
}

// In a browser started for it, with no other browser open (two browsers
// share their programs' pages, and each process then counts only its part
// of them): what(b).
async function alone(kind, what) {
  const b = await launch(kind, { nosimd: portable });
  try {
    return await what(b);
  } finally {
    await b.close();
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const spread = (xs, digits) => `${median(xs).toFixed(digits)} [${Math.min(...xs).toFixed(digits)}-${Math.max(...xs).toFixed(digits)}]`;
const targets = [];
const target = (what, ok) => targets.push(`  ${ok ? "MET   " : "MISSED"}  ${what}`);

const pagesize = fs.statSync(pagefile).size;
console.log(`${pagefile}: ${pagesize.toLocaleString("en")} bytes; ${firsts} first runs, ${rounds} runs after a first, ` +
            `the page and the program in turn${portable ? "; the portable digit path" : ""}`);
target(`the page file at most ${pagesizemost.toLocaleString("en")} bytes (${pagesize.toLocaleString("en")})`, pagesize <= pagesizemost);
try {
  for (const kind of browsers) {
    const why = missing(kind);
    if (why) { console.log(`\n${kind}: ${why}: skipped`); continue; }
    if (portable && kind !== "chromium") { console.log(`\n${kind}: no setting turns its WebAssembly SIMD off: skipped`); continue; }
    let largest = null;  // the 256 MiB image, for the peak memory
    await alone(kind, async (b) => {
      console.log(`\n${kind} (${b.version}), from file://`);
      for (const { label, bytes } of sizes) {
        const file = image(bytes);
        const firstms = [], firstratios = [], readyms = [];
        for (let i = 0; i < firsts; ++i) {
          readyms.push(await fresh(b, pagefile, file));
          const ms = await timed(b, label);
          const n = nativerun(file);
          firstms.push(ms);
          firstratios.push(ms / n);
          await sleep(pause);
        }
        const pagems = [], nativems = [], ratios = [];
        for (let i = 0; i < rounds; ++i) {
          const ms = await timed(b, label);
          const n = nativerun(file);
          await sleep(pause);
          pagems.push(ms);
          nativems.push(n);
          ratios.push(ms / n);
        }
        console.log(`  ${label.padStart(4)}: first ${spread(firstms, 1)} ms (ratio ${spread(firstratios, 2)}, Convert ready ` +
                    `${spread(readyms, 0)} ms after the load began); later ${spread(pagems, 1)} ms, program ${spread(nativems, 1)} ms, ` +
                    `ratio ${spread(ratios, 2)}`);
        target(`${kind}, ${label}: the page at most ${most[bytes] ?? "-"} x the program (${spread(ratios, 2)})`,
               most[bytes] !== undefined && median(ratios) <= most[bytes]);
        target(`${kind}, ${label}: the first run at most ${firstmost} x the later ones ` +
               `(${(median(firstms) / median(pagems)).toFixed(2)}: ${median(firstms).toFixed(1)} against ${median(pagems).toFixed(1)} ms)`,
               median(firstms) <= firstmost * median(pagems));
        if (bytes === 256 << 20) largest = { label, file };
        else fs.rmSync(path.dirname(file), { recursive: true, force: true });
      }
    });
    // Once that browser is closed: a browser beside another is slower.
    if (runs > 1 && memrounds > 0) {
      const file = image(16 << 20), after = { 0: [], 1: [], [runs]: [] };
      for (let i = 0; i < memrounds; ++i) {
        await alone(kind, async (b) => {
          await fresh(b, pagefile, file);
          after[0].push(await atrest(b));
          for (let n = 1; n <= runs; ++n) {
            await timed(b, "16M");
            if (n === 1 || n === runs) after[n].push(await atrest(b));
            else await sleep(pause);
          }
        });
      }
      fs.rmSync(path.dirname(file), { recursive: true, force: true });
      console.log(`   16M: memory at rest ${spread(after[0], 0)} MiB before a run, ${spread(after[1], 0)} after one, ` +
                  `${spread(after[runs], 0)} after ${runs} in a row (${memrounds} browsers)`);
      const grown = median(after[runs]) - median(after[1]);
      target(`${kind}, 16M: the memory after ${runs} runs at most ${growthmost} MiB more than after one (${grown.toFixed(0)} MiB more)`,
             grown <= growthmost);
    }
    if (largest && memrounds > 0) {
      const peak = (page) => alone(kind, async (b) => {
        await fresh(b, page, largest.file);
        await sleep(2500);  // an older page sets its worker up 2 s after it loads
        return peakwhile(b, () => timed(b, largest.label));
      });
      const peaks = [], befores = [];
      for (let i = 0; i < memrounds; ++i) {
        peaks.push(await peak(pagefile));
        if (before) befores.push(await peak(before));
      }
      console.log(`  ${largest.label.padStart(4)}: peak memory ${spread(peaks, 0)} MiB, one run in a browser of its own, ${memrounds} times`);
      if (before) console.log(`        the page before: ${spread(befores, 0)} MiB, in turn with it`);
      const peakmax = before ? median(befores) : peakmost[kind];
      if (peakmax !== undefined) {
        target(`${kind}, ${largest.label}: the page's peak memory at most ${peakmax.toFixed(0)} MiB, the page's before (${spread(peaks, 0)} MiB)`,
               median(peaks) <= peakmax);
      }
      fs.rmSync(path.dirname(largest.file), { recursive: true, force: true });
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
console.log("\ntargets:\n" + targets.join("\n"));
