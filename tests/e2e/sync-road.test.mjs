// A road to the service that goes silent for two minutes (nothing forwarded, nothing closed, new
// connections taken and held), while texts are copied on this desktop; then it comes back with
// its held bytes flowing on, or with every connection of the silence dead for good. Either way
// the program lives, is connected again within the back-off, and every copy reaches the other
// device of the account once, in the order copied.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, test } from "node:test";
import { processesBelow, programPath, repoRoot, sleep, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { copierOf, pageOf, signInThroughForm } from "./lib/page.mjs";
import { startRelay } from "./lib/relay.mjs";
import { startFakeService } from "../fake-service/server.mjs";

const WebSocket = createRequire(path.join(repoRoot, "web/package.json"))("ws");

const EMAIL = "road@example.com";
const PASSWORD = "a silent road";
const SILENCE_MS = 120000;
const COPY_EVERY_MS = 10000;
// The longest back-off wait (60 s and its jitter) after an opening given up (15 s), and room
// for a busy machine.
const BACK_WITHIN_MS = 61000 + 15000 + 44000;

let env, app, service, relay, user, programPid, peer;
const copy = copierOf(() => env, () => app);
const { connection } = pageOf(() => app);

/** The program's own process (not the driver's or the web engine's) and whether it still runs. */
function programProcess() {
  return processesBelow(app.driver.proc.pid).find((p) => p.comm === path.basename(programPath).slice(0, 15))?.pid ?? null;
}
function alive(pid) {
  if (!existsSync(`/proc/${pid}/stat`)) return false;
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
}

/** The peer's own socket to the service (not through the relay): what it is delivered. */
async function connectPeer() {
  const token = service.signAccessToken(user);
  const r = await fetch(`${service.url}/api/v1/devices`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: JSON.stringify({ device_name: "Road Phone", platform: "android", device_fingerprint: "fp-road-phone" }),
    signal: AbortSignal.timeout(10000),
  });
  const { device_id: id } = await r.json();
  const ws = new WebSocket(`${service.wsUrl}?token=${encodeURIComponent(token)}&device_id=${encodeURIComponent(id)}`);
  const received = [];
  ws.on("message", (data) => {
    const m = JSON.parse(String(data));
    if (m.type === "clipboard_delivery") received.push(m);
  });
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });
  return { ws, received };
}

/** Samples the page's status; the function it returns stops and gives the longest "connecting", in ms. */
function watchConnecting() {
  let running = true;
  let since = null;
  let longest = 0;
  const done = (async () => {
    while (running) {
      const status = await connection().catch(() => null);
      const now = Date.now();
      if (status === "connecting") since ??= now;
      else since = null;
      if (since !== null) longest = Math.max(longest, now - since);
      await sleep(250);
    }
  })();
  return async () => {
    running = false;
    await done;
    return longest;
  };
}

before(async () => {
  service = await startFakeService({ port: 0 });
  user = service.addUser({ email: EMAIL, password: PASSWORD, displayName: "Road Tester" });
  relay = await startRelay({ port: service.port });
  const through = `http://127.0.0.1:${relay.port}`;
  env = await startEnvironment({ keyring: true });
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: through, NEMBROOK_WS_URL: `ws://127.0.0.1:${relay.port}/api/v1/sync/ws` },
    // The start-up of a loaded machine: this test runs for minutes, a slow first page costs little.
    timeoutMs: 60000,
  });
  programPid = programProcess();
  assert.ok(programPid, "the program's process");
  await signInThroughForm(() => app, EMAIL, PASSWORD);
  await waitFor(async () => (await connection()) === "connected", { timeoutMs: 30000, message: "sync connected" });
  peer = await connectPeer();
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 20000, message: "clipboard monitor" });
});

after(async () => {
  peer?.ws.close();
  await app?.stop();
  await env?.stop();
  await relay?.close();
  await service?.close();
});

let round = 0;

/** Copies on a silent road for SILENCE_MS, brings it back with `comeBack`, and checks the outcome. */
async function silentRoad(name, comeBack) {
  round++;
  const items = [await copy(`${name} before the silence`)];
  await waitFor(() => peer.received.some((m) => m.message_id === items[0].id), {
    timeoutMs: 20000,
    message: "the first copy at the peer",
  });
  const openedBefore = relay.opened;
  const stopWatch = watchConnecting();
  relay.silent();
  const silentSince = Date.now();
  for (let n = 1; Date.now() - silentSince < SILENCE_MS; n++) {
    items.push(await copy(`${name} ${round}.${n} in the silence`));
    await sleep(Math.max(0, silentSince + n * COPY_EVERY_MS - Date.now()));
  }
  const longestConnecting = await stopWatch();
  const attempts = relay.opened - openedBefore;

  comeBack();
  const backSince = Date.now();
  await waitFor(async () => (await connection()) === "connected", {
    timeoutMs: BACK_WITHIN_MS,
    intervalMs: 250,
    message: `connected again after the road came back (${name})`,
  });
  const backAfterMs = Date.now() - backSince;
  const ids = items.map((i) => i.id);
  await waitFor(() => ids.every((id) => peer.received.some((m) => m.message_id === id)), {
    timeoutMs: 60000,
    message: `every copy at the peer (${name})`,
  });

  // A receiving device keeps an id once: the first arrival of each id is what it shows.
  const firstArrivals = [...new Set(peer.received.map((m) => m.message_id))].filter((id) => ids.includes(id));
  assert.deepEqual(firstArrivals, ids, "in the order copied");
  assert.ok(alive(programPid), "the program's process lives");
  assert.ok(longestConnecting < 15000 + 15000, `"connecting" lasted ${longestConnecting} ms at most`);
  // More than one attempt during the silence: each hung opening was given up and tried again.
  assert.ok(attempts >= 2, `${attempts} connections tried during the silence`);
  return { backAfterMs, attempts, longestConnecting };
}

test("after a silence, the held bytes flow on: connected again, every copy at the peer once and in order", async (t) => {
  const r = await silentRoad("flow", () => relay.pass());
  t.diagnostic(`back after ${r.backAfterMs} ms; ${r.attempts} connections in the silence; longest "connecting" ${r.longestConnecting} ms`);
});

test("after a silence, the connections made in it stay dead: connected again, every copy at the peer once and in order", async (t) => {
  const r = await silentRoad("dead", () => relay.cut());
  t.diagnostic(`back after ${r.backAfterMs} ms; ${r.attempts} connections in the silence; longest "connecting" ${r.longestConnecting} ms`);
});
