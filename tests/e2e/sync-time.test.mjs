// Sync over time in the real program, where its encryption runs in the web view: a service whose
// clock is hours behind, an outage before anything was sealed, a device reinstalled with new
// keys, a device removed from the account, and a session the service ended. The other devices
// are the test support's peers (real keys) against the fake service, run in this process.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { repoRoot, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { pageOf, sendSignIn } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { syncControls } from "../fake-service/sync-routes.mjs";

// The peer is written in TypeScript beside the front end's tests; the front end's toolchain
// loads it (and the front end's own encryption code) here.
const { createJiti } = await import(path.join(repoRoot, "web/node_modules/jiti/lib/jiti.mjs"));
const { Peer } = await createJiti(import.meta.url).import(path.join(repoRoot, "web/tests/support/peer.ts"));

const EMAIL = "ada@example.com";
const PASSWORD = "correct horse";
const HOUR = 3_600_000;
const SESSION_ENDED = "The service ended your session. Sign in again to keep syncing.";

let env, app, service, sync, user;
const peers = [];

// ---- the page

const { pageText, storedItems, inHistory, desktopId, connection, banner, navigate } = pageOf(() => app);

const fill = (label, value) => app.fill(label, value);
const clickButton = (text) => app.clickButton(text);

/** Copies a text (`text()` gives the one to copy) until the program has taken it into its history. */
async function copyUntilTaken(text, what) {
  return waitFor(
    async () => {
      const t = text();
      await env.copy(t);
      return waitFor(() => inHistory(t), { timeoutMs: 3000 }).catch(() => false);
    },
    { timeoutMs: 60000, intervalMs: 0, message: what },
  );
}
const copy = (text) => copyUntilTaken(() => text, `"${text}" in the history`);

/** The first change the program sees only sets its baseline: copy fresh texts until one is taken. */
async function primeClipboard() {
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
  await copyUntilTaken(() => `baseline ${Date.now()}`, "a first copy in the history");
}

async function newPeer(name, opts = {}) {
  const p = await Peer.register(service, user, { name, ...opts });
  peers.push(p);
  return p.connect();
}

const deliveriesTo = (p) => p.inbox.filter((m) => m.type === "clipboard_delivery");
const sentByDesktop = async (type) => sync.sentBy(await desktopId(), type);

/** A sealed item from a peer, and a marker after it from `markerFrom`: once the marker shows, the item was handled. */
async function fromPeer(p, text, markerFrom = p) {
  const me = await desktopId();
  const id = `${p.id}-${Date.now()}-${Math.random()}`;
  await p.sendSealed(me, text, { messageId: id });
  const marker = `marker after ${id}`;
  await markerFrom.sendSealed(me, marker, { messageId: `${id}-m` });
  await waitFor(() => inHistory(marker), { timeoutMs: 15000, message: `marker after "${text}"` });
  return inHistory(text);
}

before(async () => {
  service = await startFakeService();
  sync = syncControls(service);
  sync.setOptions({ holdForOffline: true });
  user = service.addUser({ email: EMAIL, password: PASSWORD, displayName: "Ada Lovelace" });
  env = await startEnvironment({ keyring: true });
  app = await startApp(env, { env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl } });
});

after(async () => {
  await Promise.all(peers.map((p) => p.close()));
  await app?.stop();
  await env?.stop();
  await service?.close();
});

