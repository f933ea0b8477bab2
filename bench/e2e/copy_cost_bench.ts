// What one copy costs the machine: CPU of all the program's processes (UI, web, network and the
// clipboard tools it ran) per copy, with the window shown and hidden, with 30 and 200 items in
// the history, for 60- and 6 000-character texts; 30 copies 600 ms apart under the policy "off".
// CopyQ (Debian's `copyq`, a benchmark-only reference, installed here when missing) makes the
// same copies in the same run. Copy to history row is timed beside CopyQ's as well.
//
// Run (after the native build):
//   bash scripts/with-display.sh web/node_modules/.bin/jiti bench/e2e/copy_cost_bench.ts
// BENCH_PROGRAMS="before=/path/a:after=/path/b" compares builds side by side in one run
// (default: this worktree's build); BENCH_REPEAT (default 2) repeats each case, interleaving the
// builds and CopyQ; BENCH_COPIES (default 30), BENCH_ITEMS (default "30,200"), BENCH_LENGTHS
// (default "60,6000"), BENCH_MODES (default "shown,hidden") and BENCH_ROW_COPIES (default 12)
// narrow a run; BENCH_NO_COPYQ=1 leaves CopyQ out.
import { type ChildProcess } from "node:child_process";
import { cpSync, existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { historyControls } from "../../tests/fake-service/history-routes.mjs";
import { startEnvironment } from "../../tests/e2e/lib/harness.mjs";
import {
  clipboardOwner,
  copyqRowTimes,
  copyqRun,
  ensureCopyq,
  descendants,
  parentOf,
  programRowTimes,
  historyClips,
  mainWindowId,
  median,
  ms,
  percentile,
  ratio,
  repoRoot,
  roleOf,
  showScreen,
  sleep,
  spawnUnderReaper,
  startSignedIn,
  stopChild,
  waitFor,
  x11,
  type Env,
  type Rig,
} from "./support";

const COPIES = Number(process.env.BENCH_COPIES ?? 30);
const GAP_MS = 600;
const REPEAT = Number(process.env.BENCH_REPEAT ?? 2);
const ROW_COPIES = Number(process.env.BENCH_ROW_COPIES ?? 12);
const ITEMS = (process.env.BENCH_ITEMS ?? "30,200").split(",").map(Number);
const LENGTHS = (process.env.BENCH_LENGTHS ?? "60,6000").split(",").map(Number);
const MODES = (process.env.BENCH_MODES ?? "shown,hidden").split(",") as Mode[];
const SETTLE_MS = 5000;
// what happens after the last copy (coalesced writes, late redraws) is counted too
const TAIL_MS = 3000;
const PROGRAMS = (process.env.BENCH_PROGRAMS ?? `program=${path.join(repoRoot, "build/src/main/nembrook-desktop-linux")}`)
  .split(":")
  .map((s) => {
    const at = s.indexOf("=");
    return { label: s.slice(0, at), binary: s.slice(at + 1) };
  });

// e.g. BENCH_PROGRAM_ENV="NEMBROOK_NO_GPU_OVERRIDE=1" for the web engine's composited drawing
const EXTRA_ENV: Record<string, string> = Object.fromEntries(
  (process.env.BENCH_PROGRAM_ENV ?? "").split(",").filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf("=")), kv.slice(kv.indexOf("=") + 1)]),
);

type Mode = "shown" | "hidden";
type Part = "ui" | "web" | "network" | "tools";
type Cost = Record<Part, number>; // CPU ms per copy
const PARTS: Part[] = ["ui", "web", "network", "tools"];

// ---- CPU from /proc

function statFields(pid: number): string[] | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null;
  }
}

/** Ticks of every live process under `root`, by role; `root`'s own waited-for children (the clipboard tools) apart. */
function snapshot(root: number, top: number): Map<string, number> {
  const out = new Map<string, number>();
  for (const pid of descendants(root)) {
    const f = statFields(pid);
    if (!f) continue;
    out.set(`${roleOf(pid)}:${pid}`, Number(f[11]) + Number(f[12]));
    if (pid === top) out.set("tools", Number(f[13]) + Number(f[14]));
  }
  return out;
}

