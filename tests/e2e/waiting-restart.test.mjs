// What waits to go to the service survives the program being killed: with the account's policy request
// failing, copies wait; the program is killed and started again on the same HOME, and once the
// service answers each copy reaches the account's phone once, in order. The phone is the test
// support's peer.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { repoRoot, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { copierOf, mainLayoutOf, pageOf, recordNotifications, signInThroughForm } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { syncControls } from "../fake-service/sync-routes.mjs";

const { createJiti } = await import(path.join(repoRoot, "web/node_modules/jiti/lib/jiti.mjs"));
const { Peer } = await createJiti(import.meta.url).import(path.join(repoRoot, "web/tests/support/peer.ts"));

const PASSWORD = "correct horse";
let env, app, service, ada, phone, notices;
const { inHistory } = pageOf(() => app);
const mainLayout = mainLayoutOf(() => app);

const start = async () =>
  (app = await startApp(env, { env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl, PATH: notices.PATH } }));

const copy = copierOf(() => env, () => app);

/** Ends the program of this run at once, as a crash would: no page hide, no last write. */
async function killProgram() {
  assert.ok(app.programPid(), "the program's process");
  await app.killProgram("SIGKILL");
}

const deliveries = () => phone.inbox.filter((m) => m.type === "clipboard_delivery");
const recordedIds = () =>
  app.execute(() => {
    const r = JSON.parse(localStorage.getItem("nembrook.sync.waiting") ?? "null");
    return (r?.accounts ?? []).flatMap((a) => a.items.map((i) => i.id));
  });

before(async () => {
  service = await startFakeService();
  const sync = syncControls(service);
  sync.setOptions({ holdForOffline: true });
  ada = service.addUser({ email: "ada@example.com", password: PASSWORD, displayName: "Ada Lovelace" });
  sync.setPolicy(ada, "required");
  env = await startEnvironment({ keyring: true });
  notices = await recordNotifications(env);
  phone = await (await Peer.register(service, ada, { name: "Ada's Phone" })).connect();
  await start();
});

after(async () => {
  await phone?.close();
  await app?.stop();
  await env?.stop();
  await service?.close();
});

test("copies waiting for the account's policy when the program is killed reach the phone once, in order, after the restart", async () => {
  // Never known on this desktop: every ask fails until the service answers again.
  const policy = service.inject({ method: "GET", path: "/api/v1/auth/me/e2ee", status: 503, body: {}, times: Infinity });
  await signInThroughForm(() => app, ada.email, PASSWORD);
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });

  const copied = [];
  for (const text of ["first", "second", "third"]) copied.push(await copy(text));
  const ids = copied.map((it) => it.id);
  await waitFor(async () => {
    const recorded = await recordedIds();
    return ids.every((id) => recorded.includes(id));
  }, { message: "the waiting copies written down" });
  assert.deepEqual((await recordedIds()).filter((id) => ids.includes(id)), ids);
  assert.ok(policy.hits > 0);
  assert.deepEqual(deliveries(), []);

  await killProgram();
  await app.stop();
  app = null;
  await start();
  // The session comes back from the keyring.
  await waitFor(mainLayout, { timeoutMs: 60000, message: "signed in after the restart" });
  const before = policy.hits;
  await waitFor(() => policy.hits > before, { timeoutMs: 60000, message: "the policy asked again" });
  assert.deepEqual(deliveries(), []);
  policy.remove();

  await waitFor(() => ids.every((id) => deliveries().some((m) => m.message_id === id)), {
    timeoutMs: 60000,
    message: "the copies at the phone",
  });
  await waitFor(async () => (await Promise.all(copied.map((it) => inHistory(it.content)))).every((it) => it?.synced), {
    message: "the copies synced",
  });
  await new Promise((r) => setTimeout(r, 1500)); // a second copy would show by now
  const got = deliveries().filter((m) => ids.includes(m.message_id));
  assert.deepEqual(
    got.map((m) => m.message_id),
    ids,
  );
  const lamports = got.map((m) => m.lamport_ts);
  assert.deepEqual(lamports, [...lamports].sort((a, b) => a - b));
  assert.deepEqual(await Promise.all(got.map((d) => phone.open(d))), copied.map((it) => it.content));
  await waitFor(async () => (await recordedIds()).length === 0, { message: "nothing waits any more" });
});
