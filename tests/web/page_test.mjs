// recsmith.html in a real browser (the system's Chromium, from file://): for
// each case the image goes in as a user gives it, the address is typed,
// Convert is pressed and NAME.hex saved; the console text, the exit status
// and the saved bytes must be exactly what the native program gives for the
// same case. Also: nothing is fetched, a large image converts with the
// progress bar up and the page answering, and the map shows gaps and wraps.
//
// usage: node page_test.mjs PAGE NATIVE-RECSMITH [--screenshot PNG]
// Skips (status 77) where Chromium or playwright-core (npm ci here) is
// missing. RECSMITH_CHROMIUM names a browser other than the one on PATH.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath, pathToFileURL } from "node:url";

const [pagefile, nativearg] = process.argv.slice(2);
const native = path.resolve(nativearg);
const shotat = process.argv.indexOf("--screenshot");
const screenshot = shotat > 0 ? process.argv[shotat + 1] : null;

function skip(why) {
  console.log(`${why}: skipped`);
  process.exit(77);
}

const here = path.dirname(fileURLToPath(import.meta.url));
let chromium;
try {
  ({ chromium } = await import(pathToFileURL(path.join(here, "node_modules/playwright-core/index.mjs"))));
} catch {
  skip("playwright-core is not installed (npm ci in tests/web)");
}
function findbrowser() {
  if (process.env.RECSMITH_CHROMIUM) return process.env.RECSMITH_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    for (const dir of (process.env.PATH || "").split(":")) {
      const p = path.join(dir, name);
      if (dir && fs.existsSync(p)) return p;
    }
  }
  return null;
}
const browserpath = findbrowser();
if (!browserpath) skip("Chromium is not installed (Debian package chromium)");
if (!fs.existsSync(pagefile)) skip(`${pagefile} has not been built`);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "recsmith-page-"));
let browser, page;
const requests = [], errors = [];

before(async () => {
  // Without the background services, a closed network costs nothing.
  browser = await chromium.launch({
    executablePath: browserpath,
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--disable-default-apps"],
  });
  page = await browser.newPage({ acceptDownloads: true, viewport: { width: 1100, height: 900 } });
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(pathToFileURL(path.resolve(pagefile)).href);
});

after(async () => {
  await browser?.close();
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

// The same case through the page. How the file is given: "choose" with
// the file chooser, "drop" by dropping it on the page.
async function pagerun(filename, bytes, address, how = "choose") {
  const file = path.join(fs.mkdtempSync(path.join(work, "page-")), filename);
  fs.writeFileSync(file, bytes);
  if (how === "drop") {
    const b64 = Buffer.from(bytes).toString("base64");
    await page.evaluate(([name, data]) => {
      const bin = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bin], name));
      document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true }));
    }, [filename, b64]);
  } else {
    await page.setInputFiles("#file", file);
  }
  await page.fill("#address", address === null ? "" : address);
  await page.click("#convert");
  await page.waitForFunction(() => !document.getElementById("convert").disabled &&
                                   document.getElementById("status").textContent.startsWith("Exit"), null,
                             { timeout: 120000 });
  const out = Buffer.from(await page.textContent("#console"), "utf8");
  const status = Number((await page.textContent("#status")).replace("Exit status ", ""));
  let hex = null;
  if (await page.isVisible("#save")) {
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
    assert.equal(download.suggestedFilename(), (filename.endsWith(".bin") ? filename.slice(0, -4) : filename) + ".hex");
    hex = fs.readFileSync(await download.path());
  }
  return { out, status, hex };
}

