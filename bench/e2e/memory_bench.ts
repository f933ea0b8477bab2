// Memory over a long day of use: the real program under Xvfb, signed in to the fake service under
// the policy "required", with a second device of the account holding real keys. The mix:
//   - a copy here every 1-4 s: texts of 10 B to 200 KiB (sizes spread evenly on a log scale),
//     now and then a file (one in 15), and every BENCH_LARGE_EVERY_MIN minutes a 5-20 MB text;
//   - the other device sending a sealed item every 5-20 s, one in 6 of them an image;
//   - the window hidden and shown again every minute, and the screens visited in turn.
// Printed each minute: the PSS of the program itself, its web process and its network process,
// with what the page holds (history rows, DOM elements); at the end the lowest value of each
// 5-minute block and the slope of each process over the second half of the run.
// Run (after the native build):
//   bash scripts/with-display.sh web/node_modules/.bin/jiti bench/e2e/memory_bench.ts
// BENCH_MINUTES (default 120) is the length of the run; BENCH_SPEED (default 1) divides every
// pause of the mix; BENCH_LARGE_EVERY_MIN (default 5; 0 for none) spaces the large copies;
// BENCH_PROGRAM runs another build of the program (one from before a change, say).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { syncControls } from "../../tests/fake-service/sync-routes.mjs";
import { Peer } from "../../web/tests/support/peer";
import {
  clipboardOwner,
  commOf,
  descendants,
  mainWindowId,
  programDeviceId,
  pssOf,
  roleOf,
  showScreen,
  sleep,
  startSignedIn,
  waitFor,
  x11,
  type App,
  type Role,
} from "./support";

const MINUTES = Number(process.env.BENCH_MINUTES ?? 120);
const SPEED = Number(process.env.BENCH_SPEED ?? 1);
const LARGE_EVERY_MIN = Number(process.env.BENCH_LARGE_EVERY_MIN ?? 5);
const SCREENS = ["clipboard", "vaults", "devices", "notifications", "settings", "storage", "help"];
const KIB = 1024;
const MIB = 1024 * KIB;

const between = (lo: number, hi: number) => lo + Math.random() * (hi - lo);
const pause = (loMs: number, hiMs: number) => sleep(between(loMs, hiMs) / SPEED);

/** A text of about `bytes` bytes, its first line naming it so no two are alike. */
function textOf(bytes: number, tag: string): string {
  const head = `${tag}\n`;
  if (bytes <= head.length) return tag;
  const line = "the quick brown fox jumps over the lazy dog 0123456789 ";
  return (head + line.repeat(Math.ceil(bytes / line.length))).slice(0, bytes);
}

/** A PNG-looking data URL of about `bytes` bytes (the page shows it; nothing decodes it here). */
function imageOf(bytes: number, tag: string): string {
  const raw = Buffer.alloc(bytes);
  for (let i = 0; i < bytes; i++) raw[i] = (i * 7919 + tag.length) & 0xff;
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(raw);
  return `data:image/png;base64,${raw.toString("base64")}`;
}

// ---- memory

/** PSS in MiB of the program and of its engine's processes, by role. */
function programMemory(root: number): Record<Role, number> {
  const out: Record<Role, number> = { ui: 0, web: 0, network: 0 };
  const program = [root, ...descendants(root)].find((p) => commOf(p).startsWith("nembrook-deskto"));
  if (program === undefined) return out;
  for (const pid of [program, ...descendants(program)]) {
    const role = pid === program ? "ui" : roleOf(pid);
    if (pid !== program && role === "ui") continue; // a tool the program ran, not the program
    out[role] += (pssOf(pid)?.total ?? 0) / 1024;
  }
  return out;
}

/** What the page holds right now. */
const pageCounts = (app: App) =>
  app
    .execute(() => ({
      rows: document.querySelectorAll('[data-testid="history-item"]').length,
      elements: document.getElementsByTagName("*").length,
      stored: (localStorage.getItem("nembrook.clipboard") ?? "").length,
    }))
    .catch(() => ({ rows: -1, elements: -1, stored: -1 }));

/** Least-squares slope of `ys` (one a minute), in MiB per hour. */
function slopePerHour(ys: number[]): number {
  const n = ys.length;
  if (n < 2) return NaN;
  const mx = (n - 1) / 2;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  ys.forEach((y, x) => {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  });
  return (num / den) * 60;
}

// ---- the run

