// After a very large copy, the next ordinary one: the time from starting the copy that follows
// a 1, 10 and 50 MB text to that copy's history row, the large text's own row, and the memory of
// the program's processes (start, peak, after the large item was cleared from the history),
// beside CopyQ's on the same kind of display.
//   X11: xclip owners on Xvfb; the program signed in to the fake service, history shown.
//   Wayland: wl-copy under a headless compositor (the window stays on the X display); CopyQ is
//   measured on X11 only: it does not watch a headless compositor's clipboard.
// CopyQ is Debian's `copyq`, a benchmark-only reference (installed here when missing).
//
// Run (after the native build):
//   bash scripts/with-display.sh web/node_modules/.bin/jiti bench/e2e/large_copy_bench.ts
// BENCH_SIZES (MB, default "1,10,50"), BENCH_ROUNDS (default 2), BENCH_ROADS (default
// "x11,wayland"; empty for CopyQ alone), BENCH_NO_COPYQ=1 narrow a run; BENCH_GAP_MS (default 3000) is the pause
// between starting the large copy and the next one.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { cpus, loadavg } from "node:os";
import { startEnvironment } from "../../tests/e2e/lib/harness.mjs";
import { startCompositor } from "../../tests/e2e/lib/compositor.mjs";
import {
  clipboardOwner,
  commOf,
  copyqRun,
  descendants,
  ensureCopyq,
  median,
  pssOf,
  showScreen,
  sleep,
  spawnUnderReaper,
  startSignedIn,
  stopChild,
  waitFor,
  type App,
  type Env,
} from "./support";

const SIZES = (process.env.BENCH_SIZES ?? "1,10,50").split(",").map(Number);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 2);
const ROADS = (process.env.BENCH_ROADS ?? "x11,wayland").split(",").filter(Boolean);
const GAP_MS = Number(process.env.BENCH_GAP_MS ?? 3000);
const MB = 1024 * 1024;
// generous: the figure is what is measured, not a pass mark
const ROW_LIMIT_MS = 180_000;
const SETTLE_MS = 4000;

const epochNow = () => performance.timeOrigin + performance.now();

/** A log-like text of `bytes` bytes whose first line names it. */
function largeText(bytes: number, tag: string): string {
  const head = `large ${tag}\n`;
  const line = "2026-12-16 13:00:00 INFO worker[12] handled request id=42 path=/api/v1/items in 12 ms\n";
  return (head + line.repeat(Math.ceil(bytes / line.length))).slice(0, bytes);
}

// ---- memory

interface Mem {
  /** PSS in MiB of the program itself, and of it with every process below it (the web engine's). */
  own: number;
  tree: number;
}

/** The processes of one running program: found by name among those below `root`. */
function treeOf(root: number, name: string): number[] {
  const top = [root, ...descendants(root)].find((p) => commOf(p).startsWith(name));
  return top === undefined ? [] : [top, ...descendants(top)];
}

function memOf(root: number, name: string): Mem {
  const pids = treeOf(root, name);
  const kb = (p: number) => pssOf(p)?.total ?? 0;
  return { own: pids.length ? kb(pids[0]) / 1024 : 0, tree: pids.reduce((s, p) => s + kb(p), 0) / 1024 };
}

/** Samples the memory every 200 ms until stopped; the highest figures seen. */
function peakSampler(root: number, name: string) {
  const peak: Mem = { own: 0, tree: 0 };
  const take = () => {
    const m = memOf(root, name);
    peak.own = Math.max(peak.own, m.own);
    peak.tree = Math.max(peak.tree, m.tree);
  };
  take();
  const timer = setInterval(take, 200);
  return () => (clearInterval(timer), take(), peak);
}

// ---- one round

interface Round {
  next: number | null; // ms from starting the next copy to its row
  large: number | null; // ms from starting the large copy to its row
  start: Mem;
  peak: Mem;
  after: Mem;
}

/** Puts a text on the clipboard; settles once its owner holds it. */
type Copier = (text: string) => Promise<void>;

interface Subject {
  name: string; // comm prefix of the measured program
  root: number;
  copy: Copier;
  /** When the row whose text begins `head` was first seen (epoch ms), or null by the limit. */
  rowSeen(head: string, limitMs: number): Promise<number | null>;
  /** Takes every item out of the history. */
  clear(): Promise<void>;
}