function costBetween(a: Map<string, number>, b: Map<string, number>, copies: number): Cost {
  const out: Cost = { ui: 0, web: 0, network: 0, tools: 0 };
  for (const [key, ticks] of b) {
    const part = (key === "tools" ? "tools" : key.slice(0, key.indexOf(":"))) as Part;
    out[part] += ((ticks - (a.get(key) ?? 0)) * 10) / copies;
  }
  return out;
}

/** The program itself under the harness's reaper. */
function directChild(reaper: number): number {
  const pid = descendants(reaper).find((p) => parentOf(p) === reaper);
  if (pid === undefined) throw new Error("the program is not running");
  return pid;
}

const total = (c: Cost) => PARTS.reduce((s, p) => s + c[p], 0);
const meanCost = (list: Cost[]): Cost => {
  const out: Cost = { ui: 0, web: 0, network: 0, tools: 0 };
  for (const c of list) for (const p of PARTS) out[p] += c[p] / list.length;
  return out;
};

// ---- texts and copies

function textOf(i: number, length: number, tag: string): string {
  const head = `copy ${i} ${tag} ${Date.now()} `;
  return (head + "the quick brown fox jumps over the lazy dog ".repeat(Math.ceil(length / 44))).slice(0, length);
}

/** The primer, then the copies of a case. */
const textsOf = (length: number, tag: string) => Array.from({ length: COPIES + 1 }, (_, i) => textOf(i - 1, length, tag));

/** `COPIES` copies `GAP_MS` apart, then the tail; CPU of the tree under `root` meanwhile. */
async function copies(env: Env, root: number, top: number, length: number, tag: string, texts = textsOf(length, tag)): Promise<Cost> {
  const owner = clipboardOwner(env);
  // the first copy after start only primes the monitor's baseline
  owner.take(texts[0]);
  await sleep(GAP_MS * 2);
  const before = snapshot(root, top);
  const t0 = performance.now();
  for (let i = 0; i < COPIES; i++) {
    owner.handOver(texts[i + 1]);
    const next = t0 + (i + 1) * GAP_MS;
    await sleep(Math.max(0, next - performance.now()));
  }
  await sleep(TAIL_MS);
  const after = snapshot(root, top);
  await owner.release();
  return costBetween(before, after, COPIES);
}

// ---- the program


interface Prepared {
  rig: Rig;
  dataDir: string;
  snapshotDir: string;
  /** Texts the service keeps for the items it was sent, in order (as a service with a history does). */
  pending: string[];
}

/** The bench's service history: `n` items of about `length` characters, as a user copying such texts has. */
function clipsOf(n: number, length: number) {
  return historyClips(n).map((c) => ({ ...c, content: (c.content + " ").repeat(Math.ceil(length / (c.content.length + 1))).slice(0, length) }));
}

/** A signed-in account with `n` items, the program's data folder kept so each case starts from it. */
async function prepare(n: number, length: number): Promise<Prepared> {
  const pending: string[] = [];
  const rig = await startSignedIn((service, user) => {
    historyControls(service).addClips(user, clipsOf(n, length));
    service.onWsMessage("clipboard_sync", (msg: { message_id: string; content_type?: string }) => {
      const content = pending.shift();
      if (content === undefined) return;
      (service as unknown as { history: { clips: unknown[] } }).history.clips.unshift({
        id: msg.message_id,
        content,
        content_type: msg.content_type ?? "text",
        created_at: new Date(service.now()).toISOString(),
        user_id: user.id,
      });
    });
  });
  await showScreen(rig.app, "clipboard");
  await waitFor(() => rig.app.execute(() => document.querySelectorAll('[data-testid="history-item"]').length > 0), {
    timeoutMs: 20000,
    message: "history loaded",
  });
  await sleep(2000);
  await rig.app.stop();
  const share = path.join(rig.env.home, ".local/share");
  const name = readdirSync(share).find((d) => d !== "keyrings");
  if (!name) throw new Error("no data folder of the program");
  const dataDir = path.join(share, name);
  const snapshotDir = path.join(rig.env.root, "data-snapshot");
  cpSync(dataDir, snapshotDir, { recursive: true });
  return { rig, dataDir, snapshotDir, pending };
}

