// The system's browsers, each driven the way it can be from outside, behind
// one small interface: Chromium and Firefox ESR through puppeteer-core (the
// DevTools protocol and WebDriver BiDi), WebKitGTK's MiniBrowser through
// WebKitWebDriver (classic WebDriver) on a virtual X display. Nothing is
// downloaded: each browser is the one the system has.
//
// A session is one page:
//   open(url, {width, height})   load the page at that window size
//   choose(path)                 choose a file with the page's file chooser
//   drop(paths)                  drop files or folders on the drop zone
//   type(selector, text)         replace a text field's value, as typed
//   click(selector), focus(selector), press(key)   key: "Enter", " ", "Escape"
//   run(fn, ...args)             call fn in the page; its JSON result
//   shot(selector)               a PNG of that element as painted (not WebKit)
//   until(fn, ms)                wait until fn() in the page is true
//   save(action)                 do action (a click or key), which saves a
//                                file; that file's bytes
//   savedname                    the name the last saved file got (WebKit:
//                                the name the page gave it)
//   downloads                    where its files are saved (not WebKit)
//   requests, errors             every URL it asked for, every page error
//   version, pid                 the browser's name and version; the process
//                                whose descendants are all of its processes
//   close()
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = process.getuid?.() === 0;

// The program on PATH, or null.
export function which(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir, name);
    if (dir && fs.existsSync(p)) return p;
  }
  return null;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for a file to be complete in dir (no partial download beside it);
// its bytes and name.
async function downloaded(dir, ms = 60000) {
  for (const until = Date.now() + ms; Date.now() < until; await sleep(50)) {
    const names = fs.readdirSync(dir);
    const done = names.filter((n) => !/\.(crdownload|part)$/.test(n));
    if (done.length > 0 && done.length === names.length) {
      const file = path.join(dir, done[0]);
      const bytes = fs.readFileSync(file);
      fs.rmSync(file);
      return { bytes, name: done[0] };
    }
  }
  throw new Error("no file was saved");
}

async function puppeteer() {
  return (await import(pathToFileURL(path.join(here, "node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js")))).default;
}

// Whether the page's Convert can be pressed, to run in the page: it keeps
// focus while it cannot (aria-disabled); an older page turned it off
// (disabled).
export const pressable = () => {
  const c = document.getElementById("convert");
  return !c.disabled && c.getAttribute("aria-disabled") !== "true";
};

// Why this browser cannot be driven here, or "".
export function missing(kind) {
  const [major] = process.versions.node.split(".").map(Number);
  if (major < 18) return `Node.js ${process.versions.node} is too old (18 or later is needed)`;
  if (kind !== "webkit" && !fs.existsSync(path.join(here, "node_modules/puppeteer-core")))
    return "puppeteer-core is not installed (npm ci in tests/web)";
  if (!fs.existsSync(path.join(here, "node_modules/axe-core"))) return "axe-core is not installed (npm ci in tests/web)";
  if (kind === "chromium" && !chromiumpath()) return "Chromium is not installed (Debian package chromium)";
  if (kind === "firefox" && !firefoxpath()) return "Firefox ESR is not installed (Debian package firefox-esr)";
  if (kind === "webkit") {
    if (!which("WebKitWebDriver")) return "WebKitWebDriver is not installed (Debian package webkit2gtk-driver)";
    if (!minibrowser()) return "WebKitGTK's MiniBrowser is not installed (Debian package libwebkit2gtk-4.1-0)";
    if (!which("Xvfb")) return "Xvfb is not installed (Debian package xvfb)";
  }
  return "";
}

function chromiumpath() {
  return process.env.RECSMITH_CHROMIUM || which("chromium") || which("chromium-browser") || which("google-chrome");
}

function firefoxpath() {
  return process.env.RECSMITH_FIREFOX || which("firefox-esr") || which("firefox");
}

function minibrowser() {
  const arch = spawnSync("gcc", ["-print-multiarch"], { encoding: "utf8" }).stdout?.trim() || "x86_64-linux-gnu";
  for (const dir of [`/usr/lib/${arch}/webkit2gtk-4.1`, `/usr/lib/${arch}/webkit2gtk-4.0`]) {
    const p = path.join(dir, "MiniBrowser");
    if (fs.existsSync(p)) return p;
  }
  return null;
}

// The browser as another user, where the tests run as root (setpriv, as
// for any program): its profile, its downloads and a home of its own,
// owned by that user, and the command that starts its program; null where
// the tests run as that user already.
function another(user, kind) {
  if (user === undefined || !root) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "recsmith-user-"));
  fs.chmodSync(dir, 0o755);
  const own = (name) => {
    const d = path.join(dir, name);
    fs.mkdirSync(d);
    fs.chownSync(d, user, user);
    return d;
  };
  const home = own("home"), profile = own("profile"), downloads = own("downloads");
  const as = ["--reuid", String(user), "--regid", String(user), "--clear-groups", "env", `HOME=${home}`, `XDG_RUNTIME_DIR=${home}`];
  // A program for puppeteer to start, which starts the browser as the user:
  // the preferences puppeteer has just written into the profile are made
  // the user's first (under a umask of 077 they are root's alone, and
  // Firefox would start without them).
  const program = path.join(dir, kind);
  fs.writeFileSync(program, `#!/bin/sh\nchown -R ${user}:${user} '${profile}' || exit 1\nexec ${["setpriv", ...as, kind === "chromium" ? chromiumpath() : firefoxpath()]
    .map((a) => `'${a}'`).join(" ")} "$@"\n`, { mode: 0o755 });
  return { dir, profile, downloads, program, as };
}

