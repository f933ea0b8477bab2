// Large items both ways between this desktop and another device of the account, in the real
// web view (its crypto is the web engine's own, not Node's), under both encryption policies;
// and a delivery whose handling ended the web process is not opened again after the reload.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { processesBelow, repoRoot, sleep, startApp, startEnvironment, unlessProgramEnds, waitFor } from "./lib/harness.mjs";
import { recordNotifications } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { syncControls } from "../fake-service/sync-routes.mjs";

const requireFromWeb = createRequire(path.join(repoRoot, "web/package.json"));
// The test support's peer is TypeScript on the front end's own crypto: loaded as it stands.
const { createJiti } = requireFromWeb("jiti");
const { Peer } = await createJiti(path.join(repoRoot, "web/package.json")).import(
  path.join(repoRoot, "web/tests/support/peer.ts"),
);

const EMAIL = "grace@example.com";
const PASSWORD = "large items";
const KIB = 1024;
const MIB = 1024 * KIB;

let env, app, service, sync, user, peer, desktopId;
let serial = 0;

/** A text of `bytes` UTF-8 bytes with a unique start (the repeat rule looks at the first 1000 units). */
function textOf(bytes) {
  const head = `item ${++serial} ${Date.now()} `;
  const unit = "Grüße, 世界! 0123456789 abcdefghijklmnopqrstuvwxyz\n";
  const text = head + unit.repeat(Math.floor((bytes - Buffer.byteLength(head)) / Buffer.byteLength(unit)));
  return text + "x".repeat(bytes - Buffer.byteLength(text));
}

/** A limit scaled to the bytes moved: a minute, and ten seconds more a MiB, for a busy machine. */
const limitFor = (bytes) => 60000 + Math.ceil(bytes / MIB) * 10000;

const endings = () => (app.driver.stderr.match(/web process ended/g) ?? []).length;
const connected = () =>
  app.execute(() => document.querySelector('[data-testid="connection-dot"]')?.dataset.status === "connected");

/** The display's clipboard text, read as another program would (small texts only: see below). */
function readClipboard() {
  return new Promise((resolve, reject) => {
    const c = spawn("xclip", ["-selection", "clipboard", "-o"], { env: env.vars, stdio: ["ignore", "pipe", "ignore"] });
    const parts = [];
    const t = setTimeout(() => c.kill("SIGKILL"), 10000);
    c.stdout.on("data", (d) => parts.push(d));
    c.on("error", reject);
    c.on("exit", (code) => {
      clearTimeout(t);
      resolve(code === 0 ? Buffer.concat(parts).toString("utf8") : null);
    });
  });
}

/** The peer's next matching message; fails at once when the program has ended. */
const next = (pred, timeoutMs) => unlessProgramEnds(peer.next(pred, timeoutMs));

const fill = (label, value) => app.fill(label, value);
const clickButton = (text) => app.clickButton(text);

/** The desktop notifications shown so far: a stand-in notify-send writes each one down. */
let notifications = () => [];

async function setPolicy(mode) {
  sync.setPolicy(user, mode, { push: true });
  // The push reaches the page over the socket it holds; a moment for it to be read.
  await sleep(500);
}

/**
 * The group scheme: the peer asks this desktop for its group session, as a new device of the
 * account does. The session ratchets: what the answer holds opens the items sent after it.
 */
async function takeGroupSession() {
  const seen = peer.inbox.length;
  peer.send({ type: "session_key_request", identity_key: peer.group.getPublicKeys().identityKey });
  const answer = await next((m) => m.type === "session_key_delivery" && peer.inbox.indexOf(m) >= seen, 60000);
  peer.group.importSessionKey(answer.encrypted_session_key, answer.identity_key);
}

/** Opens a delivery the peer received from this desktop, under either scheme. */
async function openAtPeer(delivery) {
  if (delivery.session_id === "plaintext-dev") return Buffer.from(delivery.encrypted_content).toString("utf8");
  if (String(delivery.session_id).startsWith("v1:")) return peer.open(delivery);
  return peer.group.decryptClipboard(
    Buffer.from(delivery.encrypted_content).toString("base64"),
    delivery.session_id,
    delivery.message_index,
  );
}