async function programCase(p: Prepared, binary: string, mode: Mode, length: number): Promise<{ cost: Cost; synced: number }> {
  const { rig, dataDir, snapshotDir } = p;
  const { env, service } = rig;
  rmSync(dataDir, { recursive: true, force: true });
  cpSync(snapshotDir, dataDir, { recursive: true });
  p.pending.length = 0;
  const gets = () => service.requestsTo("/api/v1/sync/clips", "GET").length;
  const fetched = gets();
  const syncs = () => service.wsReceived.filter((r: { message: { type: string } }) => r.message.type === "clipboard_sync").length;
  const child = spawnUnderReaper(env, binary, [], { ...EXTRA_ENV, NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl });
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += d));
  try {
    await waitFor(() => stderr.includes("Starting clipboard monitor") && gets() > fetched && service.wsClients.length > 0, {
      timeoutMs: 30000,
      message: "program started, fetched and connected",
    });
    if (mode === "hidden") {
      const id = await waitFor(() => mainWindowId(env), { message: "main window" });
      await x11(env).closeWindow(id);
      await waitFor(async () => (await mainWindowId(env)) === null, { message: "window hidden" });
    }
    await sleep(SETTLE_MS);
    const top = directChild(child.pid!);
    const before = syncs();
    const tag = `${mode}-${length}-${Date.now()}`;
    const texts = textsOf(length, tag);
    p.pending.push(...texts);
    const cost = await copies(env, child.pid!, top, length, tag, texts);
    return { cost, synced: syncs() - before };
  } finally {
    await stopChild(child);
  }
}

// ---- CopyQ

async function startCopyq(env: Env, n: number, length: number): Promise<ChildProcess> {
  const child = spawnUnderReaper(env, "/usr/bin/copyq", []);
  await waitFor(() => copyqRun(env, ["eval", "1"], 5000), { timeoutMs: 30000, intervalMs: 300, message: "copyq server" });
  const texts = clipsOf(n, length).map((c) => c.content);
  if (!copyqRun(env, ["eval", "--", "for (var i = arguments.length - 1; i >= 1; i--) add(arguments[i])", ...texts]))
    console.log("  (copyq: adding the items failed)");
  return child;
}

async function copyqCase(n: number, mode: Mode, length: number): Promise<Cost> {
  const env = await startEnvironment();
  let child: ChildProcess | null = null;
  try {
    child = await startCopyq(env, n, length);
    copyqRun(env, [mode === "shown" ? "show" : "hide"]);
    await sleep(SETTLE_MS);
    return await copies(env, child.pid!, directChild(child.pid!), length, `copyq-${mode}-${length}`);
  } finally {
    if (child) await stopChild(child);
    await env.stop();
  }
}

// ---- copy to history row

async function copyqRows(n: number): Promise<number[]> {
  const env = await startEnvironment();
  let child: ChildProcess | null = null;
  try {
    child = await startCopyq(env, n, 60);
    copyqRun(env, ["show"]);
    await sleep(SETTLE_MS);
    const owner = clipboardOwner(env);
    const times = await copyqRowTimes(env, copyWith(owner), ROW_COPIES, GAP_MS);
    await owner.release();
    return times;
  } finally {
    if (child) await stopChild(child);
    await env.stop();
  }
}

/** A copy the way a user's program makes it: a new owner takes the selection from the last one. */
const copyWith = (owner: ReturnType<typeof clipboardOwner>) => async (text: string) => owner.handOver(text);

// ---- the run

const fmt = (c: Cost) =>
  `${total(c).toFixed(1).padStart(6)} ms/copy (UI ${c.ui.toFixed(1)}, web ${c.web.toFixed(1)}, network ${c.network.toFixed(1)}, tools ${c.tools.toFixed(1)})`;

for (const p of PROGRAMS) if (!existsSync(p.binary)) throw new Error(`no program at ${p.binary}`);
const hasCopyq = ensureCopyq();
const loadStart = loadavg();
console.log(`Load average at the start: ${loadStart.map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} CPUs`);
console.log(`${COPIES} copies ${GAP_MS} ms apart per case, CPU from /proc over the copies and ${TAIL_MS / 1000} s after; ${REPEAT} rounds`);
console.log(`programs: ${PROGRAMS.map((p) => `${p.label} = ${p.binary}`).join(", ")}; CopyQ: ${hasCopyq ? "yes" : "no"}\n`);