// One page of that browser. options.profile: the profile directory to use
// (Chromium); options.nowasm: WebAssembly turned off, as a user can;
// options.nosimd: no WebAssembly SIMD, as on a processor without SSE4.1
// (Chromium only: Firefox has no setting that turns it off);
// options.prefs: more of a user's preferences (Firefox); options.gtktheme:
// the user's GTK theme, as GTK_THEME names it (WebKitGTK); options.user:
// the user id the browser runs as where the tests run as root (the files
// it is given must be that user's to read).
export async function launch(kind, options = {}) {
  if (kind === "webkit") return webkit(options);
  const pptr = await puppeteer();
  const user = another(options.user, kind);
  const downloads = user ? user.downloads : fs.mkdtempSync(path.join(os.tmpdir(), "recsmith-saved-"));
  let browser;
  if (kind === "chromium") {
    // Without the background services, a closed network costs nothing. As
    // root, Chromium will not start without --no-sandbox.
    browser = await pptr.launch({
      executablePath: user ? user.program : chromiumpath(), headless: true, userDataDir: user ? user.profile : options.profile,
      args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-default-apps", ...(root ? ["--no-sandbox"] : []),
             ...(options.nowasm ? ["--js-flags=--jitless"] : options.nosimd ? ["--js-flags=--no-enable-sse4-1"] : [])],
    });
  } else {
    browser = await pptr.launch({
      browser: "firefox", executablePath: user ? user.program : firefoxpath(), headless: true, userDataDir: user?.profile,
      extraPrefsFirefox: { "browser.download.dir": downloads, "browser.download.folderList": 2,
                           "browser.download.useDownloadDir": true,
                           "browser.download.always_ask_before_handling_new_types": false,
                           ...(options.nowasm ? { "javascript.options.wasm": false } : {}), ...options.prefs },
    });
  }
  const page = (await browser.pages())[0] || (await browser.newPage());
  let cdp = null;
  if (kind === "chromium") {
    cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  }
  const s = {
    kind, page, cdp, downloads, requests: [], errors: [], version: await browser.version(), pid: browser.process().pid,
    async open(url, { width = 1100, height = 900, mobile = false } = {}) {
      try {
        await page.setViewport({ width, height, isMobile: mobile, hasTouch: mobile, deviceScaleFactor: mobile ? 2 : 1 });
      } catch (e) {
        // Firefox ESR 140 sets the size but knows no screen orientation,
        // which puppeteer sets with it.
        if (!/setScreenOrientationOverride/.test(e.message)) throw e;
      }
      await page.goto(url);
      const got = await page.evaluate(() => window.innerWidth);
      if (Math.abs(got - width) > 20) throw new Error(`a window ${got} wide, not ${width}`);
    },
    async choose(file) { await (await page.$("#file")).uploadFile(file); },
    async drop(paths) {
      if (!cdp) throw new Error("a real drop needs Chromium");
      // Dropped as the system drops them, folders included.
      const box = await (await page.$("#drop")).boundingBox();
      const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      const data = { items: [], files: paths, dragOperationsMask: 1 };
      for (const type of ["dragEnter", "dragOver", "drop"])
        await cdp.send("Input.dispatchDragEvent", { type, ...at, data });
    },
    async type(sel, text) {
      await page.$eval(sel, (e) => { e.value = ""; });
      await page.focus(sel);
      if (text) await page.keyboard.type(text);
      else await page.$eval(sel, (e) => e.dispatchEvent(new Event("input", { bubbles: true })));
    },
    async click(sel) { await page.click(sel); },
    async focus(sel) { await page.focus(sel); },
    async press(key) { await page.keyboard.press(key); },
    async run(fn, ...args) { return page.evaluate(fn, ...args); },
    async shot(sel) { return Buffer.from(await (await page.$(sel)).screenshot()); },
    // Polled from here: puppeteer's own waiting builds a Function in the
    // page, which the page's policy forbids (Firefox ESR 140 holds to it).
    async until(fn, ms = 120000) {
      for (const until = Date.now() + ms; !(await page.evaluate(fn)); await sleep(50))
        if (Date.now() > until) throw new Error(`timed out waiting for ${fn}`);
    },
    async save(action) {
      await action();
      const got = await downloaded(downloads);
      s.savedname = got.name;
      return got.bytes;
    },
    async close() {
      await browser.close();
      fs.rmSync(user ? user.dir : downloads, { recursive: true, force: true });
    },
  };
  page.on("request", (r) => s.requests.push(r.url()));
  page.on("pageerror", (e) => s.errors.push(e.message));
  return s;
}

