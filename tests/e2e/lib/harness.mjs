// End-to-end harness: the real program under a private Xvfb and session bus, driven
// through its own web view with WebKitWebDriver (W3C WebDriver over plain fetch).
//
//   const env = await startEnvironment({ env, keyring })
//       Private Xvfb display, private dbus-daemon (no service activation) and a fresh HOME
//       with its own XDG folders. `keyring: true` also starts gnome-keyring (secrets only,
//       unlocked) on that bus. env.vars: the variables every child gets (DISPLAY, bus, HOME...).
//       env.runProgram(args, { env, timeoutMs }) starts the program plainly and resolves with
//       { code, signal, stdout, stderr, timedOut } once it ends (killed after timeoutMs, 60 s
//       unless told: a second start hands over to the first and ends). env.windows(): top-level X windows
//       ({ id, title, mapped, x, y, width, height, icon_sizes }). env.closeWindow(id): sends
//       WM_DELETE_WINDOW. env.pressKeys("Super_L", "v"): a key chord through XTEST.
//       env.dbusSend(args): dbus-send on the test's bus. env.copy(text): puts a text on the
//       display's clipboard (a foreground xclip owns it until the next copy; env.stopCopy() ends
//       it). env.stop(): ends everything it started and waits for it.
//   const app = await startApp(env, { env, args })
//       WebKitWebDriver on a free local port and one session whose browser is the program
//       (variables in opts.env reach the program through the driver; opts.binary runs another
//       build than NEMBROOK_PROGRAM's). The program allows
//       automation because NEMBROOK_E2E_AUTOMATION=1 is set.
//       app.execute(fnOrSource, ...args)   synchronous script in the page; returns its value
//       app.executeAsync(source, ...args)  script that calls arguments[arguments.length - 1]
//       app.invoke(cmd, args)              window.__NEMBROOK_IPC__.invoke: { ok, value } or { ok: false, error }
//       app.fill(label, value)             types into the form field of that label, as React notices it
//       app.clickButton(text)              clicks the first button with that text; false when there is none
//       app.waitFor(fn, { timeoutMs, intervalMs, message })  polls an async predicate
//       app.screenshot()                  PNG Buffer of the whole view; decodePng(buf) gives pixels
//       app.title(), app.url()
//       app.programPid()                  the program's own process (below the driver)
//       app.killProgram(signal)           ends the program as a crash would (SIGKILL unless told) and
//                                         waits until it is gone; an end the test asked for
//       app.stop()                        deletes the session (the program ends) and stops the driver
//   When a program started here ends while in use (not by app.stop() or app.killProgram()),
//   every wait of the file fails at once with a ProgramEnded error holding the program's last
//   output, and so does every later test; a core it left (the core limit is raised where the
//   machine allows) is kept under $TMPDIR/nembrook-e2e-cores. unlessProgramEnds(promise) makes any
//   other wait (a peer's next message, say) fail the same way.
//   await storeSession(app, tokens)     a signed-in session in the secret store (a reload restores it)
//   Set NEMBROOK_NO_GPU_OVERRIDE in env for screenshot tests (screenshots hang otherwise).
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { mkdtemp, rm, writeFile, mkdir, rename, copyFile, readdir } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { beforeEach } from "node:test";
import { inflateSync } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
const reaper = path.join(here, "reaper.py");
// Debian's interpreter directly: version-manager shims in PATH cost a second per start.
const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
export const repoRoot = path.resolve(here, "../../..");
export const programPath =
  process.env.NEMBROOK_PROGRAM ?? path.join(repoRoot, "build/src/main/nembrook-desktop-linux");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A program of this file ended while a test still used it. */
export class ProgramEnded extends Error {
  name = "ProgramEnded";
}
let ended = null; // the first such end: every wait after it fails with it
const endWatchers = new Set();
function programEnded(err) {
  if (ended) return;
  ended = err;
  for (const reject of endWatchers) reject(err);
  endWatchers.clear();
}
/** Throws when a program of this file ended while in use. */
export function assertProgramRunning() {
  if (ended) throw ended;
}
/** Settles as `promise` does, or rejects at once when a program of this file ends while in use. */
export function unlessProgramEnds(promise) {
  if (ended) return Promise.reject(ended);
  let reject;
  const end = new Promise((_, r) => endWatchers.add((reject = r)));
  return Promise.race([promise, end]).finally(() => endWatchers.delete(reject));
}
// Under the test runner, a test after such an end fails at once instead of waiting out its limits.
if (process.env.NODE_TEST_CONTEXT) beforeEach(() => assertProgramRunning());

/** Whether a process is there and not a zombie. */
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