type Key = string;
const results = new Map<Key, Cost[]>();
const put = (k: Key, c: Cost) => results.set(k, [...(results.get(k) ?? []), c]);
const key = (who: string, n: number, mode: Mode, length: number) => `${who}|${n}|${mode}|${length}`;

// Copy to history row: the first build against CopyQ, window shown, 200 items.
let rowLines: string[] = [];
for (const n of ITEMS) {
  for (const length of LENGTHS) {
    const prepared: { label: string; binary: string; p: Prepared }[] = [];
    try {
      // one signed-in account per build, each with its own history of this size
      for (const prog of PROGRAMS) prepared.push({ ...prog, p: await prepare(n, length) });
      for (let round = 0; round < REPEAT; round++) {
        for (const mode of MODES) {
          for (const { label, binary, p } of prepared) {
            const { cost, synced } = await programCase(p, binary, mode, length);
            put(key(label, n, mode, length), cost);
            console.log(`  ${label.padEnd(8)} ${String(n).padStart(3)} items ${mode.padEnd(6)} ${String(length).padStart(4)} chars: ${fmt(cost)} [${synced} sent]`);
          }
          if (hasCopyq) {
            const cost = await copyqCase(n, mode, length);
            put(key("CopyQ", n, mode, length), cost);
            console.log(`  ${"CopyQ".padEnd(8)} ${String(n).padStart(3)} items ${mode.padEnd(6)} ${String(length).padStart(4)} chars: ${fmt(cost)}`);
          }
        }
      }
    } finally {
      for (const { p } of prepared) await p.rig.stop();
    }
  }
}

if (ROW_COPIES > 0) {
  const n = ITEMS[ITEMS.length - 1];
  const rows: Record<string, number[]> = {};
  for (const prog of PROGRAMS) {
    const rig = await startSignedIn((service, user) => historyControls(service).addClips(user, historyClips(n)), {
      binary: prog.binary,
    });
    try {
      await showScreen(rig.app, "clipboard");
      await waitFor(() => rig.app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 20000, message: "monitor" });
      await sleep(2500);
      const owner = clipboardOwner(rig.env);
      rows[prog.label] = await programRowTimes(rig.app, copyWith(owner), ROW_COPIES, GAP_MS);
      await owner.release();
    } finally {
      await rig.stop();
    }
  }
  if (hasCopyq) rows.CopyQ = await copyqRows(n);
  rowLines = Object.entries(rows).map(
    ([who, v]) => `  ${who.padEnd(8)} median ${ms(median(v))}, p95 ${ms(percentile(v, 0.95))} (${v.length} seen)` +
      (rows.CopyQ && who !== "CopyQ" ? `; ratio to CopyQ median ${ratio(median(v), median(rows.CopyQ))}` : ""),
  );
}

console.log(`\nCPU per copy (mean of ${REPEAT} rounds; each figure beside CopyQ's from the same run; target <= 1.50x)`);
console.log("  (tools: the processes each program ran and reaped: the clipboard tools here, CopyQ's own helper processes)");
for (const n of ITEMS)
  for (const mode of MODES)
    for (const length of LENGTHS) {
      const cq = results.get(key("CopyQ", n, mode, length));
      const cqMean = cq ? meanCost(cq) : null;
      console.log(`  ${n} items, window ${mode}, ${length} chars`);
      for (const { label } of PROGRAMS) {
        const list = results.get(key(label, n, mode, length)) ?? [];
        const m = meanCost(list);
        const spread = list.map((c) => total(c).toFixed(0)).join("/");
        const vs = cqMean
          ? `  ${ratio(total(m), total(cqMean))} CopyQ, ${ratio(total(m), total(cqMean) - cqMean.tools)} CopyQ without its children`
          : "";
        console.log(`    ${label.padEnd(8)} ${fmt(m)} [rounds ${spread}]${vs}`);
      }
      if (cqMean) console.log(`    ${"CopyQ".padEnd(8)} ${fmt(cqMean)} [rounds ${cq!.map((c) => total(c).toFixed(0)).join("/")}]`);
    }
if (rowLines.length) {
  console.log(`\nCopy to history row, from starting xclip -i, window shown, ${ITEMS[ITEMS.length - 1]} items (${ROW_COPIES} copies)`);
  for (const l of rowLines) console.log(l);
}
const loadEnd = loadavg();
console.log(`\nLoad average at the end: ${loadEnd.map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} CPUs`);