const rig = await startSignedIn(undefined, { binary: process.env.BENCH_PROGRAM || undefined });
const files = mkdtempSync(path.join(tmpdir(), "nb-memory-bench-"));
const owner = clipboardOwner(rig.env);
let running = true;
const counts = { copies: 0, files: 0, large: 0, received: 0, images: 0, shows: 0, visits: 0, failedSends: 0 };
try {
  const { service, user, env, app } = rig;
  const sync = syncControls(service);
  const ownId = await programDeviceId(service, user);
  // The peer keeps its first token for the whole run (it has no refresh of its own); the
  // program's tokens keep the service's usual lifetime.
  const ttl = service.accessTtlSec;
  service.setAccessTtl(MINUTES * 60 + 3600);
  const peer = await Peer.register(service, user, { name: "Ada's Phone" });
  service.setAccessTtl(ttl);
  await peer.connect();
  sync.setPolicy(user, "required", { push: true });
  await showScreen(app, "clipboard");
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 30000, message: "clipboard monitor" });
  await sleep(2500);
  owner.handOver(`primer ${Date.now()}`);
  await sleep(1500);
  const root = (app.driver as unknown as { proc: { pid: number } }).proc.pid;

  // The fake service and the peer keep every frame they see: the bench's own memory stays flat.
  const trimObservers = () => {
    service.wsReceived.length = 0;
    service.requests.length = 0;
    service.sync.deliveries.length = 0;
    peer.inbox.length = 0;
  };

  const copies = (async () => {
    let lastLarge = Date.now();
    for (let i = 0; running; i++) {
      const tag = `copy ${i} ${Date.now()}`;
      if (LARGE_EVERY_MIN > 0 && Date.now() - lastLarge >= (LARGE_EVERY_MIN * 60_000) / SPEED) {
        lastLarge = Date.now();
        owner.handOver(textOf(Math.round(between(5, 20) * MIB), `large ${tag}`));
        counts.large++;
      } else if (i % 15 === 7) {
        const file = path.join(files, `report ${i}.txt`);
        writeFileSync(file, textOf(Math.round(between(1, 64)) * KIB, tag));
        const c = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "text/uri-list"], { env: env.vars, stdio: ["pipe", "ignore", "ignore"] });
        c.stdin!.on("error", () => undefined);
        c.stdin!.end(`${pathToFileURL(file).href}\n`);
        await pause(1000, 4000);
        c.kill("SIGTERM");
        counts.files++;
        continue;
      } else {
        owner.handOver(textOf(Math.round(10 * Math.pow((200 * KIB) / 10, Math.random())), tag));
        counts.copies++;
      }
      await pause(1000, 4000);
    }
  })();

  const deliveries = (async () => {
    for (let i = 0; running; i++) {
      await pause(5000, 20000);
      if (!running) break;
      const image = i % 6 === 5;
      const tag = `from the phone ${i} ${Date.now()}`;
      const content = image ? imageOf(Math.round(between(4, 150) * KIB), tag) : textOf(Math.round(10 * Math.pow((200 * KIB) / 10, Math.random())), tag);
      await peer
        .sendSealed(ownId, content, { messageId: `phone-${i}-${Date.now()}`, lamport: 1000 + i, contentType: image ? "image" : "text" })
        .then(() => (image ? counts.images++ : counts.received++))
        .catch((e) => {
          if (counts.failedSends++ === 0) console.warn(`the phone could not send: ${String(e)}`);
        });
    }
  })();

  const hideAndShow = async () => {
    const id = await mainWindowId(env);
    if (id === null) return;
    await x11(env).closeWindow(id);
    await waitFor(async () => (await mainWindowId(env)) === null, { message: "window hidden" });
    await sleep(2000);
    await env.runProgram([], { timeoutMs: 20000 });
    await waitFor(async () => (await mainWindowId(env)) !== null, { message: "window shown" });
    counts.shows++;
  };

  const visits = (async () => {
    for (let i = 0; running; i++) {
      await pause(5000, 5000);
      if (!running) break;
      await showScreen(app, SCREENS[i % SCREENS.length]).then(() => counts.visits++, () => undefined);
      // once a minute: hidden, then shown again as a second start shows it (a window that goes
      // while it is being listed fails that listing: the next minute tries again)
      if (i % 12 === 11) await hideAndShow().catch(() => undefined);
    }
  })();

  console.log(`Memory over ${MINUTES} min (mix speed ${SPEED}x; large copies every ${LARGE_EVERY_MIN || "-"} min); PSS in MiB`);
  console.log("  min   program   web  network   rows  elements  stored chars   copies files large recv images shows visits");
  const samples: Record<Role, number>[] = [];
  const started = Date.now();
  for (let minute = 1; minute <= MINUTES; minute++) {
    await sleep(Math.max(0, started + minute * 60_000 - Date.now()));
    trimObservers();
    const m = programMemory(root);
    samples.push(m);
    const p = await pageCounts(app);
    console.log(
      `  ${String(minute).padStart(3)}  ${m.ui.toFixed(0).padStart(8)} ${m.web.toFixed(0).padStart(5)} ${m.network.toFixed(0).padStart(8)}` +
        `  ${String(p.rows).padStart(5)} ${String(p.elements).padStart(9)} ${String(p.stored).padStart(13)}` +
        `   ${String(counts.copies).padStart(6)} ${String(counts.files).padStart(5)} ${String(counts.large).padStart(5)} ${String(counts.received).padStart(4)}` +
        ` ${String(counts.images).padStart(6)} ${String(counts.shows).padStart(5)} ${String(counts.visits).padStart(6)}`,
    );
  }
  running = false;
  await Promise.all([copies, deliveries, visits]);

  const roles: Role[] = ["ui", "web", "network"];
  const name: Record<Role, string> = { ui: "program", web: "web process", network: "network process" };
  console.log("\nLowest value of each 5-minute block (MiB):");
  for (const role of roles) {
    const lows: string[] = [];
    for (let b = 0; b < samples.length; b += 5) lows.push(Math.min(...samples.slice(b, b + 5).map((s) => s[role])).toFixed(0));
    console.log(`  ${name[role].padEnd(16)} ${lows.join(" ")}`);
  }
  const half = Math.floor(samples.length / 2);
  console.log(`\nSlope over the second half (minutes ${half + 1}-${samples.length}) and level against the first half's low:`);
  for (const role of roles) {
    const first = samples.slice(0, half).map((s) => s[role]);
    const second = samples.slice(half).map((s) => s[role]);
    const low = Math.min(...first);
    const level = second.reduce((a, b) => a + b, 0) / Math.max(1, second.length);
    console.log(
      `  ${name[role].padEnd(16)} ${slopePerHour(second).toFixed(0).padStart(5)} MiB/h; second half mean ${level.toFixed(0)} MiB = ${(level / low).toFixed(2)}x the first half's low (${low.toFixed(0)} MiB)`,
    );
  }
  console.log(`\nLoad average at the end: ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} CPUs`);
  await peer.close();
} finally {
  running = false;
  await owner.release();
  await rig.stop();
  rmSync(files, { recursive: true, force: true });
}
