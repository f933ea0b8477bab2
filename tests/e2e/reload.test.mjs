// The shell reloads the page after its web process ends. Copies made while the page is away
// reach it in order, each once: the native side holds the events until the new page's bridge is
// up, the bridge keeps them for the capture's first listener, and the capture, finding the watch
// still on, takes them all instead of reading the clipboard as its baseline. The page cannot be
// asked once its process has gone (the automation session goes with it): the account's phone,
// the test support's peer, shows what the desktop kept and sent.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { processesBelow, repoRoot, sleep, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { recordNotifications, signInThroughForm } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { syncControls } from "../fake-service/sync-routes.mjs";

const { createJiti } = await import(path.join(repoRoot, "web/node_modules/jiti/lib/jiti.mjs"));
const { Peer } = await createJiti(import.meta.url).import(path.join(repoRoot, "web/tests/support/peer.ts"));

const PASSWORD = "reload the page";
let env, app, service, sync, ada, phone, notices;

const endings = () => (app.driver.stderr.match(/web process ended/g) ?? []).length;
const deliveries = () => phone.inbox.filter((m) => m.type === "clipboard_delivery");
const opened = new WeakMap();
/** The texts the phone got, in the order they came (null for one it could not open). */
const received = () =>
  Promise.all(
    deliveries().map((d) => {
      if (!opened.has(d)) opened.set(d, phone.open(d).catch(() => null));
      return opened.get(d);
    }),
  );

/**
 * Copies a text until the phone has it: right after a sign-in the capture may still be reading
 * its baseline, which a copy made then becomes; each try has a new number.
 */
let tries = 0;
const copyToPhone = (text) =>
  waitFor(
    async () => {
      const t = `${text} #${++tries}`;
      await env.copy(t);
      return waitFor(async () => (await received()).includes(t) && t, { timeoutMs: 8000 }).catch(() => false);
    },
    { timeoutMs: 90000, intervalMs: 0, message: `"${text}" at the phone` },
  );

function killWebProcess() {
  const web = processesBelow(app.driver.proc.pid).filter((p) => p.comm.startsWith("WebKitWebProces"));
  assert.equal(web.length, 1, JSON.stringify(web));
  process.kill(web[0].pid, "SIGKILL");
}

before(async () => {
  service = await startFakeService();
  ada = service.addUser({ email: "ada@example.com", password: PASSWORD, displayName: "Ada Lovelace" });
  sync = syncControls(service);
  // Sealed for the phone, which can then open each copy.
  sync.setPolicy(ada, "required");
  env = await startEnvironment({ keyring: true });
  notices = await recordNotifications(env);
  phone = await (await Peer.register(service, ada, { name: "Ada's Phone" })).connect();
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl, PATH: notices.PATH },
  });
  await signInThroughForm(() => app, ada.email, PASSWORD);
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
});

after(async () => {
  await env?.stopCopy();
  await phone?.close();
  await app?.stop();
  await env?.stop();
  await service?.close();
});

test("copies at 0, 300 and 600 ms after the web process is killed are each kept once, in order", async () => {
  await copyToPhone("before the kill");
  const before = endings();
  const tag = Date.now();
  const texts = [0, 300, 600].map((ms) => `copied ${ms} ms after the kill ${tag}`);
  killWebProcess();
  const started = performance.now();
  for (const [i, ms] of [0, 300, 600].entries()) {
    await sleep(Math.max(0, ms - (performance.now() - started)));
    await env.copy(texts[i]);
  }
  await waitFor(() => endings() === before + 1, { message: "web process ended" });
  const last = `after the reload ${tag}`;
  await waitFor(async () => (await received()).some((t) => texts.includes(t)), {
    timeoutMs: 90000,
    message: "the reloaded page sending",
  });
  // A copy after them shows that nothing of them is still on its way.
  await env.copy(last);
  await waitFor(async () => (await received()).includes(last), { timeoutMs: 60000, message: "the copy after the reload at the phone" });
  const got = (await received()).filter((t) => texts.includes(t) || t === last);
  assert.deepEqual(got, [...texts, last], "each once, in the order copied");
  assert.equal(endings(), before + 1, "the page ended only the once");
});

test("a large copy whose send was under way when the page ended is sent again under its id or said not sent", async () => {
  await copyToPhone("before the large copy");
  // Never acknowledged: the copy still waits when the page ends.
  sync.setOptions({ autoAck: false });
  const sent = [];
  service.onWsMessage("clipboard_sync", (msg) => sent.push(msg.message_id));
  try {
    const tag = Date.now();
    const large = `large in flight ${tag}\n${"0123456789abcdef".repeat(128 * 1024)}`;
    await env.copy(large);
    const delivery = await waitFor(
      async () => {
        const texts = await received();
        return deliveries()[texts.indexOf(large)] ?? null;
      },
      { timeoutMs: 120000, message: "the large copy written to the service" },
    );
    const id = delivery.message_id;
    const before = endings();
    killWebProcess();
    await waitFor(() => endings() === before + 1, { message: "web process ended" });
    const told = () => notices.shown().some((n) => n.includes("could not be sent to your other devices"));
    await waitFor(() => sent.filter((m) => m === id).length > 1 || told(), {
      timeoutMs: 120000,
      message: "the copy sent again under its id, or the user told",
    });
  } finally {
    sync.setOptions({ autoAck: true });
  }
});
