// What the program costs at rest, beside its references from the same run:
//   - copy to history row: from starting `xclip -i` to the row in the history screen;
//   - idle PSS with a 200-item history, against a bare GTK window with a web view (bench/webview);
//   - idle CPU over 60 s with the window hidden, signed in and nothing happening;
//   - PSS after 1 000 copies, against the same program idle at start.
// Where `copyq` is installed (a benchmark-only reference) its figures for the same roads follow.
// Run (after the native build): bash scripts/with-display.sh web/node_modules/.bin/jiti bench/e2e/idle_bench.ts
// BENCH_COPIES (default 1000), BENCH_IDLE_S (default 60) and BENCH_ROW_COPIES (default 20) shorten a run.
import { spawnSync, type ChildProcess } from "node:child_process";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { historyControls } from "../../tests/fake-service/history-routes.mjs";
import {
  clipboardOwner,
  copyqRowTimes,
  mainWindowId,
  cpuByRole,
  historyClips,
  median,
  ms,
  percentile,
  programRowTimes,
  pssByRole,
  ratio,
  repoRoot,
  showScreen,
  sleep,
  spawnUnderReaper,
  startSignedIn,
  stopChild,
  waitFor,
  x11,
  type Env,
  type Pss,
  type Role,
} from "./support";

const N = 200;
const COPIES = Number(process.env.BENCH_COPIES ?? 1000);
const IDLE_S = Number(process.env.BENCH_IDLE_S ?? 60);
const ROW_COPIES = Number(process.env.BENCH_ROW_COPIES ?? 20);
const SETTLE_MS = 10_000;
const PROGRAM = path.join(repoRoot, "build/src/main/nembrook-desktop-linux");
const BARE = path.join(repoRoot, "build/bench/webview/minimal_webview");
// what the program sets for itself at start
const RENDER_VARS = { WEBKIT_DISABLE_COMPOSITING_MODE: "1", WEBKIT_DISABLE_DMABUF_RENDERER: "1" };

const clips = historyClips(N);

const mb = (kb: number) => `${(kb / 1024).toFixed(1)} MB`;
const sum = (p: Record<Role, Pss>) => ({
  total: p.ui.total + p.web.total + p.network.total,
  anon: p.ui.anon + p.web.anon + p.network.anon,
});
function memoryLine(label: string, p: Record<Role, Pss>) {
  const all = sum(p);
  console.log(
    `  ${label}: total ${mb(all.total)} (anon ${mb(all.anon)}); UI ${mb(p.ui.total)} (anon ${mb(p.ui.anon)}), ` +
      `web ${mb(p.web.total)} (anon ${mb(p.web.anon)}), network ${mb(p.network.total)} (anon ${mb(p.network.anon)})`,
  );
  return all;
}
const cpuTotal = (c: Record<Role, number>) => c.ui + c.web + c.network;
const cpuLine = (label: string, c: Record<Role, number>) =>
  console.log(`  ${label}: ${cpuTotal(c).toFixed(2)} CPU s (UI ${c.ui.toFixed(2)}, web ${c.web.toFixed(2)}, network ${c.network.toFixed(2)})`);

// ---- the clipboard, as a user's copies reach it

let owner: ReturnType<typeof clipboardOwner> | null = null;
const release = async () => owner?.release();
async function copy(env: Env, text: string) {
  owner ??= clipboardOwner(env);
  await owner.release();
  owner.take(text);
}

// ---- rest

async function idleCpu(pid: number): Promise<Record<Role, number>> {
  return cpuByRole(pid, () => sleep(IDLE_S * 1000));
}