describe("sync over time", () => {
  let phone;

  test("with the service's clock 2 hours behind, the socket connects with the token the sign-in issued", async () => {
    service.advanceClock(-2 * HOUR);
    // The first sign-in suggests two-factor set-up.
    await sendSignIn(() => app, EMAIL, PASSWORD, () => clickButton("Back to Settings"), "two-factor suggestion");
    await waitFor(async () => (await connection()) === "connected", { timeoutMs: 60000, message: "sync connected" });
    const me = await desktopId();
    assert.ok(service.wsClients.some((c) => c.deviceId === me));
    assert.deepEqual(service.requestsTo("/api/v1/auth/refresh"), []);
    await primeClipboard();
  });

  test("an outage before the first seal: items copied meanwhile all arrive once and in order after it", async () => {
    phone = await newPeer("Phone", { fingerprint: "fp-phone" });
    sync.setPolicy(user, "required", { push: true });
    // The desktop knows the phone: the devices screen lists it.
    await navigate("devices");
    await waitFor(async () => (await pageText()).includes("Phone"), { message: "phone listed" });
    await navigate("clipboard");

    const texts = ["offline one", "offline two", "offline three", "offline four", "offline five"];
    const items = [];
    service.setOffline(true);
    try {
      await waitFor(async () => (await connection()) !== "connected", { message: "connection lost" });
      for (const t of texts) items.push(await copy(t));
      assert.deepEqual((await sentByDesktop("clipboard_sync")).filter((m) => m.target_devices !== null), []);
    } finally {
      service.setOffline(false);
    }
    await phone.connect();

    await waitFor(() => deliveriesTo(phone).length >= 5, { timeoutMs: 60000, message: "five items at the phone" });
    const got = deliveriesTo(phone);
    assert.deepEqual(got.map((d) => d.message_id), items.map((i) => i.id));
    assert.deepEqual(await Promise.all(got.map((d) => phone.open(d))), texts);
    await waitFor(async () => (await storedItems()).filter((i) => texts.includes(i.content)).every((i) => i.synced), {
      message: "items marked synced",
    });
    assert.equal((await sentByDesktop("clipboard_sync")).filter((m) => m.target_devices !== null).length, 5);
  });

  test("after a reinstall with new keys, items flow both ways and the replaced key is refused", async () => {
    assert.ok(await fromPeer(phone, "from the phone before"));
    const keysPath = `/api/v1/devices/${phone.id}/keys`;
    const asked = service.requestsTo(keysPath).length;
    const fresh = await newPeer("Phone", { fingerprint: "fp-phone" });
    assert.equal(fresh.id, phone.id);
    await waitFor(() => service.requestsTo(keysPath).length > asked, { message: "keys asked again" });

    const sent = await copy(`after the reinstall ${Date.now()}`);
    const d = await fresh.next((m) => m.type === "clipboard_delivery" && m.message_id === sent.id, 15000);
    assert.equal(await fresh.open(d), sent.content);
    await waitFor(async () => (await inHistory(sent.content))?.synced, { message: "synced" });

    assert.ok(await fromPeer(fresh, "from the new install"));
    assert.equal(await fromPeer(phone, "signed with the replaced key", fresh), undefined);
    phone = fresh;
  });

  test("a removed device's new item is refused, and nothing is sealed to it after the list reloads", async () => {
    const laptop = await newPeer("Laptop");
    await navigate("devices");
    await waitFor(async () => (await pageText()).includes("Laptop"), { message: "laptop listed" });
    assert.ok(await fromPeer(laptop, "from the laptop while listed"));

    sync.removeDevice(laptop.id);
    await navigate("clipboard");
    await navigate("devices");
    // On the devices screen, not on the one passed on the way there, where no device is named.
    const onDevices = () => app.execute(() => document.querySelector("main")?.dataset.screen === "devices");
    await waitFor(async () => (await onDevices()) && !(await pageText()).includes("Laptop"), { message: "laptop gone from the list" });
    assert.equal(await fromPeer(laptop, "from the removed laptop", phone), undefined);

    const sent = await copy(`after the removal ${Date.now()}`);
    await phone.next((m) => m.type === "clipboard_delivery" && m.message_id === sent.id, 15000);
    const messages = (await sentByDesktop("clipboard_sync")).filter((m) => m.message_id === sent.id);
    assert.deepEqual(messages.map((m) => m.target_devices), [[phone.id]]);
    assert.equal(deliveriesTo(laptop).some((m) => m.message_id === sent.id), false);
  });

  test("a refresh the service refuses tells the user to sign in again, once, and asks nothing more", async () => {
    const refreshes = () => service.requestsTo("/api/v1/auth/refresh").length - before;
    const before = service.requestsTo("/api/v1/auth/refresh").length;
    service.refuseRefresh(true);
    service.revokeAccessTokens();
    await navigate("clipboard");
    await navigate("devices"); // the list request meets a 401 and the refresh is refused
    await waitFor(async () => (await banner())?.includes(SESSION_ENDED), { message: "session-ended banner" });
    assert.equal(await banner(), `${SESSION_ENDED}Sign In`);
    assert.equal(refreshes(), 1);

    const lists = service.requestsTo("/api/v1/devices", "GET").length;
    await navigate("clipboard");
    await navigate("devices");
    await waitFor(() => service.requestsTo("/api/v1/devices", "GET").slice(lists).some((r) => r.status === 401), {
      message: "another refused request",
    });
    assert.equal(refreshes(), 1);
    // Still signed in until the user chooses to sign in again.
    assert.ok(await app.execute(() => Boolean(document.querySelector('nav[aria-label="Main"]'))));

    assert.ok(await clickButton("Sign In"));
    await waitFor(async () => (await fill("Email", EMAIL)) && !(await banner()), { message: "sign-in form" });
  });
});
