// recsmith.html in a real browser, opened from file:// as a user opens it:
// for each case the image goes in as a user gives it, the address is typed,
// Convert is pressed and NAME.hex saved; the console text, the exit status
// and the saved bytes must be exactly what the native program gives for the
// same case. Then the page's states: a run cancelled, a file chosen during
// a run, an image changed or unreadable on disk, a read that failed for a
// moment, a worker that the browser ends, keys pressed twice, no
// WebAssembly, a browser that cannot hold the result, the map and its
// summary, a phone's width, and axe-core's accessibility rules in every
// state. Nothing may be fetched.
//
// usage: node page_test.mjs chromium|firefox|webkit PAGE NATIVE-RECSMITH [--portable] [--screenshot PNG]
// --portable (Chromium): the browser runs no WebAssembly SIMD, as on a
// processor without SSE4.1, so that the page runs the program's portable
// digit path; else it runs the vector one where the browser has SIMD.
// Needs Chromium 150, Firefox ESR 140 or WebKitGTK 2.50 or later (the
// oldest tried: Debian 12's own, without its security updates) and skips
// (status 77), saying so, with an older one, or where that browser,
// Node.js 18 or the npm packages (npm ci here) are missing. Some tests
// need what only one browser gives a test (a real drop of a folder,
// emulated media, a profile on a small disk): elsewhere they say so and
// skip.
import { spawn, spawnSync } from "node:child_process";
import zlib from "node:zlib";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch, missing, pressable } from "./browsers.mjs";

const [kind, pagefile, nativearg] = process.argv.slice(2);
const shotat = process.argv.indexOf("--screenshot");
const screenshot = shotat > 0 ? process.argv[shotat + 1] : null;
const portable = process.argv.includes("--portable");
const here = path.dirname(fileURLToPath(import.meta.url));

function skip(why) {
  console.log(`${why}: skipped`);
  process.exit(77);
}
if (!["chromium", "firefox", "webkit"].includes(kind)) skip(`no such browser: ${kind}`);
if (portable && kind !== "chromium") skip(`${kind} has no setting that turns WebAssembly SIMD off`);
const why = missing(kind);
if (why) skip(why);
if (!fs.existsSync(pagefile)) skip(`${pagefile} has not been built`);
const native = path.resolve(nativearg);
const url = pathToFileURL(path.resolve(pagefile)).href;
const chromium = kind === "chromium";
const onlychromium = chromium ? false : "needs Chromium: only it lets a test do this";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "recsmith-page-"));
let b;  // the browser session most tests share

// The oldest version of each browser that the page was tried in.
const oldest = { chromium: 150, firefox: 140, webkit: 2.50 };
before(async () => {
  b = await launch(kind, {nosimd: portable});
  const version = Number(/(\d+(\.\d+)?)/.exec(b.version.split(/[ /]/).pop())[1]);
  if (version < oldest[kind]) {
    await b.close();
    skip(`needs ${kind} ${oldest[kind]} or later, and this is ${b.version}`);
  }
  await b.open(url);
});