before(async () => {
  service = await startFakeService({ port: 0 });
  sync = syncControls(service);
  user = service.addUser({ email: EMAIL, password: PASSWORD, displayName: "Grace Hopper" });
  env = await startEnvironment({ keyring: true });
  const recorded = await recordNotifications(env);
  notifications = recorded.shown;
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl, PATH: recorded.PATH },
  });
  // Auto-paste on: an item that arrives is written into the clipboard, where the test reads it whole.
  await app.execute(() => {
    localStorage.setItem("nembrook.settings", JSON.stringify({ state: { autoPaste: true, showNotifications: true }, version: 0 }));
    location.reload();
  });
  await sleep(500);
  await waitFor(async () => (await fill("Email", EMAIL)) && (await fill("Password", PASSWORD)), { timeoutMs: 60000, message: "sign-in form" });
  assert.ok(await clickButton("Sign In"));
  await waitFor(() => clickButton("Back to Settings"), { timeoutMs: 60000, message: "two-factor suggestion" });
  await waitFor(connected, { timeoutMs: 60000, message: "sync connected" });
  desktopId = [...service.devices.values()].find((d) => d.user_id === user.id).id;
  peer = await Peer.register(service, user, { name: "Grace's Phone", platform: "android" });
  await peer.connect();
  // The desktop learns of the new device when its list is reloaded: the socket's reconnect does it.
  sync.dropSockets(desktopId);
  await waitFor(async () => !(await connected()), { message: "socket dropped" }).catch(() => undefined);
  await waitFor(connected, { timeoutMs: 60000, message: "sync connected again" });
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
});

after(async () => {
  await peer?.close();
  await app?.stop();
  await env?.stop();
  await service?.close();
});

const SIZES = [
  ["1 KiB", KIB],
  ["16 KiB", 16 * KIB],
  ["64 KiB", 64 * KIB],
  ["1 MiB", MIB],
  ["10 MiB", 10 * MIB],
];

for (const policy of ["off", "required"]) {
  describe(`policy "${policy}"`, () => {
    before(() => setPolicy(policy));

    for (const [label, bytes] of SIZES) {
      test(`${label} to this desktop arrives whole`, async () => {
        const before = endings();
        const text = textOf(bytes);
        const messageId = `peer-${policy}-${bytes}-${Date.now()}`;
        if (policy === "required") await peer.sendSealed(desktopId, text, { messageId });
        else peer.sendPlain(text, { messageId });
        await waitFor(() => notifications().some((n) => n.startsWith(`Clipboard from Android|${text.slice(0, 30)}`)), {
          timeoutMs: limitFor(bytes),
          message: `the ${label} item announced`,
        });
        // Read through the program: its clipboard reads take turns, and an xclip owner serves
        // one reader of a large text at a time.
        await waitFor(async () => (await app.invoke("get_clipboard")).value === text, {
          timeoutMs: limitFor(bytes),
          intervalMs: 1000,
          message: `the ${label} item in the clipboard`,
        });
        assert.equal(endings(), before, "the web process never ended");
      });
    }

    // Through xclip for every size; the largest also through set_clipboard, and a small copy
    // after each road shows that copies after a large one are captured too.
    const roads = [...SIZES.map(([label, bytes]) => [label, bytes, "xclip"]), ["10 MiB", 10 * MIB, "set_clipboard"], ["1 KiB after it", KIB, "xclip"]];
    for (const [label, bytes, road] of roads) {
      test(`${label} copied here with ${road} reaches the other device byte for byte`, async () => {
        const before = endings();
        const text = textOf(bytes);
        if (policy === "off") await takeGroupSession();
        let seen = peer.inbox.length;
        if (road === "xclip") await env.copy(text);
        else {
          // Started in the page and polled: the write of a large text can outlast one script.
          await app.execute((content) => {
            window.__written = null;
            window.__NEMBROOK_IPC__.invoke("set_clipboard", { content }).then(
              () => (window.__written = { ok: true }),
              (error) => (window.__written = { ok: false, error: String(error) }),
            );
          }, text);
          const r = await waitFor(() => app.execute(() => window.__written), {
            timeoutMs: limitFor(bytes),
            intervalMs: 250,
            message: `the ${label} text written`,
          });
          assert.equal(r.ok, true, JSON.stringify(r).slice(0, 200));
        }
        // On a loaded machine the read-back of an item pasted here can come after its mark has
        // lapsed and go out once more: such an earlier item is passed over, not counted. Under
        // the group scheme one sealed before the session this test took is refused by its index
        // (before anything is decrypted): it cannot be this copy, made after that session.
        let opened = null;
        for (let tries = 0; tries < 3 && opened !== text; tries++) {
          const delivery = await next(
            (m) => m.type === "clipboard_delivery" && peer.inbox.indexOf(m) >= seen && m.from_device_id === desktopId,
            limitFor(bytes) + 30000,
          );
          seen = peer.inbox.indexOf(delivery) + 1;
          assert.equal(policy === "required", String(delivery.session_id).startsWith("v1:"), `session ${delivery.session_id}`);
          try {
            opened = await openAtPeer(delivery);
          } catch (e) {
            if (!(policy === "off" && /is behind current chain index/.test(String(e)))) throw e;
            tries--; // not this copy, nor a try at it
          }
        }
        assert.equal(opened?.length, text.length);
        assert.ok(opened === text, "same text");
        assert.equal(endings(), before, "the web process never ended");
      });
    }
  });
}