/** Moves the cores left in `dir` to a folder that outlives the test; returns their new paths. */
async function keepCores(dir) {
  const names = (await readdir(dir).catch(() => [])).filter((n) => n.startsWith("core"));
  if (!names.length) return [];
  const keep = path.join(tmpdir(), "nembrook-e2e-cores", `${path.basename(process.argv[1] ?? "e2e")}-${Date.now()}`);
  await mkdir(keep, { recursive: true });
  const kept = [];
  for (const n of names) {
    const to = path.join(keep, n);
    await rename(path.join(dir, n), to).catch(() => copyFile(path.join(dir, n), to));
    kept.push(to);
  }
  return kept;
}

/** The processes below one process ({ pid, comm }, parents first), by walking /proc. */
export function processesBelow(root) {
  const children = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(d), comm });
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const c of children.get(pid) ?? []) {
      out.push(c);
      walk(c.pid);
    }
  };
  walk(root);
  return out;
}

/** Leaves a signed-in session in the program's secret store, as an earlier run would have. */
export async function storeSession(app, tokens) {
  for (const [name, value] of [
    ["nembrook.access_token", tokens.access_token],
    ["nembrook.refresh_token", tokens.refresh_token],
  ]) {
    const r = await app.invoke("secret_write", { name, value });
    if (!r.ok) throw new Error(`secret_write ${name}: ${r.error}`);
  }
}