async function round(s: Subject, size: number, tag: string): Promise<Round> {
  const start = memOf(s.root, s.name);
  const stop = peakSampler(s.root, s.name);
  const large = largeText(size * MB, tag);
  const t0 = epochNow();
  await s.copy(large);
  const owned = epochNow() - t0;
  const largeRow = s.rowSeen(`large ${tag}`, ROW_LIMIT_MS);
  await sleep(Math.max(0, GAP_MS - owned));
  const next = `next after ${tag}`;
  const t1 = epochNow();
  void s.copy(next);
  const [seenLarge, seenNext] = await Promise.all([largeRow, s.rowSeen(next, ROW_LIMIT_MS)]);
  await sleep(SETTLE_MS);
  const peak = stop();
  await s.clear();
  // what the engines give back once the item is gone takes a collection or two
  await sleep(SETTLE_MS * 2);
  return {
    next: seenNext === null ? null : seenNext - t1,
    large: seenLarge === null ? null : seenLarge - t0,
    start,
    peak,
    after: memOf(s.root, s.name),
  };
}

// ---- the program

async function watchRows(app: App): Promise<void> {
  await app.execute(() => {
    const w = window as unknown as { __rowSeen: Record<string, number> };
    w.__rowSeen = {};
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-testid="item-text"]')) {
        const t = (el.textContent ?? "").slice(0, 80);
        if (!(t in w.__rowSeen)) w.__rowSeen[t] = performance.timeOrigin + performance.now();
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

const programRowSeen = (app: App) => (head: string, limitMs: number) =>
  waitFor(
    () =>
      app.execute((h: string) => {
        const seen = (window as unknown as { __rowSeen: Record<string, number> }).__rowSeen;
        const key = Object.keys(seen).find((k) => k.startsWith(h));
        return key === undefined ? null : seen[key];
      }, head),
    { timeoutMs: limitMs, intervalMs: 20, message: "history row" },
  ).catch(() => null) as Promise<number | null>;

async function clearProgram(app: App): Promise<void> {
  const clicked = await app.execute(() => {
    const b = document.querySelector<HTMLButtonElement>('button[title="Clear all"]');
    b?.click();
    return Boolean(b);
  });
  if (!clicked) return;
  await waitFor(() => app.clickButton("Clear Everything"), { timeoutMs: 10000, message: "clear confirmation" }).catch(() => false);
  await waitFor(() => app.execute(() => document.querySelectorAll('[data-testid="history-item"]').length === 0), {
    timeoutMs: 20000,
    message: "history cleared",
  }).catch(() => false);
}

/** wl-copy's first process ends once its background copy owns the text. */
function wlCopier(vars: Record<string, string>): Copier {
  return (text) => {
    const p = spawn("wl-copy", [], { env: vars, stdio: ["pipe", "ignore", "ignore"] });
    const done = new Promise<void>((r) => p.once("exit", () => r()));
    p.stdin!.on("error", () => undefined);
    p.stdin!.end(text);
    return done;
  };
}

/** xclip owners: a new one takes over from the last; settles once the selection offers its text. */
function xclipCopier(env: Env, owner: ReturnType<typeof clipboardOwner>): Copier {
  return async (text) => {
    await owner.release();
    owner.take(text);
    await waitFor(() => spawnSync("xclip", ["-selection", "clipboard", "-o", "-t", "TARGETS"], { env: env.vars, stdio: "ignore", timeout: 5000 }).status === 0, {
      timeoutMs: 60000,
      intervalMs: 50,
      message: "clipboard owned",
    });
  };
}

async function programRounds(road: string): Promise<Round[]> {
  let compositor: { stop(): Promise<void>; socket: string } | null = null;
  let extra: Record<string, string> = {};
  if (road === "wayland") {
    compositor = await startCompositor();
    extra = { XDG_SESSION_TYPE: "wayland", WAYLAND_DISPLAY: compositor.socket, GDK_BACKEND: "x11" };
  }
  const rig = await startSignedIn(undefined, { env: extra });
  const owner = clipboardOwner(rig.env);
  try {
    await showScreen(rig.app, "clipboard");
    await waitFor(() => rig.app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 30000, message: "monitor" });
    await sleep(2500);
    await watchRows(rig.app);
    const copy: Copier = compositor ? wlCopier({ ...rig.env.vars, ...extra }) : xclipCopier(rig.env, owner);
    const subject: Subject = {
      name: "nembrook-deskto",
      root: (rig.app.driver as unknown as { proc: ChildProcess }).proc.pid!,
      copy,
      rowSeen: programRowSeen(rig.app),
      clear: () => clearProgram(rig.app),
    };
    // a first copy primes the capture's baseline
    await copy(`primer ${Date.now()}`);
    await sleep(1500);
    const out = await rounds(subject, road);
    return out;
  } finally {
    await owner.release();
    await rig.stop();
    await compositor?.stop();
  }
}

// ---- CopyQ

async function copyqRounds(): Promise<Round[]> {
  const env: Env = await startEnvironment();
  let child: ChildProcess | null = null;
  const owner = clipboardOwner(env);
  try {
    child = spawnUnderReaper(env, "/usr/bin/copyq", []);
    await waitFor(() => copyqRun(env, ["eval", "1"], 5000), { timeoutMs: 30000, intervalMs: 300, message: "copyq server" });
    copyqRun(env, ["show"]);
    await sleep(SETTLE_MS);
    const subject: Subject = {
      name: "copyq",
      root: child.pid!,
      copy: xclipCopier(env, owner),
      rowSeen: (head, limitMs) => copyqSeen(env, head, limitMs),
      clear: async () => void copyqRun(env, ["eval", "remove(...Array.from({length: size()}, (_, i) => i))"]),
    };
    return await rounds(subject, "copyq");
  } finally {
    await owner.release();
    if (child) await stopChild(child);
    await env.stop();
  }
}

/** When CopyQ first holds an item beginning `head` at the top of its list (epoch ms). */
async function copyqSeen(env: Env, head: string, limitMs: number): Promise<number | null> {
  const waiter = spawn(
    "copyq",
    [
      "eval",
      "--",
      // abort() ends this script; exit() would end CopyQ itself
      "var h = str(arguments[1]); for (;;) { for (var i = 0; i < Math.min(size(), 3); i++) if (str(read(i)).indexOf(h) === 0) { print(String(Date.now())); abort(); } sleep(5); }",
      head,
    ],
    { env: env.vars, stdio: ["ignore", "pipe", "ignore"] },
  );
  let stdout = "";
  waiter.stdout!.on("data", (d) => (stdout += d));
  const done = new Promise((r) => waiter.once("exit", r));
  const timer = setTimeout(() => waiter.kill("SIGKILL"), limitMs);
  await done;
  clearTimeout(timer);
  const seen = Number(stdout.trim());
  return Number.isFinite(seen) && seen > 0 ? seen : null;
}

// ---- the run

async function rounds(s: Subject, label: string): Promise<Round[]> {
  const out: Round[] = [];
  for (let r = 0; r < ROUNDS; r++)
    for (const size of SIZES) {
      const got = await round(s, size, `${label} ${size}MB r${r} ${Date.now()}`).catch((e: Error): Round => {
        console.log(`  (${label} ${size} MB: ${e.message})`);
        const none = { own: 0, tree: 0 };
        return { next: null, large: null, start: none, peak: none, after: none };
      });
      (got as Round & { size: number }).size = size;
      out.push(got);
    }
  return out;
}

const fmtMs = (v: (number | null)[]) => {
  const seen = v.filter((x): x is number => x !== null);
  const lost = v.length - seen.length;
  return `${seen.length ? `${median(seen).toFixed(0)} ms` : "none"}${lost ? ` (${lost} not seen)` : ""} [${v.map((x) => (x === null ? "-" : x.toFixed(0))).join("/")}]`;
};
const mib = (x: number) => `${x.toFixed(0)} MiB`;

function report(label: string, list: Round[]): void {
  for (const size of SIZES) {
    const rs = list.filter((r) => (r as Round & { size: number }).size === size);
    if (!rs.length) continue;
    const worst = (f: (r: Round) => number) => Math.max(...rs.map(f));
    console.log(`  ${label.padEnd(16)} ${String(size).padStart(3)} MB  next copy to row ${fmtMs(rs.map((r) => r.next))}`);
    console.log(`  ${"".padEnd(16)}         large text to row ${fmtMs(rs.map((r) => r.large))}`);
    console.log(
      `  ${"".padEnd(16)}         own PSS start ${mib(rs[0].start.own)}, peak ${mib(worst((r) => r.peak.own))}, after clearing ${mib(rs[rs.length - 1].after.own)}` +
        `; with its helpers start ${mib(rs[0].start.tree)}, peak ${mib(worst((r) => r.peak.tree))}, after ${mib(rs[rs.length - 1].after.tree)}`,
    );
  }
}

for (const tool of ["xclip", "wl-copy"])
  if (spawnSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" }).status !== 0) throw new Error(`${tool} is needed`);
const results: [string, Round[]][] = [];
for (const road of ROADS) results.push([`program ${road}`, await programRounds(road)]);
if (ensureCopyq()) results.push(["CopyQ x11", await copyqRounds()]);

console.log(`\nAfter a large copy (next copy ${GAP_MS} ms after it; medians of ${ROUNDS} rounds, each round in brackets)`);
for (const [label, list] of results) report(label, list);
console.log(`\nLoad average at the end: ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} CPUs`);