test("1 MiB sealed to this desktop, with the service closing the socket right behind it, is in the history and pasted", async () => {
  await setPolicy("required");
  const before = endings();
  const text = textOf(MIB);
  const head = text.slice(0, 30);
  const messageId = `peer-then-close-${Date.now()}`;
  const first = service.wsClients.find((c) => c.deviceId === desktopId && c.ws.readyState === 1);
  assert.ok(first, "the desktop's socket");
  // The delivery is written whole, then the close behind it.
  service.onWsMessage("clipboard_sync", (m) => {
    if (m.message_id === messageId) first.ws.close(1001, "going away");
  });
  await peer.sendSealed(desktopId, text, { messageId });
  const delivered = await waitFor(() => sync.deliveries.find((d) => d.message.message_id === messageId), {
    timeoutMs: 60000,
    message: "delivered by the service",
  });
  assert.ok(JSON.stringify(delivered.message).length > 3_500_000, "a frame of some 3.6 million characters");

  await waitFor(() => notifications().some((n) => n.startsWith(`Clipboard from Android|${head}`)), {
    timeoutMs: 60000,
    message: "the item announced",
  });
  await waitFor(async () => (await app.invoke("get_clipboard")).value === text, {
    timeoutMs: 60000,
    intervalMs: 1000,
    message: "the item in the clipboard",
  });
  await app.invoke("plugin:event|emit", { event: "navigate", payload: "clipboard" });
  await waitFor(async () => (await app.execute(() => document.body.innerText)).includes(head), { message: "the item in the history" });
  assert.ok(!service.wsClients.includes(first), "that socket was closed");
  await waitFor(connected, { timeoutMs: 60000, message: "connected again" });
  assert.equal(endings(), before, "the web process never ended");
});

// Last: the automation session does not outlive the web process, so after the reload the test
// watches the page through the service, the clipboard and the notifications only.
test("a delivery that ended the web process is skipped after the reload, and the user told once", async () => {
  await setPolicy("required");
  const text = textOf(64 * KIB);
  const head = text.slice(0, 30);
  const sealed = await peer.sealOnly(desktopId, text, { messageId: `peer-crash-${Date.now()}` });
  // The page's own cipher call is held, and the web process is ended while it waits.
  await app.execute(() => {
    crypto.subtle.decrypt = () => {
      window.__heldDelivery = true;
      return new Promise(() => undefined);
    };
  });
  const before = endings();
  const count = (prefix) => notifications().filter((n) => n.startsWith(prefix)).length;
  const toldBefore = count("Couldn't decrypt clipboard|");
  const socket = () => service.wsClients.find((c) => c.deviceId === desktopId && c.ws.readyState === 1);
  const first = socket();
  peer.send(sealed);
  await waitFor(() => app.execute(() => window.__heldDelivery === true), { timeoutMs: 60000, message: "delivery held" });
  const web = processesBelow(app.driver.proc.pid).filter((p) => p.comm.startsWith("WebKitWebProces"));
  assert.equal(web.length, 1, JSON.stringify(web));
  process.kill(web[0].pid, "SIGKILL");
  await waitFor(() => endings() === before + 1, { message: "web process ended" });
  await waitFor(() => socket() && socket() !== first, { timeoutMs: 60000, message: "the reloaded page connected" });

  // The service offers it again at every connection: twice here, then a fresh item.
  peer.send(sealed);
  await waitFor(() => count("Couldn't decrypt clipboard|") === toldBefore + 1, { timeoutMs: 60000, message: "the user told" });
  peer.send(sealed);
  const next = textOf(KIB);
  await peer.sendSealed(desktopId, next, { messageId: `peer-after-${Date.now()}` });
  await waitFor(async () => (await readClipboard()) === next, { timeoutMs: 60000, message: "the next item pasted" });
  await waitFor(() => count(`Clipboard from Android|${next.slice(0, 30)}`) === 1, { message: "the next item announced" });
  assert.equal(count("Couldn't decrypt clipboard|"), toldBefore + 1, "told once");
  assert.equal(count(`Clipboard from Android|${head}`), 0, "the item that ended the page was never opened");
  assert.equal(endings(), before + 1, "the page ended only the once");
});