after(async () => {
  for (const p of holders) if (p.exitCode === null) p.kill();
  await b?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// What the native program gives: its console bytes, status and NAME.hex.
function nativerun(filename, bytes, address) {
  const dir = fs.mkdtempSync(path.join(work, "native-"));
  const name = filename.endsWith(".bin") ? filename.slice(0, -4) : filename;
  fs.writeFileSync(path.join(dir, name + ".bin"), bytes);
  const r = spawnSync(native, address === null ? [name] : [name, address], { cwd: dir });
  const hexfile = path.join(dir, name + ".hex");
  return { out: r.stdout, status: r.status, hex: r.status === 0 ? fs.readFileSync(hexfile) : null };
}

// A file of these bytes in a directory of its own; its path.
function put(filename, bytes) {
  const file = path.join(fs.mkdtempSync(path.join(work, "page-")), filename);
  fs.writeFileSync(file, bytes);
  return file;
}

const statusof = () => b.run(() => document.getElementById("status").textContent);
const ended = () => /^(Done|Failed|Cancelled)/.test(document.getElementById("status").textContent);

// Presses Convert once it can be pressed, as a user does.
async function go(on = b) {
  await on.until(pressable, 20000);
  await on.click("#convert");
}

// Converts what is chosen, with this address, and waits for the outcome.
async function convert(address) {
  await b.type("#address", address === null ? "" : address);
  await go();
  await b.until(ended);
}

// The same case through the page: the console, the exit status that the
// page reports, and NAME.hex as Save gives it (null if there is no Save).
async function pagerun(filename, bytes, address) {
  await b.choose(put(filename, bytes));
  await convert(address);
  const out = Buffer.from(await b.run(() => document.getElementById("console").textContent), "utf8");
  const text = await statusof();
  const status = Number(/exit status (\d+)/.exec(text)?.[1] ?? NaN);
  let hex = null;
  if (await b.run(() => !document.getElementById("save").hidden)) hex = await b.save(() => b.click("#save"));
  return { out, status, hex, text };
}

const seq = (from, n) => Buffer.from(Array.from({ length: n }, (_, i) => (from + i) & 0xff));
const zeros = (n) => Buffer.alloc(n);
// n bytes of repeatable noise.
function noise(n, seed = 1) {
  const out = Buffer.alloc(n);
  for (let i = 0, x = seed; i < n; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const cases = [
  ["the sample, from 8000", "sample.bin", fs.readFileSync(path.join(here, "../../examples/sample.bin")), "8000"],
  ["an empty image", "empty.bin", zeros(0), null],
  ["zero blocks only", "z.bin", zeros(96), null],
  ["a zero block leaves a gap", "g.bin", Buffer.concat([zeros(32), seq(1, 32)]), null],
  ["the counter wraps between two records", "w.bin", seq(1, 64), "FFF0"],
  ["a short last block", "p.bin", seq(0, 40), null],
  ["bytes 80 to FF, line ends, 1A", "hi.bin", Buffer.concat([seq(0x80, 128), Buffer.from("\r\n\x1a\r")]), "0x100"],
  ["a name without .bin is kept whole", "rom.img", seq(3, 50), "C000"],
  ["a name ending in .bin.bin", "rom.bin.bin", seq(7, 33), null],
  ["prefix and lower case", "a.bin", seq(9, 32), "0x1f"],
  ["a suffix after the digits", "a.bin", seq(9, 32), "8000h"],
  ["a minus sign", "a.bin", seq(9, 32), "-10"],
  ["beyond 32 bits", "a.bin", seq(9, 32), "123456789"],
  ["leading white space", "a.bin", seq(9, 32), " 7f"],
  ["only the low 16 bits", "a.bin", seq(9, 32), "12345"],
  ["an address with no number is refused", "a.bin", seq(9, 32), "zz"],
  ["white space alone is refused", "a.bin", seq(9, 32), " "],
  ["a sign alone is refused", "a.bin", seq(9, 32), "-"],
  ["600 KiB of noise: nine wraps", "n.bin", noise(600 * 1024), null],
  ["5 MiB, several parts of the output and a slice of the image more", "big.bin", noise(5 << 20, 7), "8000"],
];

// One case through the page as it is open now, against the program.
async function samecase(title, filename, bytes, address) {
  const want = nativerun(filename, bytes, address);
  const got = await pagerun(filename, bytes, address);
  assert.ok(got.out.equals(want.out), `${title}: console ${JSON.stringify(got.out.toString())} != ${JSON.stringify(want.out.toString())}`);
  assert.equal(got.status, want.status, `${title}: ${got.text}`);
  if (want.hex === null) {
    assert.equal(got.hex, null, `${title}: a Save after a failure`);
    // Why, in the program's own words: its last line.
    const said = want.out.toString().trimEnd().split("\r\n").pop();
    assert.equal(got.text, `Failed: nothing to save (exit status 1): ${said}`, title);
  } else {
    assert.ok(got.hex && got.hex.equals(want.hex), `${title}: the saved NAME.hex differs`);
    assert.match(got.text, /^Done: .*\.hex is ready to save \(exit status 0\)\.$/, title);
  }
}

for (const [title, filename, bytes, address] of cases)
  test(`${title}: the page gives what the program gives`, () => samecase(title, filename, bytes, address));

// The page's own addresses on the servers of the tests below.
const served = new Set();

// The page served from this computer, as by python3 -m http.server --bind
// 127.0.0.1, with these headers more: {at, asked (every path asked for),
// close()}.
async function serve(headers = {}) {
  const asked = [];
  const server = http.createServer((req, res) => {
    asked.push(req.url);
    if (req.url !== "/recsmith.html") return res.writeHead(404).end();
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", ...headers }).end(fs.readFileSync(pagefile));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  server.unref();  // a server left open by a test that failed holds no run of the tests open
  const at = `http://127.0.0.1:${server.address().port}/recsmith.html`;
  served.add(at);
  return { at, asked, close: () => server.close() };
}

// Opened over http: the same cases (and WebKit's workers read the File
// themselves), the page is all that is asked of the server, and nothing is
// blocked (a favicon was).
test("over http from this computer, every case as from disk, and nothing asked but the page", async () => {
  const { at, asked, close } = await serve();
  const before = b.requests.length;
  try {
    await b.open(at);
    for (const c of cases) await samecase(...c);
    assert.deepEqual(asked, ["/recsmith.html"]);
    assert.deepEqual(b.requests.slice(before).filter((u) => u !== at && !/^(blob|data):/.test(u)), []);
    assert.deepEqual(b.errors, []);
  } finally {
    await b.open(url);
    close();
  }
});

// A server whose policy lets the page start no worker of its own (WebKit
// throws, the others refuse it later): the page says so as it opens, before
// any Convert, and that nothing can run here, and Convert stays off.
test("a browser that will not start the page's worker says so at once, and Convert stays off", async () => {
  const { at, close } = await serve({ "content-security-policy": "worker-src 'self'" });
  try {
    await b.open(at);
    await b.until(ended, 20000);
    let s = await shown();
    assert.match(s.status, /^Failed: This browser would not start the worker that runs recsmith \(.+\), so recsmith cannot run here\. /,
                 "as the page opens");
    await b.choose(put("a.bin", seq(1, 40)));
    await b.click("#convert");
    s = await shown();
    assert.match(s.status, /^This browser would not start the worker/, "once an image is chosen");
    assert.deepEqual([s.convert, s.cancel, s.save], [false, false, false]);
  } finally {
    b.errors.length = 0;  // the policy's own report of what it refused
    await b.open(url);
    close();
  }
});

// What the page shows now: the chooser's line, the status, whether Convert
// can be pressed, whether Cancel and Save show, and what Save is for.
const shown = (on = b) => on.run(() => {
  const $ = (id) => document.getElementById(id);
  return { chosen: $("chosen").textContent, status: $("status").textContent, convert: $("convert").getAttribute("aria-disabled") === "false",
           cancel: !$("cancel").hidden, save: !$("save").hidden, savefor: $("savefor").textContent,
           console: $("console").textContent, focus: document.activeElement?.id ?? "" };
});

// An image of noise in a file, for a run long enough to act during it:
// 256 MiB, and 64 MiB for WebKit, whose page reads it whole (from file://
// its workers can read no File).
let longfile = null;
function long() {
  if (!longfile) {
    longfile = path.join(work, "long.bin");
    const fd = fs.openSync(longfile, "w");
    for (let i = 0; i < (kind === "webkit" ? 16 : 64); ++i) fs.writeSync(fd, noise(4 << 20, i + 1));
    fs.closeSync(fd);
  }
  return longfile;
}
const running = () => !document.getElementById("cancel").hidden && document.getElementById("progress").value > 0;

// Waits for the workers of a run (Chromium's, as listed during it) to end;
// what is left is at most the one the page starts for its next run.
async function gone(during, why) {
  const left = () => b.page.workers().filter((w) => during.includes(w));
  for (let i = 0; i < 100 && left().length > 0; ++i) await sleep(50);
  assert.equal(left().length, 0, `${why}: a worker of the run still runs`);
  assert.ok(b.page.workers().length <= 1, `${why}: ${b.page.workers().length} workers, more than the next run's`);
}

// The kind of each of the map's 2048 cells, as drawn: the class of what
// covers its centre.
const mapcells = () => b.run(() => [...document.querySelectorAll("#map svg")].flatMap((svg) => {
  const shapes = [...svg.querySelectorAll("path, rect")], cells = [];
  for (let row = 0; row < 4; ++row) {
    for (let col = 0; col < 64; ++col) {
      const at = new DOMPoint(col * 10 + 5, row * 10 + 5);
      cells.push(shapes.find((e) => e.isPointInFill(at))?.getAttribute("class") ?? "none");
    }
  }
  return cells;
}));

// Another program holding up the reading of a file (hold.py: a lease, as
// only the file's owner or root may take): opens of it wait their turn, and
// open number n waits until told. Where none can be had, noholds says why
// (false where one can).
const python = spawnSync("python3", ["-c", "import fcntl; fcntl.F_SETLEASE"]).status === 0;
const leases = fs.existsSync("/proc/sys/fs/leases-enable") && fs.readFileSync("/proc/sys/fs/leases-enable", "utf8").trim() === "1";
const noholds = !python ? "needs python3, to hold a file's reading up as another program can"
  : !leases ? "this system takes no file leases (/proc/sys/fs/leases-enable)" : false;
const holders = new Set();  // every hold.py, ended with the tests
// With on, the opens after n are counted too (opens()).
async function hold(file, n, { on = false } = {}) {
  const p = spawn("python3", [path.join(here, "hold.py"), file, String(n), ...(on ? ["on"] : [])], { stdio: ["pipe", "pipe", "inherit"] });
  holders.add(p);
  let out = "";
  p.stdout.on("data", (d) => { out += d; });
  const until = async (line, what) => {
    for (const end = Date.now() + 60000; !out.split("\n").includes(line); await sleep(10))
      if (Date.now() > end || p.exitCode !== null) throw new Error(`the file was never ${what}: ${out}`);
  };
  await until("held", "held");
  return {
    // Until the browser is waiting at open number n.
    waiting: () => until(`waiting ${n}`, `opened ${n} times`),
    // Lets it go on; with a path, once the file holds that file's bytes
    // (and with "keep", the date it had).
    go: (bytesof = null, how = "write") => { p.stdin.end(bytesof ? `${how} ${bytesof}\n` : "go\n"); },
    // How many times the file was opened so far.
    opens: () => out.split("\n").filter((l) => l.startsWith("waiting ")).length,
    done: () => { if (p.exitCode === null) p.kill(); },
  };
}

// A run that stays under way until let go: open number n of its image (1:
// the program's first read, or where the page reads the image itself, the
// page's first) waits on another program. The image is this file, or 1 MiB
// of noise. Where nothing can hold a file up, the run is of a long image
// instead (and may end before the test is done with it).
async function heldrun({ on = b, n = 1, file = put("held.bin", noise(1 << 20, 33)), counted = false } = {}) {
  if (noholds) {
    await on.choose(long());
    await go(on);
    await on.until(running);
    return { go() {}, done() {} };
  }
  await on.choose(file);
  const h = await hold(file, n, { on: counted });
  await go(on);
  await h.waiting();
  return h;
}

test("Cancel and Escape end a run, and leave nothing to save; the next choice's status is its own", async () => {
  for (const how of ["button", "Escape"]) {
    await b.type("#address", "");
    const h = await heldrun();
    const during = chromium ? b.page.workers() : [];
    try {
      assert.equal((await shown()).focus, "cancel", "focus once a run starts");
      if (how === "button") await b.click("#cancel");
      else await b.press("Escape");
    } finally {
      h.go();
    }
    await sleep(300);  // nothing of the run comes after its Cancel
    let s = await shown();
    assert.equal(s.status, "Cancelled: nothing to save.", how);
    assert.deepEqual([s.save, s.cancel, s.convert, s.focus], [false, false, true, "status"], how);
    if (chromium) await gone(during, how);
    await b.choose(put("next.bin", seq(1, 10)));
    s = await shown();
    assert.deepEqual([s.status, s.chosen], ["", "next.bin, 10 bytes: writes next.hex."], `a choice after ${how}`);
  }
  // While the worker converts and tells the page how far it is: what it
  // had said before its end (WebKit hands such words on) is not heard.
  await b.choose(long());
  await go();
  await b.until(running);
  await b.click("#cancel");
  await sleep(500);
  assert.equal(await statusof(), "Cancelled: nothing to save.", "a Cancel while the program converts");
});

test("a file chosen during a run cancels it, and what shows is the new file's", async () => {
  await b.type("#address", "");
  const h = await heldrun();
  const bytes = seq(1, 100);
  await b.choose(put("second.bin", bytes));
  h.go();
  let s = await shown();
  assert.equal(s.status, "Cancelled: another image was chosen, so this conversion stopped.");
  assert.equal(s.chosen, "second.bin, 100 bytes: writes second.hex.");
  assert.deepEqual([s.save, s.cancel, s.convert], [false, false, true]);
  await convert("8000");
  s = await shown();
  assert.equal(s.savefor, "265 bytes, from second.bin with starting address 8000");
  const saved = await b.save(() => b.click("#save"));
  assert.ok(saved.equals(nativerun("second.bin", bytes, "8000").hex));
  // A new address makes the Save go: it was for the old one.
  await b.type("#address", "9000");
  assert.equal((await shown()).save, false);
});

// Every way the page says that the image could not be read as it was
// chosen, for the file name given: it is never Done then, and nothing is
// offered to save.
function notread(name) {
  const n = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`^Failed( \\(exit status 1\\))?: (${n} changed while it was read \\(rebuilt or written to during the conversion\\), ` +
                    `so there is nothing to save\\. Once it is whole again, choose it again, then Convert\\.|${n} is shorter than when it was ` +
                    `chosen \\(rebuilt, cut short or deleted\\), so there is nothing to save\\. Choose it again, then Convert\\.|${n} has ` +
                    `changed or gone since it was chosen, so there is nothing to save\\. Choose it again, then Convert\\.|${unread(n)})$`);
}
// What the page says of an image that this browser cannot read, for a name
// already escaped for a RegExp.
const unread = (n) => `this browser cannot read ${n}( to its end)?, so there is nothing to save\\. You may no longer have the ` +
  "right to read it: check that you can, then Convert again; if it was rebuilt or moved since it was chosen, choose it again\\.";

// Firefox reads a rebuilt file as it is now (up to the size it had when it
// was chosen) and tells the page of no change: there, only a deleted file
// is one that can no longer be read.
test("an image changed or gone since it was chosen is named as such; choosing it again works", async () => {
  const file = put("work.bin", seq(1, 64));
  const changes = { "rebuilt smaller": () => fs.writeFileSync(file, seq(2, 16)), "rebuilt": () => fs.writeFileSync(file, seq(2, 96)),
                    "deleted": () => fs.rmSync(file),
                    // Too large for the page to read for a worker that cannot:
                    // the page reads a byte of it, which Firefox gives as
                    // none at all where the file was emptied (WebKit gives
                    // a byte still, and its worker none).
                    "over 256 MiB, deleted": () => fs.rmSync(file), "over 256 MiB, emptied": () => fs.truncateSync(file, 0) };
  const tried = Object.keys(changes).filter((c) => (kind !== "firefox" || c !== "rebuilt") && (kind !== "webkit" || c !== "over 256 MiB, emptied"));
  for (const change of tried) {
    fs.writeFileSync(file, seq(1, 64));
    if (change.startsWith("over")) fs.truncateSync(file, (256 << 20) + 64);
    await b.choose(file);
    await sleep(1100);  // a modification time of its own
    changes[change]();
    await convert(null);
    const s = await shown();
    assert.match(s.status, notread("work.bin"), change);
    assert.equal(s.save, false);
  }
  fs.writeFileSync(file, seq(2, 96));
  await b.choose(file);
  await convert(null);
  const saved = await b.save(() => b.click("#save"));
  assert.ok(saved.equals(nativerun("work.bin", seq(2, 96), null).hex), "the file chosen again");
  // Where no browser tells of a rebuild, the chooser says what to do.
  assert.match(await b.run(() => document.getElementById("rebuilt").textContent), /^After rebuilding the image, choose it again/);
});

// Whether a browser can be run as another user here (the tests run as
// root, who reads every file whatever its rights): false where it can.
const nouser = process.getuid() === 0 && spawnSync("setpriv", ["--version"]).status !== 0
  ? "needs setpriv (Debian package util-linux), to run the browser as a user whom a file's rights can stop" : false;

// A file its owner may no longer read (chmod 000), as the browser's user:
// the page says that it cannot read it, and with the right back, Convert
// works again without choosing it anew (it is the same file, unchanged).
test("an image the browser may not read is said to be unreadable, and Convert works once it may again", { skip: nouser }, async () => {
  const c = await launch(kind, { user: 65534 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "recsmith-rights-"));
  try {
    fs.chmodSync(dir, 0o755);
    const file = path.join(dir, "locked.bin"), bytes = seq(5, 70);
    fs.writeFileSync(file, bytes);
    // The browser's user's own (root's browser runs as 65534, a user's as
    // that user).
    if (process.getuid() === 0) fs.chownSync(file, 65534, 65534);
    // The page where that user may read it: the tests' own tree may be
    // root's alone (a clone in /root).
    const page = path.join(dir, "recsmith.html");
    fs.copyFileSync(pagefile, page);
    fs.chmodSync(page, 0o644);
    await c.open(pathToFileURL(page).href);
    await c.choose(file);
    fs.chmodSync(file, 0);
    await go(c);
    await c.until(ended);
    let s = await shown(c);
    assert.match(s.status, new RegExp(`^Failed: ${unread("locked\\.bin")}$`));
    assert.equal(s.save, false);
    fs.chmodSync(file, 0o644);
    await go(c);
    await c.until(ended);
    s = await shown(c);
    assert.equal(s.status, "Done: locked.hex is ready to save (exit status 0).");
    assert.ok((await c.save(() => c.click("#save"))).equals(nativerun("locked.bin", bytes, null).hex));
  } finally {
    await c.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A read that failed for a moment: the image cut short in place, keeping
// its date, by another program that makes it whole again a moment later, as
// one that rewrites a file and gives it its date back does. The browser
// fails the worker's first read of it, and the page hears of that only once
// the image is whole again (the test holds that message back: a read that
// fails, in Chromium, opens no file that another program could hold up).
// The run is Done, as the image is whole; and nothing of it changes what a
// later run may do or says (an image over 256 MiB is read as any other).
// WebKit's workers read no file from disk: there the page reads every image.
test("a read that failed for a moment changes nothing for the runs after it", {
  skip: kind === "webkit" ? "WebKit's workers read no file of a page opened from disk" : false,
  timeout: 300000,
}, async () => {
  await watch();
  await b.run(() => {
    window.heard = (data, e) => {
      if (!("cannotread" in data) || window.later) return;
      e.stopImmediatePropagation();
      window.later = e;
    };
  });
  // An image of that size: noise, then zeros (a sparse file).
  const image = (name, size) => {
    const file = put(name, noise(64 << 10, size));
    fs.truncateSync(file, size);
    return file;
  };
  // Chosen whole, cut short keeping its date, and Convert pressed; mend()
  // makes it whole again, its date kept.
  const cut = async (size) => {
    const file = image("moment.bin", size), date = `${file}.date`, whole = fs.readFileSync(file).subarray(0, 64 << 10);
    await b.choose(file);
    fs.writeFileSync(date, "");
    spawnSync("touch", ["-r", file, date]);
    fs.truncateSync(file, 1000);
    spawnSync("touch", ["-r", date, file]);
    await b.run(() => { window.later = null; });
    await go();
    const mend = () => {
      fs.writeFileSync(file, whole);
      fs.truncateSync(file, size);
      spawnSync("touch", ["-r", date, file]);
    };
    return { file, mend };
  };
  for (const [what, size] of [["64 KiB", 64 << 10], ["over 256 MiB", (256 << 20) + 100]]) {
    const { file, mend } = await cut(size);
    await b.until(() => window.later !== null || /^(Done|Failed|Cancelled)/.test(document.getElementById("status").textContent), 20000);
    mend();
    await b.run(() => window.later?.target.dispatchEvent(new MessageEvent("message", { data: window.later.data })));
    await b.until(ended, 120000);
    assert.equal(await statusof(), "Done: moment.hex is ready to save (exit status 0).", what);
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
  // Let go as the page reads it after the worker could not: it reads no
  // more of it, and says nothing more, whole again (64 KiB) or deleted
  // meanwhile (over 256 MiB: the page's one read of it fails).
  for (const [what, size, back] of [["64 KiB, whole again", 64 << 10, true], ["over 256 MiB, deleted", (256 << 20) + 100, false]]) {
    const { file, mend } = await cut(size);
    await b.until(() => window.later !== null, 20000);
    if (back) mend();
    else fs.rmSync(file);
    await b.run(() => {
      window.later.target.dispatchEvent(new MessageEvent("message", { data: window.later.data }));
      document.getElementById("cancel").click();
    });
    await sleep(1000);
    assert.equal(await statusof(), "Cancelled: nothing to save.", what);
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
  await b.run(() => { window.heard = null; });
  const later = image("later.bin", (256 << 20) + 100);
  await b.choose(later);
  await go();
  await b.until(ended, 120000);
  assert.equal(await statusof(), "Done: later.hex is ready to save (exit status 0).", "a later image over 256 MiB");
  fs.rmSync(path.dirname(later), { recursive: true, force: true });
});

// An image changed while the page reads it, as build tools change one:
// held up at the image's second open (the worker reads 16 MiB at a time:
// its second read, one slice in), then changed, then let go. Whatever the
// browser then reads, the run ends failed, with nothing to save; never Done
// for a mix of two images or a short file. A change that keeps the file's
// date (cp -p, touch -r) Chromium reads without a word, as Firefox reads
// any: there only the page's reading again, or the length of each read,
// shows it.
test("an image changed while it is read is never Done, and never offered to save, from disk and over http", { skip: noholds }, async () => {
  const size = 40 << 20, was = noise(size, 41), server = await serve();
  const changes = [
    // Written to a new file, then renamed over the old.
    ["replaced", (file, h) => { fs.writeFileSync(`${file}.new`, noise(size, 42)); fs.renameSync(`${file}.new`, file); h.go(); }],
    // Rewritten in place, the same size.
    ["rewritten", (file, h) => h.go(put("same.bin", noise(size, 43)))],
    ["rewritten shorter", (file, h) => h.go(put("short.bin", noise(size / 2 + 5, 44)))],
    ["rewritten longer", (file, h) => h.go(put("long.bin", noise(size + (4 << 20), 45)))],
    ["rewritten, keeping its date", (file, h) => h.go(put("dated.bin", noise(size, 46)), "keep")],
    ["cut short, keeping its first bytes and its date", (file, h) => h.go(put("cut.bin", was.subarray(0, size / 2 + 5)), "keep")],
    ["deleted", (file, h) => { fs.rmSync(file); h.go(); }],
  ];
  try {
    for (const [how, change, at] of [url, server.at].flatMap((at) => changes.map(([h, c]) => [`${h}, ${at.slice(0, 4)}`, c, at]))) {
      if ((await b.run(() => location.href)) !== at) await b.open(at);
      const file = put("changing.bin", was);
      const h = await heldrun({ file, n: 2 });
      try {
        change(file, h);
        await b.until(ended);
      } finally {
        h.done();
      }
      const s = await shown();
      assert.match(s.status, notread("changing.bin"), how);
      assert.equal(s.save, false, how);
    }
    // Its very last byte rewritten, keeping its date, once the program has
    // read it and before the page reads it again (its second open): the
    // last bytes of a read, short of a whole 16, count as all others do.
    await b.open(url);
    const tail = seq(3, (1 << 20) + 5), file = put("tail.bin", tail), other = Buffer.from(tail);
    other[other.length - 1] ^= 1;
    const h = await heldrun({ file, n: 2 });
    try {
      h.go(put("other.bin", other), "keep");
      await b.until(ended);
    } finally {
      h.done();
    }
    assert.match(await statusof(), notread("tail.bin"), "the last byte");
  } finally {
    await b.open(url);
    server.close();
  }
});

// A Save is for one run: whatever comes after it takes it away, and the
// bytes it held go with it, and the worker that held them.
test("a Save never outlives the run it is for", async () => {
  const after = [
    ["another image chosen", () => b.choose(put("other.bin", seq(5, 50)))],
    ["the same image chosen again", (file) => b.choose(file)],
    ["an address typed", () => b.type("#address", "10")],
    ["the address emptied", () => b.type("#address", "")],
    ["another run", async () => { await go(); await b.until(ended); }],
    ...(chromium ? [["another image dropped", () => b.drop([put("dropped.bin", seq(6, 50))])]] : []),
  ];
  // The Save's own URL, as a click on it hands it to the browser.
  const saveurl = () => b.run(() => new Promise((resolve) => {
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
      HTMLAnchorElement.prototype.click = click;
      resolve(this.href);
    };
    document.getElementById("save").click();
  }));
  const refused = [];  // the URLs fetched once their Save had gone
  // A Save pressed just before its result goes saves nothing: the page has
  // NAME.hex from its worker only a moment later.
  const saves = () => (b.downloads ? fs.readdirSync(b.downloads).length : b.run(() => window.saves));
  await b.choose(put("late.bin", seq(1, 64)));
  await convert(null);
  if (!b.downloads) await b.run(() => { window.saves = 0; HTMLAnchorElement.prototype.click = () => { window.saves += 1; }; });
  await b.run(() => {
    document.getElementById("save").click();
    const a = document.getElementById("address");
    a.value = "10";
    a.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await sleep(1000);
  assert.equal(await saves(), 0, "a Save pressed as its result went");
  if (!b.downloads) await b.open(url);  // the anchors' own click back
  for (const [what, act] of after) {
    const file = put("first.bin", seq(1, 64));
    await b.choose(file);
    await convert("100");
    const first = await saveurl(), holder = chromium ? b.page.workers()[0] : null;
    await act(file);
    const s = await shown();
    const released = await b.run((u) => fetch(u).then(() => false, () => true), first);
    refused.push(first);
    if (what === "another run") {
      // A run of its own, with a Save of its own.
      assert.equal(s.savefor, `${nativerun("first.bin", seq(1, 64), "100").hex.length} bytes, from first.bin with starting address 100`, what);
      assert.notEqual(await saveurl(), first, what);
    } else {
      assert.deepEqual([s.save, s.status], [false, ""], what);
    }
    assert.equal(released, true, `${what}: the old Save's bytes are still held`);
    if (holder) {
      for (let i = 0; i < 100 && b.page.workers().includes(holder); ++i) await sleep(50);
      assert.equal(b.page.workers().includes(holder), false, `${what}: the worker that held the old Save still runs`);
    }
  }
  // Firefox ESR 140 tells of each fetch it refused as an error of the page,
  // a moment later.
  await sleep(500);
  for (let i = b.errors.length - 1; i >= 0; --i) if (refused.some((u) => b.errors[i].includes(u))) b.errors.splice(i, 1);
});

// The page opened anew, and every worker it starts from then on in
// window.hired, each of whose messages window.heard(data, event) sees
// before the page does; a small run first, so that the worker set up for
// the next run is one of them.
async function watch() {
  await b.open(url);
  await b.run(() => {
    if (window.hired) return;
    window.hired = [];
    const real = Worker;
    window.Worker = function (...args) {
      const w = new real(...args);
      window.hired.push(w);
      w.addEventListener("message", (e) => window.heard?.(e.data, e));
      return w;
    };
  });
  await pagerun("first.bin", seq(1, 10), null);
}

// The moment between the program's end and Done: the worker has read the
// result back, the page is still reading the image again (held up at the
// first of the three ranges it reads again, the image's fourth open), and a
// Cancel then (or a new image) is the last word, not the run it let go;
// nor does the page read any more of that image.
test("a run let go as it ends offers no Save, and reads its image no more", { skip: noholds }, async () => {
  await watch();
  const file = put("ends.bin", noise(40 << 20, 12));
  for (const how of ["Cancel", "another image chosen"]) {
    await b.type("#address", "");
    await b.run(() => { window.kept = false; window.heard = (data) => { if ("held" in data) window.kept = true; }; });
    const h = await heldrun({ n: 4, file, counted: true });
    try {
      await b.until(() => window.kept);
      if (how === "Cancel") await b.click("#cancel");
      else await b.choose(put("new.bin", seq(1, 10)));
    } finally {
      h.go();
    }
    await sleep(1000);
    const s = await shown();
    h.done();
    assert.equal(s.save, false, how);
    assert.equal(s.status, how === "Cancel" ? "Cancelled: nothing to save." : "Cancelled: another image was chosen, so this conversion stopped.", how);
    assert.equal(h.opens(), 4, `${how}: the image read again after it was let go`);
  }
  await b.run(() => { window.heard = null; });
});

// A worker that ends with no word, as a browser short of memory may end
// one (no event comes, so no page can tell this from it): the page learns
// of it within a few seconds, says so where it cost something, and the
// next Convert works as ever.
test("a worker that the browser ends is noticed, and Convert works again", async () => {
  await watch();
  const end = (i) => b.run((at) => window.hired.at(at).terminate(), i);
  const done = async (what) => {
    await b.until(ended, 5000);
    assert.match(await statusof(), /^Done: /, what);
  };
  // The worker set up for the next run, before Convert: another is set up
  // in its place at once.
  await b.choose(put("k64.bin", noise(64 << 10, 2)));
  const hired = await b.run(() => window.hired.length);
  await end(-1);
  await sleep(500);
  assert.equal(await b.run(() => window.hired.length), hired + 1, "a worker set up in place of the one that ended");
  await go();
  await done("the worker set up ahead ended before Convert");
  // The run's own worker, while it converts (not while it waits on a read
  // of the file: a worker that a browser ends goes once that returns).
  await b.choose(long());
  await go();
  await b.until(running);
  await end(-1);
  await b.until(ended, 5000);
  const s = await shown();
  assert.equal(s.status, "Failed: the browser ended the worker that was converting long.bin, so there is nothing to save " +
                         "(a browser short of memory may do so). Convert again, or use recsmith on the command line.");
  assert.deepEqual([s.convert, s.cancel, s.save], [true, false, false]);
  await b.choose(put("small.bin", seq(1, 100)));
  await go();
  await done("Convert after the run's worker ended");
  // The worker that holds NAME.hex, while its Save is offered.
  await end(-2);
  await b.until(() => document.getElementById("save").hidden, 5000);
  assert.equal(await statusof(), "Failed: the browser let go of small.hex, so there is nothing to save any more " +
                                 "(a browser short of memory may do so). Convert again.");
  await go();
  await done("Convert after the Save's worker ended");
});

// Keys pressed twice, as a hand does it: Enter in the address field, or
// Enter or Space on Convert, twice in a row. The first starts the run; the
// second is the same gesture and does nothing else: it neither cancels the
// run nor, once the run is done, saves. Focus moves on (to Cancel, or to
// Save) only once the keys are still.
test("a key pressed twice to convert starts one run, and neither cancels it nor saves", {
  skip: noholds,
}, async () => {
  // Firefox takes WebDriver BiDi's keys, but presses no button with them.
  const presses = [["Enter in the address field", "#address", "Enter"],
                   ...(kind === "firefox" ? [] : [["Enter on Convert", "#convert", "Enter"], ["Space on Convert", "#convert", " "]])];
  // What was saved, in WebKit: the page's downloads as it hands them over.
  const saves = () => (b.downloads ? fs.readdirSync(b.downloads).length : b.run(() => window.saves));
  if (!b.downloads) await b.run(() => { window.saves = 0; HTMLAnchorElement.prototype.click = () => { window.saves += 1; }; });
  for (const [what, at, key] of presses) {
    for (const gap of [0, 80]) {
      const twice = async () => {
        await b.focus(at);
        await b.press(key);
        await sleep(gap);
        await b.press(key);
      };
      // A run still under way when the second press comes.
      await b.type("#address", "");
      const file = put("held.bin", noise(1 << 20, 33));
      await b.choose(file);
      const h = await hold(file, 1);
      try {
        await b.until(pressable, 20000);
        await twice();
        await h.waiting();
        await sleep(100);
        assert.equal(await statusof(), "Converting held.bin…", `${what}, ${gap} ms apart, during the run`);
      } finally {
        h.go();
      }
      await b.until(ended);
      assert.equal(await statusof(), "Done: held.hex is ready to save (exit status 0).", `${what}, ${gap} ms apart`);
      // A run done before the second press comes.
      await b.choose(put("k64.bin", noise(64 << 10, 3)));
      await b.until(pressable, 20000);
      const before = await saves();
      // Every run's start, as the status says it.
      await b.run(() => {
        window.runs = 0;
        window.starts?.disconnect();
        window.starts = new MutationObserver(() => {
          if (/^Converting/.test(document.getElementById("status").textContent)) window.runs += 1;
        });
        window.starts.observe(document.getElementById("status"), { childList: true, characterData: true, subtree: true });
      });
      await twice();
      await b.until(ended);
      await sleep(1000);
      const s = await shown();
      assert.equal(s.status, "Done: k64.hex is ready to save (exit status 0).", `${what}, ${gap} ms apart, a quick run`);
      assert.equal(await b.run(() => window.runs), 1, `${what}, ${gap} ms apart: runs started`);
      assert.equal(await saves(), before, `${what}, ${gap} ms apart: saved, unasked`);
      assert.equal(s.focus, "save", `${what}, ${gap} ms apart: focus once the keys are still`);
    }
  }
  if (b.downloads) for (const f of fs.readdirSync(b.downloads)) fs.rmSync(path.join(b.downloads, f));
  else await b.open(url);  // the anchors' own click back
});

test("the map's summary counts the blocks that the program left out", async () => {
  const summary = () => b.run(() => document.getElementById("summary").textContent);
  await pagerun("r.bin", noise(100, 9), "12345");
  assert.doesNotMatch(await summary(), /zero block/);
  await pagerun("z.bin", zeros(1 << 20), null);
  assert.match(await summary(), /32,768 zero blocks left out/);
  const said = [
    ["f.bin", seq(1, 64), "FFF0", "The record at FFF0 reaches past FFFF: its last 16 bytes are meant for 0000–000F, but readers such as objcopy put them at 10000–1000F."],
    ["one.bin", seq(1, 32), "FFE1", "The record at FFE1 reaches past FFFF: its last byte is meant for 0000, but readers such as objcopy put it at 10000."],
    ["last.bin", seq(1, 1), "FFFF", "Data at FFFF."],
    ["two.bin", seq(1, 2), "FFFF", "Data at 0000, FFFF."],
  ];
  for (const [name, bytes, address, words] of said) {
    await pagerun(name, bytes, address);
    assert.ok((await summary()).includes(words), `${name} from ${address}: ${await summary()}`);
  }
});

test("the map marks data, zero blocks and the addresses written twice", { skip: onlychromium }, async () => {
  // From F800, 4 KiB whose 65th block is all zero: the counter wraps after
  // the 64th, so the zero block is at 0000 and the records go on at 0020.
  await pagerun("map.bin", Buffer.concat([seq(1, 2048), zeros(32), seq(2, 2048 - 32)]), "F800");
  let cells = await mapcells();
  const cell = (a) => a / 32;
  assert.equal(cells.length, 2048);
  assert.equal(cells[cell(0xF800)], "data");
  assert.equal(cells[cell(0x0000)], "zero");
  assert.equal(cells[cell(0x0020)], "data");
  assert.equal(cells[cell(0x0800)], "gap", "outside the image");
  await pagerun("twice.bin", noise(96 * 1024, 3), null);
  cells = await mapcells();
  assert.equal(cells[cell(0x0000)], "twice");
  assert.equal(cells[cell(0x7FE0)], "twice");
  assert.equal(cells[cell(0x8000)], "data");
  assert.match(await b.run(() => document.getElementById("summary").textContent),
               /Written more than once, because the addresses wrapped past FFFF: 0000–7FFF\./);
  // Told apart without hue: each kind is at least 3:1 against the page,
  // and no two look alike in lightness and pattern.
  const looks = await b.run(() => {
    const lum = (c) => {
      const [r, g, b] = c.match(/\d+/g).map(Number).map((v) => v / 255)
        .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const page = lum(getComputedStyle(document.body).backgroundColor);
    const contrast = (c) => { const l = lum(c); return (Math.max(l, page) + 0.05) / (Math.min(l, page) + 0.05); };
    const out = {};
    for (const k of ["data", "part", "twice", "zero"]) {
      const r = document.querySelector(`.legend rect.${k}`), st = getComputedStyle(r);
      const paint = st.fill.startsWith("url") ? getComputedStyle(document.querySelector(`#${k} .ink`)).fill : st.fill;
      const ink = k === "zero" ? st.stroke : paint;
      out[k] = { look: `${st.fill.startsWith("url") ? "pattern " + k : "solid"} ${k === "zero" ? "outline" : "fill"}`,
                 contrast: contrast(ink) };
    }
    return out;
  });
  for (const [k, v] of Object.entries(looks)) assert.ok(v.contrast >= 3, `${k}: ${v.contrast.toFixed(2)}:1 against the page`);
  assert.equal(new Set(Object.values(looks).map((v) => v.look)).size, 4, JSON.stringify(looks));
  // In forced colours (high contrast), the legend still shows each kind.
  await b.cdp.send("Emulation.setEmulatedMedia", { features: [{ name: "forced-colors", value: "active" }] });
  const forced = await b.run(() => [...document.querySelectorAll(".legend rect")].map((r) => {
    const st = getComputedStyle(r);
    return `${st.fill}/${st.stroke}`;
  }));
  await b.cdp.send("Emulation.setEmulatedMedia", { features: [] });
  assert.equal(new Set(forced).size, 5, `the legend in forced colours: ${forced.join(", ")}`);
});

test("Save works with Enter and with Space", {
  skip: kind === "firefox" ? "Firefox takes WebDriver BiDi's keys, but presses no button with them" : false,
}, async () => {
  const bytes = seq(3, 70);
  await pagerun("keys.bin", bytes, "100");
  const want = nativerun("keys.bin", bytes, "100").hex;
  for (const key of ["Enter", " "]) {
    await b.focus("#save");
    const saved = await b.save(() => b.press(key));
    assert.ok(saved.equals(want), `Save with ${JSON.stringify(key)}`);
  }
});

test("drops: what shows is the one file Convert takes", { skip: onlychromium }, async () => {
  const one = put("dropped.bin", Buffer.concat([seq(5, 40), zeros(32), seq(200, 17)]));
  const other = put("other.bin", seq(1, 10));
  const folder = fs.mkdtempSync(path.join(work, "folder-"));
  await b.drop([one]);
  let s = await shown();
  assert.equal(s.chosen, "dropped.bin, 89 bytes: writes dropped.hex.");
  await convert("1234");
  assert.ok((await b.save(() => b.click("#save"))).equals(nativerun("dropped.bin", fs.readFileSync(one), "1234").hex));
  await b.drop([other, one]);
  s = await shown();
  assert.equal(s.chosen, "2 items were dropped: only the first image is taken. other.bin, 10 bytes: writes other.hex.");
  // A folder is refused, and what was chosen stays, and so does its run.
  await b.drop([folder]);
  s = await shown();
  assert.equal(s.chosen, "A folder was dropped and is not taken: drop or choose one image file. other.bin, 10 bytes: writes other.hex.");
  assert.equal(s.convert, true);
  const h = await heldrun();
  await b.drop([folder]);
  s = await shown();
  await b.click("#cancel");
  h.go();
  assert.match(s.chosen, /^A folder was dropped and is not taken: drop or choose one image file\. held\.bin, /);
  assert.deepEqual([s.status, s.cancel], ["Converting held.bin…", true]);
});

// As a browser whose user turned it off: Chromium's setting that keeps the
// JavaScript optimiser off (V8 without a JIT has no WebAssembly), Firefox's
// javascript.options.wasm.
test("a browser without WebAssembly says so, and offers no Convert", { skip: kind === "webkit" ? "WebKitGTK has no setting to turn it off" : false }, async () => {
  const c = await launch(kind, { nowasm: true });
  const said = "This browser runs no WebAssembly (it may be turned off in its settings), so recsmith cannot run here. " +
               "Use a browser that runs it, or recsmith on the command line.";
  const now = () => c.run(() => [document.getElementById("status").textContent,
                                 document.getElementById("convert").getAttribute("aria-disabled") === "true"]);
  try {
    await c.open(url);
    assert.deepEqual(await now(), [said, true], "at load");
    await c.choose(put("a.bin", seq(1, 40)));
    assert.deepEqual(await now(), [said, true], "once an image is chosen");
    await c.type("#address", "8000");
    assert.deepEqual(await now(), [said, true], "once an address is typed");
  } finally {
    await c.close();
  }
});

// As a browser whose user turned JavaScript off: Chromium's setting for
// the page, Firefox's javascript.enabled. A line says why nothing runs.
test("with JavaScript off, the page says why nothing can run", { skip: kind === "webkit" ? "WebKitGTK's driver cannot turn it off" : false }, async () => {
  const c = chromium ? b : await launch(kind, { prefs: { "javascript.enabled": false } });
  try {
    if (chromium) await b.page.setJavaScriptEnabled(false);
    await c.open(url);
    const said = await c.run(() => [document.body.innerText.includes("This page needs JavaScript, which is turned off in this browser"),
                                   document.getElementById("status").textContent]);
    assert.deepEqual(said, [true, ""]);
  } finally {
    if (chromium) {
      await b.page.setJavaScriptEnabled(true);
      await b.open(url);
    } else {
      await c.close();
    }
  }
  assert.equal(await b.run(() => document.body.innerText.includes("This page needs JavaScript")), false, "with JavaScript on");
});

// A file dropped anywhere but the drop zone (on the console, say) is
// refused: a browser left to it saves a .bin or opens a .txt in a tab.
test("a file dropped outside the drop zone is refused, and nothing is saved or opened", { skip: onlychromium }, async () => {
  for (const name of ["stray.bin", "stray.txt"]) {
    await b.choose(put("kept.bin", seq(1, 20)));
    const file = put(name, seq(1, 30));
    const box = await (await b.page.$("#console")).boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const data = { items: [], files: [file], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) await b.cdp.send("Input.dispatchDragEvent", { type, ...at, data });
    await sleep(500);
    const s = await shown();
    assert.equal(s.chosen, "kept.bin, 20 bytes: writes kept.hex.", name);
    assert.equal(await b.run(() => location.href), url, `${name} was opened`);
    assert.deepEqual((await b.page.browser().pages()).length, 1, `${name} opened a tab`);
    assert.deepEqual(fs.readdirSync(b.downloads), [], `${name} was saved`);
  }
});

// A profile on a disk too small for the browser to page its Blobs to: past
// the 2 GiB it keeps in memory, the output is lost. A small real disk is a
// file system of its own, which only root can mount.
test("a result the browser cannot hold is never offered to save", {
  skip: !chromium ? onlychromium : process.getuid() !== 0 ? "needs root, to mount a small disk for the browser's profile" : false,
  timeout: 600000,
}, async (t) => {
  const disk = fs.mkdtempSync(path.join(work, "disk-"));
  const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", "size=64m", "tmpfs", disk], { encoding: "utf8" });
  if (mounted.status !== 0) {
    t.skip(`cannot mount a small disk here: ${(mounted.stderr || "").trim() || "mount failed"}`);
    return;
  }
  const image = path.join(work, "huge.bin");
  try {
    // 896 MiB of noise: 2.1 GiB of HEX.
    const fd = fs.openSync(image, "w");
    for (let i = 0; i < 224; ++i) fs.writeSync(fd, noise(4 << 20, i + 11));
    fs.closeSync(fd);
    const c = await launch("chromium", { profile: path.join(disk, "profile") });
    try {
      await c.open(url);
      await c.choose(image);
      await go(c);
      await c.until(ended, 540000);
      const s = await c.run(() => [document.getElementById("status").textContent, document.getElementById("save").hidden]);
      assert.match(s[0], /^Failed: the program wrote all of huge\.hex \(2,2[0-9,]+ bytes\), but this browser could not hold it, so there is nothing to save\./);
      assert.equal(s[1], true, "a Save");
    } finally {
      await c.close();
    }
  } finally {
    fs.rmSync(image, { force: true });
    spawnSync("umount", [disk]);
  }
});

test("an address typed during a run: its Save and console are for the address the run used", { skip: noholds }, async () => {
  const bytes = noise(1 << 20, 21);
  await b.type("#address", "8000");
  // The run waits at its first read until the edit is made.
  const h = await heldrun({ file: put("m8.bin", bytes), n: 1 });
  await b.type("#address", "1234");
  assert.equal((await shown()).cancel, true, "the run ended before the edit");
  h.go();
  await b.until(ended);
  const s = await shown();
  const want = nativerun("m8.bin", bytes, "8000");
  assert.equal(s.status, "Done: m8.hex is ready to save (exit status 0).");
  assert.equal(s.savefor, `${want.hex.length.toLocaleString("en")} bytes, from m8.bin with starting address 8000`);
  assert.ok(Buffer.from(s.console, "utf8").equals(want.out), s.console);
  assert.ok((await b.save(() => b.click("#save"))).equals(want.hex), "the saved m8.hex");
  // An edit after the run takes the Save away.
  await b.type("#address", "8001");
  assert.equal((await shown()).save, false);
});

test("Convert, Cancel and Convert before the first read returns: Cancel stops every run", { skip: noholds }, async () => {
  // Every first read waits on another program until the last Cancel.
  const file = put("twice.bin", noise(1 << 20, 8));
  await b.choose(file);
  await b.type("#address", "");
  const h = await hold(file, 1);
  await b.run(() => {
    const $ = (id) => document.getElementById(id);
    $("convert").click();
    $("cancel").click();
    $("convert").click();
  });
  // (Where the read never comes, what the page says then.)
  await h.waiting().catch(async (e) => { throw new Error(`${e.message}; the page: ${JSON.stringify(await shown())}`); });
  const during = chromium ? b.page.workers() : [];
  assert.equal((await shown()).status, "Converting twice.bin…");
  await b.click("#cancel");
  h.go();
  assert.equal((await shown()).status, "Cancelled: nothing to save.");
  // Each run's worker ended with its Cancel: none is left but the one
  // ready for the next run.
  if (chromium) await gone(during, "after Cancel");
  // Whatever was let go, the next run is the page's only one.
  const bytes = seq(4, 90);
  await b.choose(put("after.bin", bytes));
  await convert("10");
  assert.ok((await b.save(() => b.click("#save"))).equals(nativerun("after.bin", bytes, "10").hex));
});

// A whole long run first: its result held and offered, its console whole;
// then, during the next, only that run's first line (its starting address).
test("a run's console shows its own lines only, the starting address at once", async () => {
  await b.choose(long());
  await convert(null);
  let s = await shown();
  assert.equal(s.status, "Done: long.hex is ready to save (exit status 0).");
  assert.match(s.console, /ending address is/);
  // Held at the image's second read by the program (where the page reads
  // the image itself, WebKit from disk, the worker reads no file: there the
  // run only takes long).
  const h = kind === "webkit" && url.startsWith("file:") || noholds ? null : await heldrun({ file: longfile, n: 2 });
  if (!h) {
    await go();
    await b.until(running);
  }
  await b.until(() => document.getElementById("console").textContent !== "" || document.getElementById("cancel").hidden);
  s = await shown();
  await b.click("#cancel");
  h?.go();
  assert.equal(s.cancel, true, "the run ended before its first line showed");
  assert.equal(s.console, "recsmith: starting address is 0\r\n");
});

// Chosen with the chooser, or dropped: the chooser's name says which image
// it holds, and nothing says no file is chosen.
test("a screen reader hears which image is chosen", async () => {
  const ways = [["chosen", (f) => b.choose(f)], ...(chromium ? [["dropped", (f) => b.drop([f])]] : [])];
  for (const [how, give] of ways) {
    await give(put("heard.bin", seq(1, 40)));
    const words = "heard.bin, 40 bytes: writes heard.hex.";
    const a = await b.run(() => {
      const $ = (id) => document.getElementById(id);
      const ids = ($("choose").getAttribute("aria-describedby") || "").split(/\s+/);
      return { described: ids.map((id) => $(id)?.textContent ?? ""), live: $("chosen").getAttribute("aria-live") };
    });
    assert.ok(a.described.includes(words), `${how}: the chooser's description: ${JSON.stringify(a.described)}`);
    assert.equal(a.live, "polite", "the chosen file's line is announced as it changes");
    if (chromium) {
      const node = await b.page.accessibility.snapshot({ root: await b.page.$("#choose"), interestingOnly: false });
      assert.ok((node.description || "").includes(words), `${how}: Chromium's accessible description: ${JSON.stringify(node)}`);
      assert.match(node.name, /heard\.bin/, `${how}: Chromium's accessible name`);
      const tree = JSON.stringify(await b.page.accessibility.snapshot({ interestingOnly: false }));
      assert.doesNotMatch(tree, /No file chosen/, `${how}: the accessibility tree`);
    }
  }
});

// Save's name says what it saves, and its description is the line beside
// it: the size, the image and the address the run used (focus goes to Save
// after Done, so that is what a screen reader says then).
test("a screen reader hears what Save saves", async () => {
  const bytes = seq(1, 40);
  await pagerun("heard.bin", bytes, "8000");
  const line = `${nativerun("heard.bin", bytes, "8000").hex.length} bytes, from heard.bin with starting address 8000`;
  const described = await b.run(() => (document.getElementById("save").getAttribute("aria-describedby") || "").split(/\s+/)
    .map((id) => document.getElementById(id)?.textContent ?? ""));
  assert.deepEqual(described, [line]);
  if (chromium) {
    const node = await b.page.accessibility.snapshot({ root: await b.page.$("#save"), interestingOnly: false });
    assert.deepEqual([node.name, node.description], ["Save heard.hex", line]);
  }
});

// The pixels of a PNG (8-bit RGB or RGBA, not interlaced, as browsers
// write them): {width, height, at(x, y): [r, g, b]}.
function pixels(png) {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20), depth = png[24], type = png[25];
  if (depth !== 8 || (type !== 2 && type !== 6) || png[28] !== 0) throw new Error(`a PNG of depth ${depth}, type ${type}`);
  const idat = [];
  for (let at = 8; at < png.length;) {
    const n = png.readUInt32BE(at), name = png.toString("latin1", at + 4, at + 8);
    if (name === "IDAT") idat.push(png.subarray(at + 8, at + 8 + n));
    at += 12 + n;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat)), bpp = type === 6 ? 4 : 3, stride = width * bpp;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? out[y * stride + i - bpp] : 0, b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= bpp && y > 0 ? out[(y - 1) * stride + i - bpp] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      out[y * stride + i] = (line[i] + pred) & 0xff;
    }
  }
  return { width, height, at: (x, y) => [...out.subarray(y * stride + x * bpp, y * stride + x * bpp + 3)] };
}

const luminance = ([r, g, b]) => [r, g, b].map((v) => v / 255)
  .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
  .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
const contrast = (x, y) => {
  const [l, m] = [luminance(x), luminance(y)];
  return (Math.max(l, m) + 0.05) / (Math.min(l, m) + 0.05);
};

// The contrast of a control's label against what is painted behind it, as
// the screen shows it: within the label's own box, the commonest colour is
// behind the text (a backplate, say), and the text's is the one that
// differs from it most.
async function painted(on, sel) {
  const png = pixels(await on.shot(sel)), count = new Map();
  const box = await on.run((q) => {
    const e = document.querySelector(q), r = document.createRange();
    r.selectNodeContents(e);
    const t = r.getBoundingClientRect(), o = e.getBoundingClientRect(), k = devicePixelRatio;
    return { left: (t.left - o.left) * k, top: (t.top - o.top) * k, right: (t.right - o.left) * k, bottom: (t.bottom - o.top) * k };
  }, sel);
  // A pixel in from each edge: a backplate's own edge is no text.
  for (let y = Math.ceil(box.top) + 1; y < Math.min(png.height, Math.floor(box.bottom) - 1); ++y) {
    for (let x = Math.ceil(box.left) + 1; x < Math.min(png.width, Math.floor(box.right) - 1); ++x) {
      const c = png.at(x, y).join(",");
      count.set(c, (count.get(c) || 0) + 1);
    }
  }
  const colours = [...count.keys()];
  const behind = colours.reduce((m, c) => (count.get(c) > count.get(m) ? c : m)).split(",").map(Number);
  return Math.max(...colours.map((c) => contrast(c.split(",").map(Number), behind)));
}

// Each scheme as a user's browser has it: Chromium's emulated media (as its
// DevTools sets it), Firefox's preferences in a profile of its own, the GTK
// theme WebKitGTK follows (it has no forced colours).
const schemes = [
  ["light colours", null, [], null],
  ["dark colours", { "layout.css.prefers-color-scheme.content-override": 0 }, [{ name: "prefers-color-scheme", value: "dark" }],
   "Adwaita:dark"],
  ["forced colours", { "browser.display.document_color_use": 2 }, [{ name: "forced-colors", value: "active" }], null],
  ["forced colours, dark", { "browser.display.document_color_use": 2, "browser.display.background_color": "#000000",
                             "browser.display.foreground_color": "#ffffff" },
   [{ name: "forced-colors", value: "active" }, { name: "prefers-color-scheme", value: "dark" }], null],
];
for (const [scheme, prefs, features, gtktheme] of schemes) {
  test(`in ${scheme}, every control and every map kind is readable and told apart`, {
    skip: kind === "webkit" && prefs && !gtktheme ? "WebKitGTK has no forced-colours mode" : false,
  }, async () => {
    const c = prefs && kind === "firefox" ? await launch(kind, { prefs })
      : gtktheme && kind === "webkit" ? await launch(kind, { gtktheme }) : b;
    try {
      await c.open(url);
      if (chromium) await c.cdp.send("Emulation.setEmulatedMedia", { features });
      const wanted = { forced: /forced/.test(scheme), dark: /dark/.test(scheme) };
      assert.deepEqual(await c.run(() => ({ forced: matchMedia("(forced-colors: active)").matches,
                                            dark: matchMedia("(prefers-color-scheme: dark)").matches })), wanted);
      // A control's look (its text, fill and outline) and its text's contrast.
      const look = (sel) => c.run((q) => {
        const lum = (col) => {
          const [r, g, b] = col.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => v / 255)
            .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ratio = (x, y) => { const [l, m] = [lum(x), lum(y)]; return (Math.max(l, m) + 0.05) / (Math.min(l, m) + 0.05); };
        const page = getComputedStyle(document.body).backgroundColor, st = getComputedStyle(document.querySelector(q));
        const fill = /rgba\(.*, 0\)$/.test(st.backgroundColor) ? page : st.backgroundColor;
        return { look: `${st.color} on ${fill}, ${st.borderTopStyle} ${st.borderTopColor}`, text: ratio(st.color, fill) };
      }, sel);
      const controls = {};
      // Each control's look, and its label's contrast as painted.
      // (WebKitGTK's driver has no forced colours, and its screenshots
      // here stop the driver: there, the styles alone.)
      const both = async (sel) => ({ ...(await look(sel)), painted: c.shot ? await painted(c, sel) : Infinity });
      controls["Convert, off"] = await both("#convert");
      controls.Choose = await both("#choose");
      await c.choose(put("colours.bin", seq(1, 40)));
      await c.until(pressable, 20000);
      controls.Convert = await both("#convert");
      const h = await heldrun({ on: c });
      controls.Cancel = await both("#cancel");
      await c.click("#cancel");
      h.go();
      await c.choose(put("colours.bin", Buffer.concat([seq(1, 40), zeros(40), seq(1, 8)])));
      await c.type("#address", "FFE0");
      await go(c);
      await c.until(ended);
      controls.Save = await both("#save");
      for (const [name, v] of Object.entries(controls)) {
        const least = name === "Convert, off" ? 3 : 4.5;
        assert.ok(v.text >= least, `${name}: text ${v.text.toFixed(2)}:1 (${v.look})`);
        assert.ok(v.painted >= least, `${name}: its label as painted, ${v.painted.toFixed(2)}:1 (${v.look})`);
      }
      for (const name of ["Choose", "Convert", "Cancel", "Save"])
        assert.notEqual(controls["Convert, off"].look, controls[name].look, `Convert, off, looks like ${name}`);
      // Each map kind is at least 3:1 against the page, and no two look alike.
      const kinds = await c.run(() => {
        const lum = (col) => {
          const [r, g, b] = col.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => v / 255)
            .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const page = getComputedStyle(document.body).backgroundColor;
        const ratio = (x) => { const [l, m] = [lum(x), lum(page)]; return (Math.max(l, m) + 0.05) / (Math.min(l, m) + 0.05); };
        const out = {};
        for (const k of ["data", "part", "twice", "zero", "gap"]) {
          const st = getComputedStyle(document.querySelector(`.legend rect.${k}`));
          const ink = st.fill.startsWith("url") ? getComputedStyle(document.querySelector(`#${k} .ink`)).fill
                      : k === "zero" ? st.stroke : st.fill;
          out[k] = { look: `${st.fill} ${st.stroke}`, contrast: ratio(ink) };
        }
        return out;
      });
      for (const [k, v] of Object.entries(kinds)) assert.ok(v.contrast >= 3, `${k}: ${v.contrast.toFixed(2)}:1 against the page`);
      assert.equal(new Set(Object.values(kinds).map((v) => v.look)).size, 5, JSON.stringify(kinds));
    } finally {
      if (chromium) await c.cdp.send("Emulation.setEmulatedMedia", { features: [] });
      if (c !== b) await c.close();
    }
  });
}

test("at 320 px a long name wraps, and nothing is wider than the screen", async (t) => {
  await b.open(url, { width: 320, height: 640, mobile: true });
  try {
    const width = await b.run(() => window.innerWidth);
    if (Math.abs(width - 320) > 20) {
      t.skip(`this browser's window is no narrower than ${width} px`);  // WebKitGTK's MiniBrowser
      return;
    }
    const over = () => b.run(() => {
      const w = document.documentElement.clientWidth, out = [];
      for (const e of document.body.querySelectorAll("*")) {
        if (e.parentElement.closest("pre, svg") || e.getClientRects().length === 0) continue;
        const r = e.getBoundingClientRect();
        if (r.right > w + 0.5 || r.left < -0.5) out.push(`${e.id || e.className || e.tagName}: ${r.left}–${r.right}`);
      }
      if (document.documentElement.scrollWidth > w) out.push(`the page is ${document.documentElement.scrollWidth} wide`);
      return out;
    });
    const name = "stm32f407vg_bootloader_v2.3.1_rc4.bin";
    await b.choose(put(name, seq(1, 100)));
    assert.deepEqual(await over(), [], "chosen");
    await convert("8000");
    assert.equal((await shown()).save, true);
    assert.deepEqual(await over(), [], "done");
    await convert("zz");
    assert.deepEqual(await over(), [], "failed");
  } finally {
    await b.open(url);
  }
});

// Dragging a file needs a fine pointer: on a touch screen the page offers
// only the chooser.
test("the drop is offered only where a pointer can drag", { skip: onlychromium }, async () => {
  const offered = () => b.run(() => document.querySelector("#drop p").innerText.trim());
  assert.equal(await offered(), "Choose an image or drop one here");
  await b.open(url, { width: 375, height: 740, mobile: true });
  try {
    assert.equal(await offered(), "Choose an image");
  } finally {
    await b.open(url);
  }
});

// Names a browser would rewrite or cut on its own: the page offers the
// name the file gets, and every line says that name (WebKit's own renaming
// no test here can see). A name is isolated: a bidirectional control in it
// turns nothing around outside it.
test("Save names the file as the browser saves it, and every line gives that name", async () => {
  const names = [
    ["rom.bin", "rom.hex"], [".bin", "hex"], ["..bin", "hex"], ['q"uote.bin', "q_uote.hex"], ["a:b*c?.bin", "a_b_c_.hex"],
    [" lead.bin", "_lead.hex"], ["50%.bin", "50_.hex"], ["ünï cödé.bin", "ünï cödé.hex"], ["x.bin.bin", "x.bin.hex"],
    ["~tilde.bin", "_tilde.hex"], ["rtl\u202enib.exe", "rtl_nib.exe.hex"], ["a\u2066b\u200fc.bin", "a_b_c.hex"],
    // The longest names a file system takes, 255 and 254 bytes: cut to 223.
    [`${"x".repeat(251)}.bin`, `${"x".repeat(219)}.hex`], [`${"ü".repeat(125)}.bin`, `${"ü".repeat(109)}.hex`],
  ];
  for (const [filename, want] of names) {
    const bytes = seq(filename.length, 40);
    const got = await pagerun(filename, bytes, "100");
    const lines = await b.run(() => {
      const $ = (id) => document.getElementById(id);
      // Where the text after the first name begins, against the name's end
      // (on its last line; 0 where it begins a line of its own).
      const after = (e) => {
        const name = [...e.querySelector("bdi").getClientRects()].pop(), r = document.createRange();
        r.setStart(e.querySelector("bdi").nextSibling, 0);
        r.setEnd(e.querySelector("bdi").nextSibling, 1);
        const next = r.getBoundingClientRect();
        return Math.abs(next.top - name.top) > 2 ? 0 : next.left - name.right;
      };
      return { save: $("save").textContent, chosen: $("chosen").textContent, status: $("status").textContent,
               turned: ["chosen", "status", "savefor"].filter((id) => after($(id)) < -1) };
    });
    assert.equal(b.savedname, want, `${filename} was saved as ${b.savedname}`);
    assert.deepEqual(lines, { save: `Save ${want}`, chosen: `${filename}, 40 bytes: writes ${want}.`,
                              status: `Done: ${want} is ready to save (exit status 0).`, turned: [] }, filename);
    assert.ok(got.hex.equals(nativerun(filename, bytes, "100").hex), filename);
  }
});

// WebKit from disk: its workers read no File, and the page reads at most
// 256 MiB for them; a larger image is told where to go, on this computer.
test("WebKit from disk: an image over 256 MiB is told to open the page from a server of this computer only", {
  skip: kind === "webkit" ? false : "only WebKit lets no worker read a File of a page opened from disk",
}, async () => {
  const big = path.join(work, "over.bin");
  fs.writeFileSync(big, seq(1, 64));
  fs.truncateSync(big, (256 << 20) + 1);
  await b.choose(big);
  await convert(null);
  assert.equal((await shown()).status,
               "Failed: this browser's worker could not read over.bin, though this page can, and it is too large (over " +
               "256 MiB) for the page to read for the worker. WebKit (Safari) lets no worker read a file of a page opened " +
               "from disk: there, open the page from a web server on this computer only (python3 -m http.server --bind " +
               "127.0.0.1 in its folder, then http://127.0.0.1:8000/recsmith.html). Else, Convert again, or use recsmith " +
               "on the command line.");
  fs.rmSync(big);
});

// The map's span comes from the records and the image's size: images that
// begin with zero blocks, or hold nothing else, span the same addresses.
test("the map spans the image, whatever its first blocks hold", async () => {
  const spans = [
    ["data from F800", Buffer.concat([seq(1, 64)]), "F800", { F7E0: "gap", F800: "data", F820: "data", F840: "gap" }],
    ["two zero blocks first", Buffer.concat([zeros(64), seq(1, 40)]), "F800",
     { F7E0: "gap", F800: "zero", F820: "zero", F840: "data", F860: "part", F880: "gap" }],
    ["zero blocks past FFFF first", Buffer.concat([zeros(96), seq(1, 32)]), "FFC0",
     { FFA0: "gap", FFC0: "zero", FFE0: "zero", "0000": "zero", "0020": "data", "0040": "gap" }],
    ["zero blocks only", zeros(96), "1000", { "0FE0": "gap", 1000: "zero", 1040: "zero", 1060: "gap" }],
  ];
  for (const [title, bytes, address, want] of spans) {
    await pagerun("span.bin", bytes, address);
    const cells = await mapcells();
    const got = Object.fromEntries(Object.keys(want).map((a) => [a, cells[parseInt(a, 16) / 32]]));
    assert.deepEqual(got, want, title);
  }
});

// axe-core's rules, WCAG 2.2 AA among them, in every state of the page.
const axesource = fs.readFileSync(path.join(here, "node_modules/axe-core/axe.min.js"), "utf8");
async function violations(on = b) {
  // As an inline script, which the page's policy allows (it allows no eval).
  if (!(await on.run(() => typeof window.axe === "object")))
    await on.run((src) => { const e = document.createElement("script"); e.textContent = src; document.head.append(e); }, axesource);
  return on.run(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

for (const [width, height, what] of [[1100, 900, "at desktop width"], [375, 740, "at phone width"]]) {
  test(`accessibility in every state, ${what}`, async () => {
    await b.open(url, { width, height, mobile: width < 500 });
    try {
      const states = {};
      states.idle = await violations();
      await b.choose(put("a11y.bin", noise(72 * 1024, 5)));
      states.chosen = await violations();
      const h = await heldrun();
      states.running = await violations();
      await b.click("#cancel");
      h.go();
      states.cancelled = await violations();
      await pagerun("a11y.bin", noise(72 * 1024, 5), "C000");
      states.done = await violations();
      assert.equal((await shown()).focus, "save", "focus after a run that ends in a Save");
      await pagerun("a11y.bin", seq(1, 8), "zz");
      states.failed = await violations();
      assert.equal((await shown()).focus, "status", "focus after a failure");
      for (const [state, found] of Object.entries(states)) assert.deepEqual(found, [], `${state}: ${found.join("; ")}`);
      // The status is announced as it changes; the console is not (a large
      // run would announce every line).
      const live = await b.run(() => [document.getElementById("status").getAttribute("role"),
                                      document.getElementById("console").closest("[aria-live]")]);
      assert.deepEqual(live, ["status", null]);
    } finally {
      await b.open(url);
    }
  });
}

test("at phone width no line breaks inside a word or number, and the map's addresses are readable",
     async () => {
  await b.open(url, { width: 360, height: 740, mobile: true });
  try {
    await pagerun("phone.bin", noise(64 * 1024 + 96, 4), "C000");
    // A word split over two lines has boxes at two heights.
    const breaks = await b.run(() => {
      const text = document.getElementById("console").firstChild, split = [];
      const range = document.createRange();
      for (const m of text.data.matchAll(/\S+/g)) {
        range.setStart(text, m.index);
        range.setEnd(text, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) split.push(m[0]);
      }
      return split;
    });
    assert.deepEqual(breaks, [], "lines broken inside a word");
    const labels = await b.run(() => [...document.querySelectorAll("#map .at")].map((e) => parseFloat(getComputedStyle(e).fontSize)));
    assert.equal(labels.length, 8);
    for (const px of labels) assert.ok(px >= 12, `an address label of ${px}px`);
  } finally {
    await b.open(url);
  }
});

test("the page runs the digit path this browser can, with a worker set up once Convert can be pressed", async () => {
  // A module of one SIMD instruction: whether this browser runs WebAssembly SIMD.
  const simd = await b.run(() => WebAssembly.validate(Uint8Array.of(0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1,
                                                                    0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11)));
  if (kind !== "webkit") assert.equal(simd, !portable, "this browser's WebAssembly SIMD");
  assert.equal(await b.run(() => document.documentElement.dataset.digits), simd ? "simd" : "portable");
  // From the page's first script on (puppeteer's browsers), whether a
  // worker had said it had the program set up by the time Convert could
  // be pressed.
  if (b.page) {
    const hook = await b.page.evaluateOnNewDocument(() => {
      window.readyfirst = false;
      const real = Worker;
      window.Worker = function (...args) {
        const w = new real(...args);
        w.addEventListener("message", (e) => { if (e.data.ready) window.readyfirst = true; });
        return w;
      };
    });
    try {
      await b.open(url);
      await b.run(() => {
        document.getElementById("file").addEventListener("change", () => {
          new MutationObserver((_, o) => {
            if (document.getElementById("convert").getAttribute("aria-disabled") !== "false") return;
            window.readyatpress = window.readyfirst;
            o.disconnect();
          }).observe(document.getElementById("convert"), { attributes: true });
        });
      });
      await b.choose(put("ready.bin", seq(1, 10)));
      await b.until(pressable, 20000);
      assert.equal(await b.run(() => window.readyatpress ?? window.readyfirst), true, "Convert could be pressed before a worker was set up");
      if (chromium) assert.equal(b.page.workers().length, 1, "the next run's worker, set up before Convert could be pressed");
    } finally {
      await b.page.removeScriptToEvaluateOnNewDocument(hook.identifier);
      await b.open(url);
    }
  }
});

test("the page asks for nothing from the network, and allows itself no eval", async () => {
  const csp = await b.run(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
  assert.match(csp, /'wasm-unsafe-eval'/);
  assert.doesNotMatch(csp, /'unsafe-eval'/);
  assert.match(csp, /form-action 'none'/);
  assert.match(csp, /base-uri 'none'/);
  assert.match(csp, /default-src 'none'/);
  const foreign = b.requests.filter((u) => !/^(file|blob|data):/.test(u) && !served.has(u));
  assert.deepEqual(foreign, []);
  assert.deepEqual(b.errors, []);
});

// For the README: 72 KiB from C000, with a stretch of zero blocks, so that
// the map shows data, gaps and the 8 KiB that the wrap writes twice.
if (screenshot && chromium) {
  test("screenshot", async () => {
    const image = noise(72 * 1024, 5);
    image.fill(0, 20 * 1024, 24 * 1024);
    await pagerun("rom.bin", image, "C000");
    await b.page.screenshot({ path: screenshot, fullPage: true });
  });
}
