// Shared by the whole-program benchmarks: the fake service in this process, the real program
// under its own Xvfb driven through its web view, signing in through the form, and figures.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { repoRoot, startApp, startEnvironment, waitFor, sleep } from "../../tests/e2e/lib/harness.mjs";
import { startFakeService, type FakeService, type FakeUser } from "../../tests/fake-service/server.mjs";
import { startTrayHost } from "../../tests/e2e/lib/tray-host.mjs";

export { repoRoot, sleep, waitFor };
export const EMAIL = "ada@example.com";
export const PASSWORD = "correct horse";

export type App = Awaited<ReturnType<typeof startApp>>;
export type Env = Awaited<ReturnType<typeof startEnvironment>>;

export interface Rig {
  service: FakeService;
  user: FakeUser;
  env: Env;
  app: App;
  stop(): Promise<void>;
}

/** Types into a labelled field the way React notices (its own value setter, then an input event). */
export const fill = (app: App, label: string, value: string) =>
  app.execute(
    (label: string, value: string) => {
      const field = [...document.querySelectorAll("label")].find((l) => l.textContent?.trim() === label)?.control;
      if (!field) return false;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    },
    label,
    value,
  );

export const clickButton = (app: App, text: string) =>
  app.execute((text: string) => {
    const b = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
    b?.click();
    return Boolean(b);
  }, text);

export const connected = (app: App) =>
  app.execute(() => document.querySelector<HTMLElement>('[data-testid="connection-dot"]')?.dataset.status === "connected");

