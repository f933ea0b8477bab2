// The program killed at a table of moments after the service acknowledged an item, each time
// started again on the same HOME: nothing acknowledged is sent again, and nothing that reached
// the service shows "Pending". Rows: a fresh copy sealed for two devices, a copy that waited for
// one device's keys, and a file whose reference followed its upload. The devices are the test
// support's peers; deliveries are counted per id at each.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";
import { repoRoot, sleep, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { navigate } from "./lib/keyboard.mjs";
import { copierOf, mainLayoutOf, pageOf, signInThroughForm } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { syncControls } from "../fake-service/sync-routes.mjs";

const { createJiti } = await import(path.join(repoRoot, "web/node_modules/jiti/lib/jiti.mjs"));
const { Peer } = await createJiti(import.meta.url).import(path.join(repoRoot, "web/tests/support/peer.ts"));

const PASSWORD = "killed at any moment";
let env, app, service, sync, ada;
const peers = [];
const { inHistory, desktopId } = pageOf(() => app);
const mainLayout = mainLayoutOf(() => app);
const copy = copierOf(() => env, () => app);

/** When the service acknowledged each message, per id (one per device for a sealed item). */
const acks = new Map();

const start = async () => (app = await startApp(env, { env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl } }));

const stored = (id) =>
  app.execute((id) => {
    const h = JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "null");
    const r = JSON.parse(localStorage.getItem("nembrook.sync.waiting") ?? "null");
    return {
      item: (h?.state?.items ?? []).find((i) => i.id === id) ?? null,
      recorded: (r?.accounts ?? []).some((a) => a.items.some((i) => i.id === id)),
    };
  }, id);

const deliveredTo = (peer, id) => peer.inbox.filter((m) => m.type === "clipboard_delivery" && m.message_id === id).length;

async function newPeer(name) {
  const p = await (await Peer.register(service, ada, { name })).connect();
  peers.push(p);
  return p;
}

before(async () => {
  service = await startFakeService();
  sync = syncControls(service);
  ada = service.addUser({ email: "ada@example.com", password: PASSWORD, displayName: "Ada Lovelace" });
  sync.setPolicy(ada, "required");
  // After the service's own answer (it acknowledges first).
  service.onWsMessage("clipboard_sync", (msg) => {
    if (!acks.has(msg.message_id)) acks.set(msg.message_id, []);
    acks.get(msg.message_id).push(Date.now());
  });
  env = await startEnvironment({ keyring: true });
  await newPeer("Ada's Phone");
  await newPeer("Ada's Tablet");
  await start();
  await signInThroughForm(() => app, ada.email, PASSWORD);
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
});

after(async () => {
  await Promise.all(peers.map((p) => p.close()));
  await app?.stop();
  await env?.stop();
  await service?.close();
});

/** Waits for `count` acknowledgements of the id, kills the program `delayMs` after the last, starts it again. */
async function killAfterAck(id, count, delayMs) {
  await waitFor(() => (acks.get(id)?.length ?? 0) >= count, { timeoutMs: 60000, message: `${count} acknowledgements of ${id}` });
  const last = acks.get(id).at(-1);
  await sleep(Math.max(0, last + delayMs - Date.now()));
  await app.killProgram("SIGKILL");
  await app.stop();
  app = null;
  await start();
  await waitFor(mainLayout, { timeoutMs: 60000, message: "signed in after the restart" });
}

/** After the restart: the row is synced, the record names nothing of it, and each device got it once. */
async function checkAfterRestart(id, devices, label) {
  await waitFor(async () => (await stored(id)).item?.synced === true, { timeoutMs: 60000, message: `${label}: synced after the restart` });
  await waitFor(async () => !(await stored(id)).recorded, { timeoutMs: 60000, message: `${label}: nothing waits for it` });
  // What a restart sends again goes at the socket's open; give it the time to show.
  await waitFor(() => app.execute(() => document.querySelector('[data-testid="connection-dot"]')?.dataset.status === "connected"), {
    timeoutMs: 60000,
    message: "connected after the restart",
  });
  // What a restart sends again goes out ahead of anything copied after it: once a copy made now
  // reached every device, so would have any repeat.
  const mark = await copy(`after the restart: ${label}`);
  for (const d of devices)
    await waitFor(() => deliveredTo(d, mark.id) === 1, { timeoutMs: 60000, message: `${label}: the next copy at ${d.name ?? d.id}` });
  for (const d of devices) assert.equal(deliveredTo(d, id), 1, `${label}: deliveries at ${d.name ?? d.id}`);
  const row = await stored(id);
  assert.equal(row.item.synced, true, label);
  assert.equal(row.item.uploadFailed, undefined, label);
}

