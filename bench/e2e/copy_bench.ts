// Copy here, see it there, end to end: the real program under Xvfb, signed in to the fake
// service, with a second device of the account holding real keys.
//   (a) from starting `xclip -i` to the other device having opened the item, under the policy
//       "off" (group session) and under "required" (sealed per device);
//   (b) from the service sending a clipboard_delivery to `xclip -o` reading the text back here
//       (auto-paste on).
// The reference is the monitor's own copy-to-event latency (bench/clipboard), measured in the
// same run, from starting `xclip -i` as well.
// Run (after the native build): bash scripts/with-display.sh web/node_modules/.bin/jiti bench/e2e/copy_bench.ts
import { spawn } from "node:child_process";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { syncControls } from "../../tests/fake-service/sync-routes.mjs";
import { Peer } from "../../web/tests/support/peer";
import { base64Encode } from "../../web/src/crypto";
import { clipboardOwner, median, ms, percentile, programDeviceId, repoRoot, sleep, startSignedIn, waitFor, type Env } from "./support";

const COPIES = Number(process.env.BENCH_COPIES ?? 40);
const GAP_MS = 250;
// copies that warm the road and are not counted
const WARM_UP = 3;

let owner: ReturnType<typeof clipboardOwner> | null = null;
const stopXclip = async () => owner?.release();
function copy(env: Env, text: string) {
  owner ??= clipboardOwner(env);
  owner.take(text);
}
function readClipboard(env: Env): Promise<string | null> {
  return new Promise((resolve) => {
    const c = spawn("xclip", ["-o", "-selection", "clipboard"], { env: env.vars, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    c.stdout!.on("data", (d) => (out += d));
    const t = setTimeout(() => c.kill("SIGKILL"), 2000);
    c.once("exit", (code) => {
      clearTimeout(t);
      resolve(code === 0 ? out : null);
    });
  });
}

/** The monitor's copy-to-event median from starting xclip, by the native bench in this run. */
async function monitorReference(): Promise<{ median: number; p95: number } | null> {
  const bin = path.join(repoRoot, "build/bench/clipboard/clipboard_bench");
  const out = await new Promise<string>((resolve) => {
    const c = spawn(bin, [String(COPIES)], { stdio: ["ignore", "pipe", "pipe"] });
    let text = "";
    c.stdout.on("data", (d) => (text += d));
    c.stderr.on("data", (d) => (text += d));
    const t = setTimeout(() => c.kill("SIGKILL"), 120000);
    c.once("exit", () => (clearTimeout(t), resolve(text)));
    c.once("error", () => (clearTimeout(t), resolve("")));
  });
  const m = /from starting xclip -i: median ([\d.]+) ms\s+p95 ([\d.]+) ms/.exec(out);
  if (!m) {
    console.log(`  (monitor reference unavailable: ${out.trim().split("\n").pop() ?? "no output"})`);
    return null;
  }
  return { median: Number(m[1]), p95: Number(m[2]) };
}

const ref = await monitorReference();
const rig = await startSignedIn();
try {
  const { service, user, env, app } = rig;
  const sync = syncControls(service);
  const ownId = await programDeviceId(service, user);
  const peer = await Peer.register(service, user, { name: "Ada's Phone" });
  await peer.connect();
  // When each delivery reached the peer, to tell the program's share from the peer's opening.
  const arrivals = new Map<string, number>();
  peer.ws!.on("message", (data) => {
    const m = JSON.parse(String(data));
    if (m.type === "clipboard_delivery") arrivals.set(m.message_id, performance.now());
  });

  // Auto-paste on, as the user would set it; the page reloads with it.
  await app.execute(() => {
    const raw = localStorage.getItem("nembrook.settings");
    const env = raw ? JSON.parse(raw) : { state: {}, version: 0 };
    env.state.autoPaste = true;
    localStorage.setItem("nembrook.settings", JSON.stringify(env));
    location.reload();
  });
  await sleep(500);
  await waitFor(() => app.execute(() => document.querySelector<HTMLElement>('[data-testid="connection-dot"]')?.dataset.status === "connected"), {
    timeoutMs: 20000,
    message: "reconnected after reload",
  });
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 20000, message: "clipboard monitor" });
  await sleep(2500);

  // The group key, handed over as the program does to a device that proves its identity key.
  const device = service.devices.get(peer.id)!;
  const v1Key = device.identity_key_pub;
  device.identity_key_pub = peer.group.getPublicKeys().identityKey;
  peer.send({ type: "session_key_request", identity_key: device.identity_key_pub });
  const keyDelivery = await peer.next((m) => m.type === "session_key_delivery", 15000);
  peer.group.importSessionKey(keyDelivery.encrypted_session_key, keyDelivery.identity_key);
  device.identity_key_pub = v1Key;

  async function copyToPeer(mode: "off" | "required"): Promise<{ total: number[]; arrived: number[] }> {
    sync.setPolicy(user, mode, { push: true });
    await sleep(1000);
    const out: number[] = [];
    const arrived: number[] = [];
    for (let i = 0; i < COPIES + WARM_UP; i++) {
      const text = `copied under ${mode} #${i} ${Date.now()}`;
      await stopXclip();
      const t0 = performance.now();
      copy(env, text);
      let arrivedAt = 0;
      try {
        await waitFor(
          async () => {
            const d = await peer.next((m) => m.type === "clipboard_delivery" && !m.__seen, 2000);
            arrivedAt = arrivals.get(d.message_id) ?? 0;
            d.__seen = true;
            const opened =
              mode === "required"
                ? await peer.open(d)
                : peer.group.decryptClipboard(base64Encode(Uint8Array.from(d.encrypted_content)), d.session_id, d.message_index);
            return opened === text;
          },
          { timeoutMs: i < WARM_UP ? 4000 : 15000, intervalMs: 0, message: `copy under ${mode} opened by the peer` },
        );
      } catch (e) {
        // the monitor takes the first change after listening starts as its baseline
        if (i >= WARM_UP) {
          const seen = service.wsReceived.map((r) => `${r.message.type}:${r.deviceId}`).slice(-12);
          throw new Error(`${(e as Error).message}\n  service received: ${seen.join(", ")}\n  peer got: ${peer.inbox.map((m) => m.type).slice(-12).join(", ")}`);
        }
        continue;
      }
      if (i >= WARM_UP) {
        out.push(performance.now() - t0);
        arrived.push(arrivedAt - t0);
      }
      await sleep(GAP_MS);
    }
    return { total: out, arrived };
  }

  console.log(`Copy here, opened there (${COPIES} copies each; from starting xclip -i)`);
  const off = await copyToPeer("off");
  const required = await copyToPeer("required");
  await stopXclip();

  // (b) delivery to clipboard: the item is sealed before the clock starts.
  const deliveries: number[] = [];
  for (let i = 0; i < COPIES + WARM_UP; i++) {
    const text = `from the phone #${i} ${Date.now()}`;
    const sealed = await peer.sealOnly(ownId, text, { messageId: `phone-${i}-${Date.now()}`, lamport: 100 + i });
    const delivery = { ...sealed, type: "clipboard_delivery", from_device_id: peer.id };
    delete (delivery as Record<string, unknown>).target_devices;
    const t0 = performance.now();
    service.sendWs(ownId, delivery);
    await waitFor(async () => (await readClipboard(env)) === text, { timeoutMs: 10000, intervalMs: 0, message: "pasted delivery" });
    if (i >= WARM_UP) deliveries.push(performance.now() - t0);
    await sleep(GAP_MS);
  }

  const line = (label: string, v: number[]) => `  ${label}: median ${ms(median(v))}, p95 ${ms(percentile(v, 0.95))}`;
  console.log(`  load average at the end: ${loadavg()[0].toFixed(1)} on ${cpus().length} CPUs`);
  console.log(line('(a) policy "off"', off.total));
  console.log(line('    of which until the delivery reached the peer', off.arrived));
  console.log(line('(a) policy "required"', required.total));
  console.log(line('    of which until the delivery reached the peer', required.arrived));
  // The machine's load drifts: the reference is taken before and after the copies, and the mean used.
  const after = await monitorReference();
  if (ref && after) {
    console.log(
      `  reference, monitor copy-to-event from starting xclip -i: median ${ms(ref.median)} before, ${ms(after.median)} after (p95 ${ms(ref.p95)}, ${ms(after.p95)})`,
    );
    ref.median = (ref.median + after.median) / 2;
    for (const [label, v] of [["off", off.total], ["required", required.total]] as const)
      console.log(
        `  "${label}": median - reference = ${ms(median(v) - ref.median)} (target <= 15 ms); ratio ${(median(v) / ref.median).toFixed(2)}x`,
      );
  }
  console.log(line("(b) delivery to the X clipboard (read back with xclip -o)", deliveries) + " (target median <= 30 ms)");
  const floor = await toolFloor(env);
  console.log(
    `  reference, the tools alone (xclip -i writing, then xclip -o reading it back): median ${ms(median(floor))}; ratio ${(median(deliveries) / median(floor)).toFixed(2)}x, difference ${ms(median(deliveries) - median(floor))}`,
  );
  await peer.close();
} finally {
  await stopXclip();
  await rig.stop();
}

/** What the clipboard tools cost on this machine right now: one write as the program pastes, one read back. */
async function toolFloor(env: Env): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < 15; i++) {
    const text = `floor ${i} ${Date.now()}`;
    const t = performance.now();
    await new Promise<void>((resolve) => {
      // without -quiet xclip returns once it owns the selection, as the program's paste does
      const c = spawn("xclip", ["-selection", "clipboard", "-i"], { env: env.vars, stdio: ["pipe", "ignore", "ignore"] });
      const timer = setTimeout(() => c.kill("SIGKILL"), 5000);
      c.once("exit", () => (clearTimeout(timer), resolve()));
      c.stdin!.end(text);
    });
    if ((await readClipboard(env)) === text) out.push(performance.now() - t);
  }
  return out;
}
