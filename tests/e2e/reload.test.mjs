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
import { copierOf, signInThroughForm } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { syncControls } from "../fake-service/sync-routes.mjs";

const { createJiti } = await import(path.join(repoRoot, "web/node_modules/jiti/lib/jiti.mjs"));
const { Peer } = await createJiti(import.meta.url).import(path.join(repoRoot, "web/tests/support/peer.ts"));

const PASSWORD = "reload the page";
let env, app, service, ada, phone;
const copy = copierOf(() => env, () => app);

const endings = () => (app.driver.stderr.match(/web process ended/g) ?? []).length;
const deliveries = () => phone.inbox.filter((m) => m.type === "clipboard_delivery");
/** The texts the phone got, in the order they came. */
const received = () => Promise.all(deliveries().map((d) => phone.open(d)));

function killWebProcess() {
  const web = processesBelow(app.driver.proc.pid).filter((p) => p.comm.startsWith("WebKitWebProces"));
  assert.equal(web.length, 1, JSON.stringify(web));
  process.kill(web[0].pid, "SIGKILL");
}

before(async () => {
  service = await startFakeService();
  ada = service.addUser({ email: "ada@example.com", password: PASSWORD, displayName: "Ada Lovelace" });
  // Sealed for the phone, which can then open each copy.
  syncControls(service).setPolicy(ada, "required");
  env = await startEnvironment({ keyring: true });
  phone = await (await Peer.register(service, ada, { name: "Ada's Phone" })).connect();
  app = await startApp(env, { env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl } });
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
  const first = await copy("before the kill");
  await waitFor(async () => (await received()).includes(first.content), { timeoutMs: 60000, message: "the first copy at the phone" });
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
