// Whole-program flows against the fake service run as a process: signing in through the
// window's form, a copied text reaching the history and the service, and an item pushed by
// another device of the account showing up in the history.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { repoRoot, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { sendSignIn } from "./lib/page.mjs";

const WebSocket = createRequire(path.join(repoRoot, "web/package.json"))("ws");
const EMAIL = "ada@example.com";
const PASSWORD = "correct horse";

let env, app, service, peer;

/** The fake service as its own process; resolves once it prints its address. */
async function startService() {
  const proc = spawn(process.execPath, [path.join(repoRoot, "tests/fake-service/server.mjs"), "--port", "0"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const exited = new Promise((r) => proc.on("exit", r));
  let out = "";
  proc.stdout.on("data", (d) => (out += d));
  proc.stderr.on("data", (d) => (out += d));
  const url = await waitFor(() => /listening on (http:\/\/\S+)/.exec(out)?.[1], { message: "fake service" }).catch(
    async (e) => {
      proc.kill("SIGKILL");
      await exited;
      throw e;
    },
  );
  const control = async (name, args = []) => {
    const res = await fetch(`${url}/__control/${name}`, { method: "POST", body: JSON.stringify(args) });
    if (!res.ok) throw new Error(`control ${name}: ${res.status} ${await res.text()}`);
    return res.json();
  };
  const rest = async (method, p, body, token) => {
    const res = await fetch(url + p, {
      method,
      headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${await res.text()}`);
    return res.json();
  };
  return {
    url,
    wsUrl: `${url.replace(/^http/, "ws")}/api/v1/sync/ws`,
    control,
    rest,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
      await exited;
    },
  };
}

// ---- reading the page

const pageText = () => app.execute(() => document.body.innerText);
const historyTexts = () =>
  app.execute(() => [...document.querySelectorAll('[data-testid="item-text"]')].map((e) => e.textContent));
const connection = () => app.execute(() => document.querySelector('[data-testid="connection-dot"]')?.dataset.status ?? null);
const storedItems = () =>
  app.execute(() => JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "{}")?.state?.items ?? []);

const fill = (label, value) => app.fill(label, value);
const clickButton = (text) => app.clickButton(text);

before(async () => {
  service = await startService();
  await service.control("addUser", [{ email: EMAIL, password: PASSWORD, displayName: "Ada Lovelace" }]);
  env = await startEnvironment({ keyring: true });
  app = await startApp(env, { env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl } });
});

after(async () => {
  peer?.terminate();
  await app?.stop();
  await env?.stop();
  await service?.stop();
});

describe("flows", () => {
  test("signing in through the form opens the main layout", async () => {
    // The first sign-in suggests two-factor set-up.
    await sendSignIn(() => app, EMAIL, PASSWORD, () => clickButton("Back to Settings"), "two-factor suggestion");
    await waitFor(() => app.execute(() => Boolean(document.querySelector('nav[aria-label="Main"]'))), {
      message: "main layout",
    });
    const bar = await app.execute(() => ({
      current: document.querySelector('[aria-current="page"]')?.textContent,
      avatar: document.querySelector('[data-testid="user-avatar"]')?.textContent,
    }));
    assert.deepEqual(bar, { current: "Clipboard", avatar: "AL" });
    const logins = (await service.control("requests")).filter((r) => r.path === "/api/v1/auth/login");
    assert.deepEqual(logins.map((r) => [r.body.email, r.status]), [[EMAIL, 200]]);

    // Registered as a device, the window connects to the sync socket.
    await waitFor(async () => (await connection()) === "connected", { timeoutMs: 15000, message: "sync connected" });
  });

  test("a navigate event switches the screen; the global hotkey brings the hidden window back", async () => {
    assert.deepEqual(await app.invoke("plugin:event|emit", { event: "navigate", payload: "devices" }), { ok: true, value: null });
    await waitFor(
      () => app.execute(() => document.querySelector('[aria-current="page"]')?.textContent === "Devices"),
      { message: "devices screen" },
    );
    await app.invoke("plugin:event|emit", { event: "navigate", payload: "clipboard" });
    await waitFor(() => app.execute(() => document.querySelector("main")?.dataset.screen === "clipboard"), {
      message: "history screen",
    });

    const mapped = async () => (await env.windows()).find((w) => w.title === "Nembrook")?.mapped;
    assert.deepEqual(await app.invoke("plugin:window|hide"), { ok: true, value: null });
    await waitFor(async () => (await mapped()) === false, { message: "window hidden" });
    await env.pressKeys("Super_L", "v");
    await waitFor(async () => (await mapped()) === true, { message: "window shown by the hotkey" });
    await waitFor(async () => (await app.invoke("plugin:window|is_focused")).value === true, { message: "window focused" });
  });

  test("a text copied on this desktop appears in the history and reaches the service", async () => {
    // The monitor starts watching two seconds after start-up; a copy made before that is not seen.
    await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
    let text;
    await waitFor(
      async () => {
        text = `copied on the desktop ${Date.now()}`;
        await env.copy(text);
        return waitFor(async () => (await historyTexts()).some((t) => t.includes(text)), { timeoutMs: 3000 }).catch(
          () => false,
        );
      },
      { timeoutMs: 12000, intervalMs: 0, message: "copied text in the history" },
    );
    const item = (await storedItems()).find((i) => i.content === text);
    assert.ok(item, "item stored in the history");

    const sent = await waitFor(
      async () =>
        (await service.control("wsReceived")).find(
          (r) => r.message.type === "clipboard_sync" && r.message.message_id === item.id,
        ),
      { timeoutMs: 10000, message: "clipboard_sync at the service" },
    );
    assert.equal(sent.message.content_type, "text");
    // Sealed under the group session: the text itself does not travel.
    assert.notEqual(sent.message.session_id, "plaintext-dev");
    assert.equal(sent.message.content, undefined);
    const wire = Buffer.from(sent.message.encrypted_content).toString("latin1");
    assert.ok(wire.length > 0 && !wire.includes(text), "content is not sent in the clear");
    // The service's acknowledgement marks the item synced.
    await waitFor(async () => (await storedItems()).find((i) => i.id === item.id)?.synced === true, {
      message: "item marked synced",
    });
  });

  test("an item pushed by another device of the account appears in the history", async () => {
    const { access_token: token } = await service.rest("POST", "/api/v1/auth/login", { email: EMAIL, password: PASSWORD });
    const { device_id: peerId } = await service.rest(
      "POST",
      "/api/v1/devices",
      { device_name: "Ada's Phone", platform: "android", device_fingerprint: "fp-peer" },
      token,
    );
    peer = new WebSocket(`${service.wsUrl}?token=${encodeURIComponent(token)}&device_id=${encodeURIComponent(peerId)}`);
    await new Promise((resolve, reject) => {
      peer.once("open", resolve);
      peer.once("error", reject);
    });

    const text = `sent from the phone ${Date.now()}`;
    peer.send(
      JSON.stringify({
        type: "clipboard_sync",
        message_id: `peer-${Date.now()}`,
        encrypted_content: [...Buffer.from(text, "utf8")],
        session_id: "plaintext-dev",
        message_index: 0,
        content_type: "text",
        lamport_ts: 1,
        source_platform: "android",
        target_devices: null,
        source_app: null,
      }),
    );
    await waitFor(async () => (await historyTexts()).some((t) => t.includes(text)), {
      timeoutMs: 10000,
      message: "pushed item in the history",
    });
    const item = (await storedItems()).find((i) => i.content === text);
    assert.equal(item?.contentType, "text");
  });
});