const rig = await startSignedIn((service, user) => historyControls(service).addClips(user, clips));
const results: string[] = [];
const note = (s: string) => (console.log(s), results.push(s));
let copyq: ChildProcess | null = null;
try {
  const { app, env, service } = rig;
  const hasCopyq = spawnSync("copyq", ["--version"], { stdio: "ignore" }).status === 0;
  console.log(`Load average at the start: ${loadavg()[0].toFixed(1)} on ${cpus().length} CPUs`);

  // Copy to history row, the program first (CopyQ is not running yet).
  await showScreen(app, "clipboard");
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 20000, message: "clipboard monitor" });
  await sleep(2500);
  const rows = await programRowTimes(app, (text) => copy(env, text), ROW_COPIES, 300);
  await release();
  await app.stop();

  // The program started plainly restores the session and shows the 200-item history.
  const clipFetches = () => service.requestsTo("/api/v1/sync/clips", "GET").length;
  const fetched = clipFetches();
  const program = spawnUnderReaper(env, PROGRAM, [], { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl });
  let memStart: Record<Role, Pss>;
  let memHiddenStart: Record<Role, Pss>;
  let cpuProgram: Record<Role, number>;
  let memAfter: Record<Role, Pss> | null = null;
  let copied = 0;
  let wakes = "";
  try {
    await waitFor(() => clipFetches() > fetched, { timeoutMs: 30000, message: "program restored and fetched" });
    await sleep(SETTLE_MS);
    memStart = pssByRole(program.pid!);

    const id = await waitFor(() => mainWindowId(env), { message: "main window" });
    await x11(env).closeWindow(id);
    await waitFor(async () => (await mainWindowId(env)) === null, { message: "window hidden" });
    await sleep(SETTLE_MS);
    memHiddenStart = pssByRole(program.pid!);
    const reqs = service.requests.length;
    const frames = service.wsReceived.length;
    cpuProgram = await idleCpu(program.pid!);
    const during = service.requests.slice(reqs).map((r: { method: string; path?: string; url?: string }) => `${r.method} ${(r.path ?? r.url ?? "").split("?")[0]}`);
    const kinds = new Map<string, number>();
    for (const k of [...during, ...service.wsReceived.slice(frames).map((r: { message: { type: string } }) => `ws ${r.message.type}`)])
      kinds.set(k, (kinds.get(k) ?? 0) + 1);
    wakes = [...kinds].map(([k, n]) => `${k} ×${n}`).join(", ") || "none";

    // A day's copies, with the window hidden, each seen through to the service.
    if (COPIES > 0) {
      const syncs = () => service.wsReceived.filter((r: { message: { type: string } }) => r.message.type === "clipboard_sync").length;
      for (let i = 0; i < COPIES; i++) {
        const before = syncs();
        const text = `copy ${i} of the day ${Date.now()} ` + "the quick brown fox ".repeat(1 + (i % 40));
        await copy(env, text);
        if (await waitFor(() => syncs() > before, { timeoutMs: 5000, intervalMs: 5, message: "sync" }).catch(() => false)) copied++;
      }
      await release();
      await sleep(SETTLE_MS * 2);
      memAfter = pssByRole(program.pid!);
    }
  } finally {
    await release();
    await stopChild(program);
  }

  // The bare window: the floor of GTK plus a web view, in the same run.
  const bare = spawnUnderReaper(env, BARE, [], RENDER_VARS);
  let memBare: Record<Role, Pss>;
  let cpuBare: Record<Role, number>;
  try {
    await sleep(SETTLE_MS);
    memBare = pssByRole(bare.pid!);
    cpuBare = await idleCpu(bare.pid!);
  } finally {
    await stopChild(bare);
  }

  // CopyQ, with a history of the same 200 texts.
  let cq: { mem: Record<Role, Pss>; cpu: Record<Role, number>; rows: number[] } | null = null;
  if (hasCopyq) {
    copyq = spawnUnderReaper(env, "/usr/bin/copyq", []);
    await waitFor(() => spawnSync("copyq", ["eval", "1"], { env: env.vars, stdio: "ignore", timeout: 5000 }).status === 0, {
      timeoutMs: 30000,
      intervalMs: 300,
      message: "copyq server",
    });
    const add = spawnSync("copyq", ["eval", "--", "for (var i = arguments.length - 1; i >= 1; i--) add(arguments[i])", ...clips.map((c) => c.content)], {
      env: env.vars,
      stdio: "ignore",
      timeout: 30000,
    });
    if (add.status !== 0) console.log("  (copyq: adding the 200 items failed)");
    await sleep(SETTLE_MS);
    const mem = pssByRole(copyq.pid!);
    const cpu = await idleCpu(copyq.pid!);
    const cqRows = await copyqRowTimes(env, (text) => copy(env, text), ROW_COPIES, 300);
    await release();
    cq = { mem, cpu, rows: cqRows };
  }

  console.log(`\nCopy to history row, from starting xclip -i (${ROW_COPIES} copies)`);
  console.log(`  program: median ${ms(median(rows))}, p95 ${ms(percentile(rows, 0.95))} (${rows.length} seen)`);
  if (cq) {
    console.log(`  reference, CopyQ: median ${ms(median(cq.rows))}, p95 ${ms(percentile(cq.rows, 0.95))} (${cq.rows.length} seen)`);
    console.log(`  ratio median ${ratio(median(rows), median(cq.rows))}, p95 ${ratio(percentile(rows, 0.95), percentile(cq.rows, 0.95))}`);
  }

  console.log(`\nIdle memory with ${N} items (PSS, window shown, ${SETTLE_MS / 1000} s after start)`);
  const a = memoryLine("program", memStart);
  const b = memoryLine("reference, bare GTK window with a web view", memBare);
  console.log(`  ratio total ${ratio(a.total, b.total)}, anonymous ${ratio(a.anon, b.anon)} (target anonymous <= 1.35x)`);
  console.log(`  by process, anonymous: UI ${ratio(memStart.ui.anon, memBare.ui.anon)}, web ${ratio(memStart.web.anon, memBare.web.anon)}, network ${ratio(memStart.network.anon, memBare.network.anon)}`);
  if (cq) {
    const c = memoryLine("reference, CopyQ", cq.mem);
    console.log(`  ratio to CopyQ: total ${ratio(a.total, c.total)}, anonymous ${ratio(a.anon, c.anon)}`);
  }

  console.log(`\nIdle CPU over ${IDLE_S} s, window hidden, signed in, nothing happening`);
  cpuLine("program", cpuProgram);
  console.log(`  what the program did meanwhile: ${wakes}`);
  cpuLine("reference, bare GTK window with a web view (shown)", cpuBare);
  const per60 = (c: Record<Role, number>) => (cpuTotal(c) * 60) / IDLE_S;
  console.log(`  program per 60 s: ${per60(cpuProgram).toFixed(2)} CPU s (target <= 0.10); ratio to the bare window ${ratio(cpuTotal(cpuProgram), Math.max(cpuTotal(cpuBare), 0.01))}`);
  if (cq) {
    cpuLine("reference, CopyQ (hidden)", cq.cpu);
    console.log(`  ratio to CopyQ ${ratio(cpuTotal(cpuProgram), Math.max(cpuTotal(cq.cpu), 0.01))}`);
  }

  console.log(`\nMemory after ${COPIES} copies (PSS, window hidden, ${(SETTLE_MS * 2) / 1000} s after the last; ${copied} reached the service)`);
  const s = memoryLine("program idle at start (hidden)", memHiddenStart);
  if (memAfter) {
    const e = memoryLine(`program after ${COPIES} copies`, memAfter);
    console.log(`  ratio total ${ratio(e.total, s.total)} (target <= 1.20x), anonymous ${ratio(e.anon, s.anon)}`);
  }
  console.log(`\nLoad average at the end: ${loadavg()[0].toFixed(1)} on ${cpus().length} CPUs`);
} finally {
  await release();
  if (copyq) await stopChild(copyq);
  await rig.stop();
}