/** The service, a user, the program on its own display, signed in and connected. */
export async function startSignedIn(
  prepare?: (service: FakeService, user: FakeUser) => void,
  { binary, env: extra = {} }: { binary?: string; env?: Record<string, string> } = {},
): Promise<Rig> {
  const service = await startFakeService();
  const user = service.addUser({ email: EMAIL, password: PASSWORD, displayName: "Ada Lovelace" });
  prepare?.(service, user);
  const env = await startEnvironment({ keyring: true });
  // A tray to close the window to: without one, closing the window ends the program.
  const host = startTrayHost(env);
  let app: App | undefined;
  const stop = async () => {
    await app?.stop();
    await host.stop();
    await env.stop();
    await service.close();
  };
  try {
    app = await startApp(env, { env: { ...extra, NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl }, binary });
    const a = app;
    await waitFor(async () => (await fill(a, "Email", EMAIL)) && (await fill(a, "Password", PASSWORD)), {
      timeoutMs: 20000,
      message: "sign-in form",
    });
    await clickButton(a, "Sign In");
    // The first sign-in suggests two-factor set-up; leaving it opens the main layout.
    await waitFor(() => clickButton(a, "Back to Settings"), { timeoutMs: 20000, message: "two-factor suggestion" });
    await waitFor(() => connected(a), { timeoutMs: 20000, message: "sync connected" });
    return { service, user, env, app: a, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** The id of the program's own device, once it has registered with the service. */
export function programDeviceId(service: FakeService, user: FakeUser): Promise<string> {
  return waitFor(
    () => [...service.devices.values()].find((d) => d.user_id === user.id || d.userId === user.id)?.id as string | undefined,
    { message: "program's device" },
  );
}

export async function showScreen(app: App, screen: string): Promise<void> {
  await app.invoke("plugin:event|emit", { event: "navigate", payload: screen });
  await waitFor(() => app.execute((s: string) => document.querySelector("main")?.dataset.screen === s, screen), {
    message: `screen ${screen}`,
  });
}

/** Shows the history screen and waits until it holds `n` items and has settled. */
export async function showHistoryOf(app: App, n: number): Promise<void> {
  await showScreen(app, "clipboard");
  await waitFor(async () => (await app.execute(() => document.querySelector('[data-testid="item-count"]')?.textContent)) === String(n), {
    timeoutMs: 20000,
    message: `${n} items in the history`,
  });
  await sleep(1000);
}

/** The harness's X helpers, which its JavaScript types do not carry. */
type X11 = {
  windows(): Promise<{ id: number; title: string; mapped: boolean }[]>;
  closeWindow(id: number): Promise<unknown>;
};
export const x11 = (env: Env) => env as unknown as X11;

/** The program's main window while it is mapped, else null. */
export async function mainWindowId(env: Env): Promise<number | null> {
  const w = (await x11(env).windows()).find((w) => w.title === "Nembrook" && w.mapped);
  return w ? w.id : null;
}

// ---- figures

export function median(v: number[]): number {
  return percentile(v, 0.5);
}

export function percentile(v: number[], p: number): number {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.round(p * (s.length - 1)))] ?? NaN;
}

export const ms = (x: number) => `${x.toFixed(1)} ms`;
export const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}x`;

// ---- processes and memory

/** A long-running child of the test's environment, started under the harness's reaper. */
export function spawnUnderReaper(env: Env, cmd: string, args: string[], extra: Record<string, string> = {}): ChildProcess {
  const reaper = path.join(repoRoot, "tests/e2e/lib/reaper.py");
  return spawn("/usr/bin/python3", [reaper, cmd, ...args], { env: { ...env.vars, ...extra }, stdio: ["ignore", "ignore", "pipe"] });
}

export async function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const t = setTimeout(() => child.kill("SIGKILL"), 8000);
  await gone;
  clearTimeout(t);
}

export function parentOf(pid: number): number | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return null;
  }
}

export function descendants(root: number): number[] {
  const pids = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number);
  const out: number[] = [];
  const want = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of pids) {
      if (want.has(p)) continue;
      const pp = parentOf(p);
      if (pp !== null && want.has(pp)) {
        want.add(p);
        out.push(p);
        grew = true;
      }
    }
  }
  return out;
}

export interface Pss {
  total: number;
  anon: number;
}

/** PSS in kB of one process, from its rollup. */
export function pssOf(pid: number): Pss | null {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { total: field("Pss"), anon: field("Pss_Anon") };
  } catch {
    return null;
  }
}

export function commOf(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

export type Role = "ui" | "web" | "network";

/** PSS by role of every process under a reaper: the web and network helpers, and the rest as UI. */
export function pssByRole(reaperPid: number): Record<Role, Pss> {
  const out: Record<Role, Pss> = { ui: { total: 0, anon: 0 }, web: { total: 0, anon: 0 }, network: { total: 0, anon: 0 } };
  for (const pid of descendants(reaperPid)) {
    const role = roleOf(pid);
    const p = pssOf(pid);
    if (!p) continue;
    out[role].total += p.total;
    out[role].anon += p.anon;
  }
  return out;
}

// ---- CPU

/** utime + stime of one process, in clock ticks (100 per second on Linux). */
export function cpuTicksOf(pid: number): number | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(f[11]) + Number(f[12]);
  } catch {
    return null;
  }
}

/** The web and network helpers by name; everything else counts as the UI process. */
export function roleOf(pid: number): Role {
  const comm = commOf(pid);
  return comm.startsWith("WebKitWebProces") ? "web" : comm.startsWith("WebKitNetworkPr") ? "network" : "ui";
}

/** CPU seconds each role of the processes under a reaper spent while `during` ran. */
export async function cpuByRole(reaperPid: number, during: () => Promise<void>): Promise<Record<Role, number>> {
  const take = () => new Map(descendants(reaperPid).map((p) => [p, cpuTicksOf(p) ?? 0]));
  const before = take();
  await during();
  const out: Record<Role, number> = { ui: 0, web: 0, network: 0 };
  for (const [pid, ticks] of take()) out[roleOf(pid)] += (ticks - (before.get(pid) ?? 0)) / 100;
  return out;
}

// ---- data and the clipboard

/** A service history of `n` items with tags, previews and a few texts the scanner masks, newest first. */
export function historyClips(n: number, now = Date.now()) {
  return Array.from({ length: n }, (_, i) => {
    const masked = i % 25 === 3;
    const content = masked
      ? `password: hunter${i} token sk_live_${"x".repeat(24)}`
      : `item ${i} ` + "lorem ipsum dolor sit amet ".repeat(1 + (i % 12));
    return {
      id: `clip-${i}`,
      content,
      preview: content.slice(0, 80),
      content_type: ["text", "code", "link"][i % 3],
      created_at: new Date(now - i * 1_800_000).toISOString(),
      tags: i % 4 === 0 ? ["work", `t${i % 7}`] : [],
      source_platform: "linux",
    };
  });
}

/** Copies as a user's programs make them: a foreground xclip owns the selection until released. */
export function clipboardOwner(env: Env) {
  let child: ChildProcess | null = null;
  return {
    async release(): Promise<void> {
      const c = child;
      child = null;
      if (!c || c.exitCode !== null || c.signalCode !== null) return;
      const gone = new Promise((r) => c.once("exit", r));
      c.kill("SIGTERM");
      await gone;
    },
    /** Owns `text` from now on; release the previous owner first. */
    take(text: string): void {
      child = spawn("xclip", ["-quiet", "-selection", "clipboard"], { env: env.vars, stdio: ["pipe", "ignore", "ignore"] });
      // an owner ended before it read a large text whole
      child.stdin!.on("error", () => undefined);
      child.stdin!.end(text);
    },
    /**
     * Owns `text` from now on, taking the selection from the previous owner as one program's copy
     * follows another's: the clipboard is never without an owner (a clipboard manager would
     * otherwise step in and own it meanwhile). The previous owner ends once it has lost it.
     */
    handOver(text: string): void {
      const old = child;
      this.take(text);
      if (old && old.exitCode === null && old.signalCode === null) setTimeout(() => old.kill("SIGTERM"), 300);
    },
  };
}

// ---- copy to history row

const epochNow = () => performance.timeOrigin + performance.now();

/**
 * The program: from starting each copy to the page first holding a row with its text (a
 * MutationObserver in the page notes the time). `copy` puts a text on the clipboard; the first
 * two copies only prime the monitor and are not counted.
 */
export async function programRowTimes(app: App, copy: (text: string) => Promise<void>, copies: number, pauseMs: number): Promise<number[]> {
  await app.execute(() => {
    const w = window as unknown as { __rowSeen: Record<string, number> };
    w.__rowSeen = {};
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-testid="item-text"]')) {
        const t = el.textContent ?? "";
        if (t.startsWith("row bench ") && !(t in w.__rowSeen)) w.__rowSeen[t] = performance.timeOrigin + performance.now();
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const out: number[] = [];
  for (let i = 0; i < copies + 2; i++) {
    const text = `row bench ${i} ${Date.now()}`;
    const t0 = epochNow();
    await copy(text);
    const seen = (await waitFor(
      () => app.execute((t: string) => (window as unknown as { __rowSeen: Record<string, number> }).__rowSeen[t], text),
      { timeoutMs: 10000, intervalMs: 5, message: "history row" },
    ).catch(() => null)) as number | null;
    if (seen && i >= 2) out.push(seen - t0);
    await sleep(pauseMs);
  }
  return out;
}

/** Whether CopyQ can run here; installs Debian's copyq when missing (benchmarks only), unless BENCH_NO_COPYQ. */
export function ensureCopyq(): boolean {
  if (process.env.BENCH_NO_COPYQ) return false;
  if (spawnSync("copyq", ["--version"], { stdio: "ignore" }).status === 0) return true;
  console.log("Installing CopyQ for this benchmark (Debian's copyq; the program does not use it)");
  const r = spawnSync("apt-get", ["install", "-y", "--no-install-recommends", "copyq"], {
    stdio: "ignore",
    env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" },
    timeout: 300_000,
  });
  return r.status === 0 && spawnSync("copyq", ["--version"], { stdio: "ignore" }).status === 0;
}

/** One CopyQ command against the server on `env`'s display; true when it succeeded. */
export const copyqRun = (env: Env, args: string[], timeout = 30000) =>
  spawnSync("copyq", args, { env: env.vars, stdio: "ignore", timeout }).status === 0;

/** CopyQ: a script inside it waits for the text to be its first item and reports when. */
export async function copyqRowTimes(env: Env, copy: (text: string) => Promise<void>, copies: number, pauseMs: number): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < copies + 2; i++) {
    const text = `row bench ${i} ${Date.now()}`;
    const waiter = spawn(
      "copyq",
      ["eval", "--", "var w = str(arguments[1]); while (str(read(0)) != w) sleep(1); print(String(Date.now()))", text],
      { env: env.vars, stdio: ["ignore", "pipe", "ignore"] },
    );
    let stdout = "";
    waiter.stdout!.on("data", (d) => (stdout += d));
    const done = new Promise((r) => waiter.once("exit", r));
    await sleep(600);
    const t0 = epochNow();
    await copy(text);
    const timer = setTimeout(() => waiter.kill("SIGKILL"), 10000);
    await done;
    clearTimeout(timer);
    const seen = Number(stdout.trim());
    if (Number.isFinite(seen) && seen > 0 && i >= 2) out.push(seen - t0);
    await sleep(pauseMs);
  }
  return out;
}