const seq = (from, n) => Buffer.from(Array.from({ length: n }, (_, i) => (from + i) & 0xff));
const zeros = (n) => Buffer.alloc(n);
// n bytes of repeatable noise.
function noise(n, seed = 1) {
  const b = Buffer.alloc(n);
  for (let i = 0, x = seed; i < n; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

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
];

for (const [title, filename, bytes, address] of cases) {
  test(`${title}: the page gives what the program gives`, async () => {
    const want = nativerun(filename, bytes, address);
    const got = await pagerun(filename, bytes, address);
    assert.ok(got.out.equals(want.out), `console ${JSON.stringify(got.out.toString())} != ${JSON.stringify(want.out.toString())}`);
    assert.equal(got.status, want.status);
    if (want.hex === null) assert.equal(got.hex, null, "a Save button after a failure");
    else assert.ok(got.hex && got.hex.equals(want.hex), "the saved NAME.hex differs");
  });
}

test("a dropped file converts as a chosen one", async () => {
  const bytes = Buffer.concat([seq(5, 40), zeros(32), seq(200, 17)]);
  const want = nativerun("dropped.bin", bytes, "1234");
  const got = await pagerun("dropped.bin", bytes, "1234", "drop");
  assert.ok(got.out.equals(want.out));
  assert.ok(got.hex && got.hex.equals(want.hex));
});

test("the map marks the zero blocks and the addresses written twice", async () => {
  // From F800, 4 KiB whose 65th block is all zero: the counter wraps after
  // the 64th, so the zero block is at 0000 and the records go on at 0020.
  await pagerun("map.bin", Buffer.concat([seq(1, 2048), zeros(32), seq(2, 2048 - 32)]), "F800");
  const cell = (a) => a / 32;
  let fills = await page.$$eval("#map rect", (rs) => rs.map((r) => r.getAttribute("fill")));
  assert.equal(fills.length, 2048);
  assert.equal(fills[cell(0xF800)], "var(--data)");
  assert.equal(fills[cell(0x0000)], "var(--zero)", "the zero block");
  assert.equal(fills[cell(0x0020)], "var(--data)");
  assert.equal(fills[cell(0x0800)], "var(--gap)", "outside the image");
  let summary = await page.textContent("#summary");
  assert.match(summary, /1 zero block of 32 bytes/);
  assert.doesNotMatch(summary, /more than once/);
  // Twice round: 96 KiB from 0 writes 0000-7FFF twice.
  await pagerun("twice.bin", noise(96 * 1024, 3), null);
  fills = await page.$$eval("#map rect", (rs) => rs.map((r) => r.getAttribute("fill")));
  assert.equal(fills[cell(0x0000)], "var(--twice)");
  assert.equal(fills[cell(0x7FE0)], "var(--twice)");
  assert.equal(fills[cell(0x8000)], "var(--data)");
  summary = await page.textContent("#summary");
  assert.match(summary, /Written more than once, because the addresses wrapped past FFFF: 0000–7FFF\./);
});

test("a 64 MiB image converts with the progress bar up and the page answering", async () => {
  const big = path.join(work, "big.bin");
  const bytes = Buffer.alloc(64 << 20);
  for (let i = 0; i < bytes.length; i += 4) bytes.writeUInt32LE((Math.imul(i, 2654435761) >>> 0), i);
  fs.writeFileSync(big, bytes);
  const want = nativerun("big.bin", bytes, "8000");
  await page.setInputFiles("#file", big);
  await page.fill("#address", "8000");
  await page.click("#convert");
  let shown = false, answers = 0;
  while (!(await page.evaluate(() => document.getElementById("status").textContent.startsWith("Exit")))) {
    if (await page.isVisible("#progress")) shown = true;
    // The page answers while the worker converts: its own script runs and
    // its controls take focus.
    await page.focus("#address");
    assert.equal(await page.evaluate(() => document.activeElement.id), "address");
    answers += 1;
    await page.waitForTimeout(50);
  }
  assert.ok(shown, "the progress bar was never shown");
  assert.ok(answers >= 2, `the page answered only ${answers} times`);
  const out = Buffer.from(await page.textContent("#console"), "utf8");
  assert.ok(out.equals(want.out));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
  const digest = (b) => createHash("sha256").update(b).digest("hex");
  assert.equal(digest(fs.readFileSync(await download.path())), digest(want.hex));
});

test("the page makes no network request, and its script never failed", async () => {
  const foreign = requests.filter((u) => !/^(file|blob|data):/.test(u));
  assert.deepEqual(foreign, []);
  assert.deepEqual(errors, []);
});

// For the README: 72 KiB from C000, with a stretch of zero blocks, so that
// the map shows data, gaps and the 8 KiB that the wrap writes twice.
if (screenshot) {
  test("screenshot", async () => {
    const image = noise(72 * 1024, 5);
    image.fill(0, 20 * 1024, 24 * 1024);
    await pagerun("rom.bin", image, "C000");
    await page.screenshot({ path: screenshot, fullPage: true });
  });
}