// WebKitGTK: MiniBrowser under WebKitWebDriver, on an Xvfb display of our
// own. The driver has no download of its own to hand over, so save() takes
// the bytes of the file that the page's Save hands to the browser.
async function webkit(options) {
  const x = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
  const display = await new Promise((resolve, reject) => {
    x.stdout.once("data", (d) => resolve(`:${String(d).trim()}`));
    x.once("exit", () => reject(new Error("Xvfb did not start")));
  });
  // A port of its own for each session's driver: a test may hold two.
  const port = await new Promise((resolve, reject) => {
    const probe = net.createServer().once("error", reject).listen(0, "127.0.0.1", () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  const user = another(options.user, "webkit");
  const command = [which("WebKitWebDriver"), `--port=${port}`];
  const driver = spawn(...(user ? ["setpriv", [...user.as, ...command]] : [command[0], command.slice(1)]), {
    stdio: "ignore",
    // No GL on the virtual display: Mesa's software rasteriser there
    // crashes WebKit's compositor now and then, which is no page's doing.
    env: { ...process.env, DISPLAY: display, WEBKIT_DISABLE_COMPOSITING_MODE: "1",
           ...(options.gtktheme ? { GTK_THEME: options.gtktheme } : {}) },
  });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, where, body) => {
    const r = await fetch(base + where, { method, headers: { "content-type": "application/json" },
                                          body: body === undefined ? undefined : JSON.stringify(body) });
    const j = await r.json();
    if (j.value && j.value.error) throw new Error(`${where}: ${j.value.error}: ${j.value.message}`);
    return j.value;
  };
  let session = null;
  for (let i = 0; i < 100 && !session; ++i) {
    try {
      session = await call("POST", "/session", { capabilities: { alwaysMatch: {
        "webkitgtk:browserOptions": { binary: minibrowser(), args: ["--automation"] } } } });
    } catch (e) {
      if (i === 99) throw e;
      await sleep(100);
    }
  }
  const sid = `/session/${session.sessionId}`;
  const element = async (sel) => Object.values(await call("POST", `${sid}/element`, { using: "css selector", value: sel }))[0];
  const script = (fn, args) => call("POST", `${sid}/execute/sync`, { script: `return (${fn}).apply(null, arguments);`, args });
  const keys = { Enter: "\uE007", Escape: "\uE00C", " ": " " };
  const s = {
    kind: "webkit", requests: [], errors: [], pid: driver.pid,
    version: `${session.capabilities.browserName} ${session.capabilities.browserVersion}`,
    async open(url, { width = 1100, height = 900 } = {}) {
      await call("POST", `${sid}/window/rect`, { width, height });
      await call("POST", `${sid}/url`, { url });
    },
    async choose(file) { await call("POST", `${sid}/element/${await element("#file")}/value`, { text: file }); },
    async drop() { throw new Error("a real drop needs Chromium"); },
    async type(sel, text) {
      // Emptied as a user does it, with keys (the driver's own clear says
      // only "change", never "input"), then typed.
      const id = await element(sel);
      await script((q) => document.querySelector(q).focus(), [sel]);
      await call("POST", `${sid}/actions`, { actions: [{ type: "key", id: "keys", actions: [
        { type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "a" }, { type: "keyUp", value: "a" },
        { type: "keyUp", value: "\uE009" }, { type: "keyDown", value: "\uE003" }, { type: "keyUp", value: "\uE003" }] }] });
      if (text) await call("POST", `${sid}/element/${id}/value`, { text });
    },
    async click(sel) { await call("POST", `${sid}/element/${await element(sel)}/click`, {}); },
    async focus(sel) { await script((q) => document.querySelector(q).focus(), [sel]); },
    async press(key) {
      await call("POST", `${sid}/actions`, { actions: [{ type: "key", id: "keys", actions: [
        { type: "keyDown", value: keys[key] }, { type: "keyUp", value: keys[key] }] }] });
    },
    async run(fn, ...args) { return script(fn, args); },
    async until(fn, ms = 120000) {
      for (const until = Date.now() + ms; ; await sleep(50)) {
        if (await script(fn, [])) return;
        if (Date.now() > until) throw new Error(`timed out waiting for ${fn}`);
      }
    },
    async save(action) {
      await script(() => {
        window.savedfile = null;
        const click = HTMLAnchorElement.prototype.click;
        HTMLAnchorElement.prototype.click = function () {
          window.savedname = this.download;
          fetch(this.href).then((r) => r.arrayBuffer()).then((b) => {
            let t = "";
            for (const c of new Uint8Array(b)) t += String.fromCharCode(c);
            window.savedfile = btoa(t);
          });
          HTMLAnchorElement.prototype.click = click;
        };
      }, []);
      await action();
      await s.until(() => window.savedfile !== null);
      s.savedname = await script(() => window.savedname, []);
      return Buffer.from(await script(() => window.savedfile, []), "base64");
    },
    async close() {
      try {
        await call("DELETE", sid);
      } finally {
        driver.kill();
        x.kill();
        if (user) fs.rmSync(user.dir, { recursive: true, force: true });
      }
    },
  };
  return s;
}