test("a fresh copy sealed for two devices, killed at a table of moments after its acknowledgements", async () => {
  const [phone, tablet] = peers;
  for (const delayMs of [0, 60, 150, 300, 600, 1100]) {
    const it = await copy(`fresh ${delayMs}`);
    await killAfterAck(it.id, 2, delayMs);
    await checkAfterRestart(it.id, [phone, tablet], `fresh copy, kill ${delayMs} ms after`);
  }
});

test("a copy that waited for a device's keys, killed after that device's acknowledgement", async () => {
  for (const delayMs of [100, 400]) {
    const late = await newPeer(`Late ${delayMs}`);
    const keys = service.inject({ method: "GET", path: `/api/v1/devices/${late.id}/keys`, status: 503, body: {}, times: Infinity });
    // The desktop learns the new device when its socket opens again.
    const asked = service.requestsTo("/api/v1/devices", "GET").length;
    sync.dropSockets(await desktopId());
    await waitFor(() => service.requestsTo("/api/v1/devices", "GET").length > asked, { timeoutMs: 60000, message: "the list asked again" });
    await waitFor(
      () => app.execute(() => document.querySelector('[data-testid="connection-dot"]')?.dataset.status === "connected"),
      { timeoutMs: 60000, message: "connected again" },
    );
    // The copy is sealed for the devices of the store's list: the late one must be in it.
    await navigate(app, "devices");
    await waitFor(async () => (await app.execute(() => document.body.innerText)).includes(`Late ${delayMs}`), {
      timeoutMs: 60000,
      message: "the late device listed",
    });
    await navigate(app, "clipboard");
    const it = await copy(`waited for keys ${delayMs}`);
    await waitFor(() => keys.hits > 0, { timeoutMs: 60000, message: "the late device's keys asked" });
    const others = peers.filter((p) => p !== late);
    await waitFor(() => (acks.get(it.id)?.length ?? 0) >= others.length, { timeoutMs: 60000, message: "the others acknowledged" });
    assert.equal(deliveredTo(late, it.id), 0);
    keys.remove();
    await killAfterAck(it.id, peers.length, delayMs);
    await checkAfterRestart(it.id, peers, `waited for keys, kill ${delayMs} ms after`);
  }
});

test("a file whose reference was acknowledged after its upload, killed at moments after", async () => {
  for (const delayMs of [100, 500]) {
    const uploads = () => service.requests.filter((r) => r.path.endsWith("/files/request-upload")).length;
    const before = uploads();
    // After a start the first change only primes the capture: a text first.
    await copy(`before the file ${delayMs}`);
    await env.stopCopy();
    const file = path.join(env.root, `report-${delayMs}.txt`);
    await writeFile(file, `a small report ${delayMs}\n`);
    const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "text/uri-list"], {
      env: env.vars,
      stdio: ["pipe", "ignore", "ignore"],
    });
    const ownerGone = new Promise((r) => owner.on("exit", r));
    owner.stdin.end(`${pathToFileURL(file).href}\n`);
    let id;
    try {
      const row = await waitFor(
        async () =>
          app.execute((name) => {
            const h = JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "null");
            return (h?.state?.items ?? []).find((i) => i.fileName === name && i.fileId) ?? null;
          }, path.basename(file)),
        { timeoutMs: 60000, message: "the file uploaded" },
      );
      id = row.id;
      await killAfterAck(id, peers.length, delayMs);
    } finally {
      owner.kill();
      await ownerGone;
    }
    await checkAfterRestart(id, peers, `file, kill ${delayMs} ms after`);
    assert.equal(uploads() - before, 1, "uploaded once");
  }
});
