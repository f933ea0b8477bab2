// Two accounts taking turns on one desktop, in the real program through its own sign-in form and
// sign-out: nothing of one account is sealed for, sent to or opened by the other's devices, and
// what waits at a sign-out (copies made while the service had ended the session, items waiting
// for a device's keys) reaches that account's devices once and in order when it signs in again.
// A drop by the bound of what waits is told once. The other devices are the test support's peers.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { repoRoot, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { copierOf, mainLayoutOf, pageOf, recordNotifications, signInThroughForm } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { syncControls } from "../fake-service/sync-routes.mjs";

const { createJiti } = await import(path.join(repoRoot, "web/node_modules/jiti/lib/jiti.mjs"));
const { Peer } = await createJiti(import.meta.url).import(path.join(repoRoot, "web/tests/support/peer.ts"));

const PASSWORD = "correct horse";
const SESSION_ENDED = "The service ended your session. Sign in again to keep syncing.";

let env, app, service, sync, ada, bob, notices;
const peers = [];

// ---- the page

const { pageText, storedItems, inHistory, desktopId, connection, banner, navigate } = pageOf(() => app);
const mainLayout = mainLayoutOf(() => app);

const copy = copierOf(() => env, () => app);
const signIn = (account) => signInThroughForm(() => app, account.email, PASSWORD);

/** Settings, Sign Out, and the dialog's Sign Out. */
async function signOut() {
  await navigate("settings");
  await waitFor(() => app.clickButton("Sign Out"), { message: "sign-out button" });
  await waitFor(
    () =>
      app.execute(() => {
        const b = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === "Sign Out");
        b?.click();
        return Boolean(b);
      }),
    { message: "sign-out confirmed" },
  );
  await waitFor(async () => !(await mainLayout()), { message: "signed out" });
}

async function newPeer(user, name) {
  const p = await Peer.register(service, user, { name });
  peers.push(p);
  return p.connect();
}

const deliveriesTo = (p) => p.inbox.filter((m) => m.type === "clipboard_delivery");
const idsAt = (p) => deliveriesTo(p).map((m) => m.message_id);
const arrived = (p, item, timeoutMs = 20000) =>
  p.next((m) => m.type === "clipboard_delivery" && m.message_id === item.id, timeoutMs);
const openAll = (p) => Promise.all(deliveriesTo(p).map((d) => p.open(d)));
const sentUnder = (user) =>
  service.wsReceived.filter((r) => r.userId === user.id && r.message?.type === "clipboard_sync").map((r) => r.message);
const devicesOf = (user) => [...service.devices.values()].filter((d) => d.user_id === user.id).map((d) => d.id);

before(async () => {
  service = await startFakeService();
  sync = syncControls(service);
  sync.setOptions({ holdForOffline: true });
  ada = { email: "ada@example.com", user: service.addUser({ email: "ada@example.com", password: PASSWORD, displayName: "Ada Lovelace" }) };
  bob = { email: "bob@example.com", user: service.addUser({ email: "bob@example.com", password: PASSWORD, displayName: "Bob Babbage" }) };
  for (const a of [ada, bob]) sync.setPolicy(a.user, "required");
  env = await startEnvironment({ keyring: true });
  notices = await recordNotifications(env);
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl, PATH: notices.PATH },
  });
  ada.phone = await newPeer(ada.user, "Ada's Phone");
  bob.phone = await newPeer(bob.user, "Bob's Phone");
});

after(async () => {
  await Promise.all(peers.map((p) => p.close()));
  await app?.stop();
  await env?.stop();
  await service?.close();
});

