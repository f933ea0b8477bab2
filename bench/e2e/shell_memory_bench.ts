// What a large copy costs the shell itself: a 20 MB text copied on X11 (an xclip owner on Xvfb)
// with the program signed in to the fake service, and the shell's own PSS and RSS (the program's
// process, not the web engine's) at start, at its peak while the text goes to the page, and
// after the row is shown and the item cleared; the whole tree beside it. The shell only passes
// the text on: its peak over start should be about one text and a bounded overhead.
//
// Run (after the native build):
//   bash scripts/with-display.sh web/node_modules/.bin/jiti bench/e2e/shell_memory_bench.ts
// BENCH_MB (default 20) and BENCH_ROUNDS (default 3) narrow or widen a run; BENCH_BINARY measures
// another build of the program.
import { readFileSync } from "node:fs";
import type { ChildProcess } from "node:child_process";
import { clipboardOwner, commOf, descendants, median, pssOf, showScreen, sleep, startSignedIn, waitFor, type App } from "./support";

const MB = Number(process.env.BENCH_MB ?? 20);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const SAMPLE_MS = 50;
const ROW_LIMIT_MS = 180_000;
const SETTLE_MS = 4000;

interface Mem {
  pss: number; // MiB, the shell alone
  rss: number;
  tree: number; // MiB, PSS of the shell and every process below it
}

function rssOf(pid: number): number {
  try {
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) / 1024;
  } catch {
    return 0;
  }
}

function memOf(shell: number): Mem {
  const kb = (p: number) => pssOf(p)?.total ?? 0;
  return {
    pss: kb(shell) / 1024,
    rss: rssOf(shell),
    tree: [shell, ...descendants(shell)].reduce((s, p) => s + kb(p), 0) / 1024,
  };
}

function peakSampler(shell: number) {
  const peak: Mem = { pss: 0, rss: 0, tree: 0 };
  const take = () => {
    const m = memOf(shell);
    peak.pss = Math.max(peak.pss, m.pss);
    peak.rss = Math.max(peak.rss, m.rss);
    peak.tree = Math.max(peak.tree, m.tree);
  };
  take();
  const timer = setInterval(take, SAMPLE_MS);
  return () => (clearInterval(timer), take(), peak);
}

function text(bytes: number, tag: string): string {
  const head = `large ${tag}\n`;
  const line = "2026-12-16 13:00:00 INFO worker[12] handled request id=42 path=/api/v1/items in 12 ms\n";
  return (head + line.repeat(Math.ceil(bytes / line.length))).slice(0, bytes);
}

const rowShown = (app: App, head: string) =>
  waitFor(
    () =>
      app.execute(
        (h: string) => [...document.querySelectorAll('[data-testid="item-text"]')].some((el) => (el.textContent ?? "").startsWith(h)),
        head,
      ),
    { timeoutMs: ROW_LIMIT_MS, intervalMs: 50, message: "the large row" },
  );

async function clear(app: App): Promise<void> {
  const clicked = await app.execute(() => {
    const b = document.querySelector<HTMLButtonElement>('button[title="Clear all"]');
    b?.click();
    return Boolean(b);
  });
  if (!clicked) return;
  await waitFor(() => app.execute(() => [...document.querySelectorAll("button")].some((b) => b.textContent?.trim() === "Clear Everything" && (b.click(), true))), {
    timeoutMs: 10000,
    message: "clear confirmation",
  });
  await waitFor(() => app.execute(() => document.querySelectorAll('[data-testid="history-item"]').length === 0), {
    timeoutMs: 20000,
    message: "history cleared",
  });
}

const rig = await startSignedIn(undefined, { binary: process.env.BENCH_BINARY || undefined });
const owner = clipboardOwner(rig.env);
const rows: { start: Mem; peak: Mem; shown: Mem; after: Mem }[] = [];
try {
  const proc = (rig.app.driver as unknown as { proc: ChildProcess }).proc.pid!;
  const shell = [proc, ...descendants(proc)].find((p) => commOf(p).startsWith("nembrook-deskto"));
  if (shell === undefined) throw new Error("the shell's process");
  await showScreen(rig.app, "clipboard");
  await waitFor(() => rig.app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 30000, message: "monitor" });
  // a first copy primes the capture's baseline
  owner.take(`primer ${Date.now()}`);
  await sleep(SETTLE_MS);
  for (let r = 0; r < ROUNDS; r++) {
    const tag = `r${r} ${Date.now()}`;
    const large = text(MB * 1024 * 1024, tag);
    await sleep(SETTLE_MS);
    const start = memOf(shell);
    const stop = peakSampler(shell);
    await owner.release();
    owner.take(large);
    await rowShown(rig.app, `large ${tag}`);
    await sleep(SETTLE_MS);
    const peak = stop();
    const shown = memOf(shell);
    await clear(rig.app);
    await sleep(SETTLE_MS * 2);
    rows.push({ start, peak, shown, after: memOf(shell) });
  }
} finally {
  await owner.release();
  await rig.stop();
}

const mib = (x: number) => `${x.toFixed(0)} MiB`;
console.log(`\nThe shell's own memory around a ${MB} MB copy (${ROUNDS} rounds; medians, each round in brackets)`);
for (const [label, pick] of [
  ["PSS", (m: Mem) => m.pss],
  ["RSS", (m: Mem) => m.rss],
  ["tree PSS", (m: Mem) => m.tree],
] as const) {
  const col = (f: (r: (typeof rows)[number]) => number) => `${mib(median(rows.map(f)))} [${rows.map((r) => f(r).toFixed(0)).join("/")}]`;
  console.log(
    `  ${label.padEnd(9)} start ${col((r) => pick(r.start))}, peak ${col((r) => pick(r.peak))}, row shown ${col((r) => pick(r.shown))}, after clearing ${col((r) => pick(r.after))}`,
  );
  console.log(`  ${"".padEnd(9)} peak over start ${col((r) => pick(r.peak) - pick(r.start))}`);
}
