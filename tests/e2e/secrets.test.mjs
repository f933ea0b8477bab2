// The secret store commands over the real bridge against gnome-keyring on the test's bus.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startApp, startEnvironment } from "./lib/harness.mjs";

let env, app;

before(async () => {
  env = await startEnvironment({ keyring: true });
  app = await startApp(env);
});

after(async () => {
  await app?.stop();
  await env?.stop();
});

test("write, read, remove; an absent entry reads as null", async () => {
  const name = "nembrook.e2ee.identity.v1";
  assert.deepEqual(await app.invoke("secret_read", { name }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("secret_write", { name, value: "s3cr\u00e9t" }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("secret_read", { name }), { ok: true, value: "s3cr\u00e9t" });
  assert.deepEqual(await app.invoke("secret_write", { name, value: "second" }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("secret_read", { name }), { ok: true, value: "second" });
  assert.deepEqual(await app.invoke("secret_remove", { name }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("secret_read", { name }), { ok: true, value: null });
});

test("a locked store is an error, never absent", async () => {
  await app.invoke("secret_write", { name: "nembrook.access_token", value: "t" });
  await env.dbusSend(["--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
    "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/aliases/default"]);
  const r = await app.invoke("secret_read", { name: "nembrook.access_token" });
  assert.equal(r.ok, false, JSON.stringify(r));
  assert.match(r.error, /^Secret store error: /);
  const missing = await app.invoke("secret_read", { name: "missing" });
  assert.equal(missing.ok, false, `a name the locked store cannot look up is not absent: ${JSON.stringify(missing)}`);
});

test("missing arguments are refused before the store is asked", async () => {
  assert.deepEqual(await app.invoke("secret_write", { name: "x" }), {
    ok: false,
    error: "invalid args `value` for command `secret_write`: command secret_write missing required key value",
  });
});