describe("accounts on one desktop", () => {
  const copied = new Map();

  test("Ada, Bob, then Ada again, each copying right after signing in: every copy reaches its own account's phone only", async () => {
    const desktops = new Map();
    await signIn(ada);
    await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
    await copy("baseline"); // the first change the program sees may only set its baseline
    await signOut();

    for (const [who, text] of [
      [ada, "ada's first"],
      [bob, "bob's turn"],
      [ada, "ada's again"],
    ]) {
      await signIn(who);
      const item = await copy(text); // at once, before the device list is in
      await arrived(who.phone, item);
      await waitFor(async () => (await inHistory(item.content))?.synced, { message: `"${text}" synced` });
      desktops.set(who.email, await desktopId());
      copied.set(who, [...(copied.get(who) ?? []), item]);
      await signOut();
    }

    assert.notEqual(desktops.get(ada.email), desktops.get(bob.email));
    for (const [who, other] of [
      [ada, bob],
      [bob, ada],
    ]) {
      const mine = copied.get(who).map((i) => i.id);
      const theirs = copied.get(other).map((i) => i.id);
      // Ada's phone also has the copy that set the baseline; nothing of the other account's.
      assert.deepEqual(idsAt(who.phone).filter((id) => mine.includes(id)), mine);
      assert.ok(!idsAt(who.phone).some((id) => theirs.includes(id)));
      const opened = await openAll(who.phone);
      const texts = copied.get(who).map((i) => i.content);
      assert.deepEqual(opened.filter((t) => texts.includes(t)), texts);
      const own = devicesOf(who.user);
      const targets = sentUnder(who.user).flatMap((m) => m.target_devices ?? ["(all)"]);
      assert.ok(targets.every((t) => own.includes(t)), `${who.email} sent only to its own devices: ${targets}`);
      assert.ok(!targets.includes(other.phone.id));
    }
  });

  test("the service ends the session: copies before and after the notice arrive once, in order, after the banner's Sign In", async () => {
    await signIn(ada);
    await waitFor(async () => (await connection()) === "connected", { timeoutMs: 60000, message: "sync connected" });
    const me = await desktopId();
    const before = idsAt(ada.phone).length;

    const refresh = service.inject({ method: "POST", path: "/api/v1/auth/refresh", hold: true });
    service.refuseRefresh(true, { status: 401 });
    service.revokeAccessTokens(); // the phone keeps the desktop's signing key from the first test
    sync.dropSockets(me);
    await waitFor(() => refresh.hits === 1, { timeoutMs: 60000, message: "refresh asked" });
    const down = await copy(`while the socket is down ${Date.now()}`);
    refresh.release();
    await waitFor(async () => (await banner())?.includes(SESSION_ENDED), { timeoutMs: 60000, message: "session-ended banner" });
    const ended = await copy(`after the notice ${Date.now()}`);
    assert.equal(idsAt(ada.phone).length, before);

    assert.ok(await app.clickButton("Sign In"));
    service.refuseRefresh(false);
    await signIn(ada);
    await waitFor(() => idsAt(ada.phone).length >= before + 2, { timeoutMs: 60000, message: "both copies at the phone" });
    await waitFor(async () => (await inHistory(ended.content))?.synced, { message: "synced" });
    assert.equal(await desktopId(), me);
    assert.deepEqual(idsAt(ada.phone).slice(before), [down.id, ended.id]);
    const texts = await openAll(ada.phone);
    assert.deepEqual(texts.slice(before), [down.content, ended.content]);
  });

  test("items waiting for a device's keys across a sign-out and a sign-in of the same account arrive once", async () => {
    const tablet = await newPeer(ada.user, "Ada's Tablet");
    await navigate("devices");
    await waitFor(async () => (await pageText()).includes("Ada's Tablet"), { message: "tablet listed" });
    await navigate("clipboard");
    const keys = service.inject({ method: "GET", path: `/api/v1/devices/${tablet.id}/keys`, status: 503, body: {}, times: Infinity });
    const phoneBefore = idsAt(ada.phone).length;
    const items = [await copy(`for the tablet one ${Date.now()}`), await copy(`for the tablet two ${Date.now()}`)];
    for (const i of items) await arrived(ada.phone, i);
    await waitFor(() => keys.hits > 0, { message: "tablet keys asked" });
    assert.deepEqual(idsAt(tablet), []);

    await signOut();
    keys.remove();
    await signIn(ada);
    await waitFor(() => idsAt(tablet).length >= 2, { timeoutMs: 60000, message: "both items at the tablet" });
    await waitFor(async () => (await inHistory(items[1].content))?.synced, { timeoutMs: 60000, message: "synced" });
    assert.deepEqual(idsAt(tablet), items.map((i) => i.id));
    assert.deepEqual(await openAll(tablet), items.map((i) => i.content));
    assert.deepEqual(idsAt(ada.phone).slice(phoneBefore), items.map((i) => i.id)); // the phone had them already: not again
    ada.tablet = tablet;
  });

  test("230 copies while the tablet's keys fail: the newest 200 reach it, and the 30 lost are told once", async () => {
    const tablet = ada.tablet;
    const keysPath = `/api/v1/devices/${tablet.id}/keys`;
    const keys = service.inject({ method: "GET", path: keysPath, status: 503, body: {}, times: Infinity });
    // A new session for the tablet needs its keys: sign-out and sign-in forget the one held.
    await signOut();
    await signIn(ada);
    await waitFor(async () => (await connection()) === "connected", { timeoutMs: 60000, message: "sync connected" });
    const stamp = Date.now();
    const texts = Array.from({ length: 230 }, (_, i) => `burst ${stamp} ${i + 1}`);
    // The clipboard changes as the monitor reports them, one event each, straight into the page:
    // started there and polled, as 230 bridge calls in turn outlast any one script's limit.
    await app.execute((texts) => {
      window.__burst = { emitted: 0, error: null };
      (async () => {
        for (const t of texts) {
          await window.__NEMBROOK_IPC__.invoke("plugin:event|emit", {
            event: "clipboard-changed",
            payload: { content: t, content_type: "text", timestamp: Date.now() },
          });
          window.__burst.emitted++;
          await new Promise((r) => setTimeout(r, 5));
        }
      })().catch((e) => (window.__burst.error = String(e)));
    }, texts);
    const burst = () => app.execute(() => window.__burst);
    // The limit grows with the copies: a second each is far more than a busy machine needs.
    await waitFor(
      async () => {
        const b = await burst();
        return b.error !== null || b.emitted === texts.length;
      },
      { timeoutMs: texts.length * 1000, intervalMs: 250, message: "every copy emitted" },
    );
    assert.equal((await burst()).error, null);
    await waitFor(async () => (await storedItems()).some((i) => i.content === texts[229]), {
      timeoutMs: 60000,
      intervalMs: 250,
      message: "all copies taken",
    });
    const tabletBefore = idsAt(tablet).length;
    keys.remove();
    sync.dropSockets(await desktopId()); // the next socket tries the waiting devices again at once

    await waitFor(() => idsAt(tablet).length >= tabletBefore + 200, { timeoutMs: 120000, intervalMs: 500, message: "200 at the tablet" });
    const got = deliveriesTo(tablet).slice(tabletBefore);
    const byId = new Map((await storedItems()).map((i) => [i.id, i.content]));
    assert.deepEqual(got.map((d) => byId.get(d.message_id)), texts.slice(30));
    const told = () => notices.shown().filter((n) => n.includes("did not reach your other devices"));
    await waitFor(() => told().length === 1, { timeoutMs: 60000, message: "the loss told" });
    assert.deepEqual(told(), ["Nembrook|Copied items that did not reach your other devices: 30. No more than 200 can wait to be sent."]);
  });
});