export async function waitFor(fn, { timeoutMs = 30000, intervalMs = 50, message = "condition" } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    assertProgramRunning();
    try {
      const v = await unlessProgramEnds(Promise.resolve().then(fn));
      if (v) return v;
    } catch (e) {
      if (e instanceof ProgramEnded) throw e;
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}${last ? `: ${last}` : ""}`);
    await sleep(intervalMs);
  }
}

// A child process we always wait for.
class Child {
  constructor(cmd, args, opts = {}) {
    this.name = path.basename(cmd);
    this.proc = spawn(cmd, args, { stdio: ["pipe", "pipe", "pipe"], ...opts });
    this.stdout = "";
    this.stderr = "";
    this.proc.stdout.on("data", (d) => (this.stdout += d));
    this.proc.stderr.on("data", (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => {
      this.proc.on("exit", (code, signal) => resolve({ code, signal }));
      this.proc.on("error", (error) => resolve({ code: null, signal: null, error }));
    });
    this.done = false;
    this.exited.then(() => (this.done = true));
  }
  async stop(signal = "SIGTERM", graceMs = 3000) {
    if (!this.done) {
      this.proc.kill(signal);
      const t = setTimeout(() => !this.done && this.proc.kill("SIGKILL"), graceMs);
      await this.exited;
      clearTimeout(t);
    }
    return this.exited;
  }
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function firstLine(child, stream, what) {
  let gone = null;
  const line = await waitFor(() => {
    const text = child[stream];
    const nl = text.indexOf("\n");
    if (nl >= 0) return text.slice(0, nl).trim();
    if (child.done) gone = `${what} ended: ${child.stderr}`;
    return gone;
  }, { timeoutMs: 60000, message: what });
  if (gone) throw new Error(gone);
  return line;
}

const BUS_CONFIG = (dir) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

export async function startEnvironment({ env = {}, keyring = false, keyringPassword = "e2e-password" } = {}) {
  const root = await mkdtemp(path.join(tmpdir(), "nembrook-e2e-"));
  const home = path.join(root, "home");
  const children = [];
  const e = {
    root,
    home,
    vars: {},
    async stop() {
      await e.stopCopy();
      for (const c of children.reverse()) await c.stop();
      await rm(root, { recursive: true, force: true });
    },
  };
  let owner = null;
  e.stopCopy = async () => {
    if (!owner || owner.exitCode !== null || owner.signalCode !== null) return;
    const gone = new Promise((r) => owner.on("exit", r));
    owner.kill("SIGTERM");
    await gone;
  };
  e.copy = async (text) => {
    await e.stopCopy();
    owner = spawn("xclip", ["-quiet", "-selection", "clipboard"], { env: e.vars, stdio: ["pipe", "ignore", "ignore"] });
    owner.stdin.end(text);
  };
  try {
    for (const d of [".config", ".local/share", ".cache", "Downloads", "bus", "tmp", "cores"])
      await mkdir(path.join(["bus", "tmp", "cores"].includes(d) ? root : home, d), { recursive: true });
    // The programs run here: a core they leave ("core" is the usual pattern) lands in this folder.
    e.cores = path.join(root, "cores");

    const xvfb = new Child("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"]);
    children.push(xvfb);
    const display = `:${await firstLine(xvfb, "stdout", "Xvfb display")}`;

    await writeFile(path.join(root, "bus.conf"), BUS_CONFIG(path.join(root, "bus")));
    const bus = new Child("dbus-daemon", ["--config-file", path.join(root, "bus.conf"), "--nofork", "--print-address=1"]);
    children.push(bus);
    const address = await firstLine(bus, "stdout", "session bus");

    const base = { ...process.env };
    for (const k of ["WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "NEMBROOK_NO_GPU_OVERRIDE", "NEMBROOK_API_URL", "NEMBROOK_WS_URL"])
      delete base[k];
    e.vars = {
      ...base,
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_RUNTIME_DIR: path.join(root, "tmp"),
      TMPDIR: path.join(root, "tmp"),
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      ...env,
    };

    if (keyring) {
      const kr = new Child("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env: e.vars });
      children.push(kr);
      kr.proc.stdin.end(keyringPassword);
      await waitFor(async () => (await busNameHasOwner(e.vars, "org.freedesktop.secrets")), {
        timeoutMs: 60000,
        message: "keyring on the bus",
      });
    }
  } catch (err) {
    await e.stop();
    throw err;
  }

  // A second start only hands its arguments to the first and ends; a start on a busy machine
  // (GTK, the bus, the first instance's answer) can still take many seconds.
  e.runProgram = async (args = [], { env: extra = {}, timeoutMs = 60000 } = {}) => {
    const c = new Child(python, [reaper, programPath, ...args], { env: { ...e.vars, ...extra }, cwd: e.cores });
    c.proc.stdin.end();
    let timedOut = false;
    const t = setTimeout(() => {
      timedOut = true;
      c.stop("SIGKILL");
    }, timeoutMs);
    const r = await c.exited;
    clearTimeout(t);
    const note = timedOut ? `\n[harness] killed: still running after ${timeoutMs} ms` : "";
    return { ...r, timedOut, stdout: c.stdout, stderr: c.stderr + note };
  };
  e.windows = async () => JSON.parse((await run(python, [path.join(here, "x11.py"), "list"], e.vars)).stdout);
  e.closeWindow = async (id) => run(python, [path.join(here, "x11.py"), "close", String(id)], e.vars);
  e.pressKeys = async (...keysyms) => run(python, [path.join(here, "x11.py"), "press", ...keysyms], e.vars);
  e.dbusSend = async (args) => run("dbus-send", ["--session", ...args], e.vars);
  return e;
}

async function run(cmd, args, env) {
  const c = new Child(cmd, args, { env });
  c.proc.stdin.end();
  const r = await c.exited;
  if (r.code !== 0) throw new Error(`${cmd} ${args.join(" ")} failed (${r.code}): ${c.stderr}`);
  return { stdout: c.stdout, stderr: c.stderr };
}

async function busNameHasOwner(env, name) {
  const r = await run("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner", `string:${name}`], env);
  return /boolean true/.test(r.stdout);
}

// The limit of one script in the page: scripts here do small, bounded work (longer work is
// started in the page and polled), so this only has to outlast a busy machine.
const SCRIPT_LIMIT_MS = 30000;

export async function startApp(env, { env: extra = {}, args = [], timeoutMs = 60000, binary = programPath } = {}) {
  assertProgramRunning();
  const port = await freePort();
  const driver = new Child(python, [reaper, "WebKitWebDriver", `--port=${port}`], {
    env: { ...env.vars, NEMBROOK_E2E_AUTOMATION: "1", ...extra },
    cwd: env.cores,
  });
  const base = `http://127.0.0.1:${port}`;
  let stopping = false; // the test asked for the program's end (stop, killProgram)
  let watched = true;
  let pid = null;
  const send = async (method, p, body, limitMs) => {
    const res = await fetch(base + p, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(limitMs),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value ?? {};
      throw new Error(`WebDriver ${method} ${p}: ${v.error ?? res.status}: ${v.message ?? ""}`);
    }
    return json.value;
  };
  const request = async (method, p, body, limitMs = timeoutMs) => {
    if (!stopping) assertProgramRunning();
    return stopping ? send(method, p, body, limitMs) : unlessProgramEnds(send(method, p, body, limitMs));
  };
  let session;
  try {
    await waitFor(async () => (await send("GET", "/status", undefined, timeoutMs)).ready !== undefined, {
      timeoutMs: 60000,
      message: "WebKitWebDriver",
    });
    // The session starts the program: GTK, the web view and its first page.
    const created = await send(
      "POST",
      "/session",
      { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } } },
      Math.max(timeoutMs, 120000),
    );
    session = created.sessionId;
    const comm = path.basename(binary).slice(0, 15);
    pid = await waitFor(() => processesBelow(driver.proc.pid).find((p) => p.comm === comm)?.pid, {
      timeoutMs: 30000,
      message: "the program's process",
    });
  } catch (err) {
    await driver.stop();
    throw new Error(`${err.message}\n--- driver stderr:\n${driver.stderr}`);
  }
  // Watches the program: an end nobody asked for fails every wait at once.
  const ending = async (what) => {
    if (stopping || !watched) return;
    watched = false;
    clearInterval(watch);
    const cores = await keepCores(env.cores);
    const tail = driver.stderr.slice(-8000);
    programEnded(
      new ProgramEnded(
        `${what} while the test used it${cores.length ? ` (core kept: ${cores.join(", ")})` : ""}; its last output:\n${tail}`,
      ),
    );
  };
  const watch = setInterval(() => {
    if (!running(pid)) void ending(`the program (pid ${pid}) ended`);
  }, 200);
  watch.unref();
  driver.exited.then(({ code, signal }) => ending(`WebKitWebDriver ended (${signal ?? code})`));
  const s = `/session/${session}`;
  const asSource = (f) => (typeof f === "function" ? `return (${f}).apply(null, arguments);` : f);
  const app = {
    driver,
    request,
    /** Path of this WebDriver session, for requests the helpers below do not cover. */
    sessionPath: s,
    execute: (f, ...a) => request("POST", `${s}/execute/sync`, { script: asSource(f), args: a }),
    executeAsync: (src, ...a) => request("POST", `${s}/execute/async`, { script: src, args: a }),
    invoke: (cmd, a = {}) =>
      app.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__NEMBROOK_IPC__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ ok: true, value: value === undefined ? null : value }),
           (error) => done({ ok: false, error }));`,
        cmd,
        a,
      ),
    waitFor: (fn, o) => waitFor(fn, o),
    fill: (label, value) =>
      app.execute(
        (label, value) => {
          const field = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === label)?.control;
          if (!field) return false;
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
          field.dispatchEvent(new Event("input", { bubbles: true }));
          return true;
        },
        label,
        value,
      ),
    clickButton: (text) =>
      app.execute((text) => {
        const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
        b?.click();
        return Boolean(b);
      }, text),
    programPid: () => pid,
    async killProgram(signal = "SIGKILL") {
      stopping = true;
      clearInterval(watch);
      try {
        process.kill(pid, signal);
      } catch {
        // gone already
      }
      await waitFor(() => !running(pid), { message: "the program ended" });
    },
    title: () => request("GET", `${s}/title`),
    url: () => request("GET", `${s}/url`),
    screenshot: async () => Buffer.from(await request("GET", `${s}/screenshot`), "base64"),
    async stop() {
      stopping = true;
      clearInterval(watch);
      // Deleting the session closes the view, which ends the program.
      await send("DELETE", s, undefined, timeoutMs).catch(() => {});
      await driver.stop();
    },
  };
  try {
    await request("POST", `${s}/timeouts`, { script: SCRIPT_LIMIT_MS });
    await waitFor(() => app.execute(() => document.readyState === "complete" && !!window.__NEMBROOK_IPC__), {
      timeoutMs: 60000,
      message: "page loaded",
    });
  } catch (err) {
    await app.stop();
    throw err;
  }
  return app;
}

// Decodes an 8-bit RGB or RGBA PNG (what WebDriver screenshots are) into RGBA pixels.
export function decodePng(buf) {
  let pos = 8;
  let width = 0, height = 0, colorType = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString("latin1", pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8) throw new Error("only 8-bit PNGs");
      colorType = data[9];
    } else if (type === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const bpp = colorType === 6 ? 4 : colorType === 2 ? 3 : 0;
  if (!bpp) throw new Error(`unsupported PNG colour type ${colorType}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = v & 0xff;
    }
    for (let x = 0; x < width; x++) {
      out[(y * width + x) * 4] = line[x * bpp];
      out[(y * width + x) * 4 + 1] = line[x * bpp + 1];
      out[(y * width + x) * 4 + 2] = line[x * bpp + 2];
      out[(y * width + x) * 4 + 3] = bpp === 4 ? line[x * bpp + 3] : 255;
    }
    prev = line;
  }
  return { width, height, pixels: out };
}

// Number of distinct colours in a rectangle of a decoded image (a blank view has one).
export function distinctColours(img, { x = 0, y = 0, width = img.width, height = img.height } = {}) {
  const seen = new Set();
  for (let j = y; j < Math.min(y + height, img.height); j++)
    for (let i = x; i < Math.min(x + width, img.width); i++) seen.add(img.pixels.readUInt32BE((j * img.width + i) * 4));
  return seen.size;
}
