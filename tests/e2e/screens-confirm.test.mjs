// Confirmed actions in the real web view against the fake service: a deletion the service
// refused or dropped is told as failed and its rows stay, each confirmation sends one request
// however often Enter is pressed while a slow service works, and after a deletion from the
// keyboard the focus is on a neighbour and Tab goes on from there.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { historyControls } from "../fake-service/history-routes.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { sleep, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { KEY, focused, navigate, openWith, press, signedInBy } from "./lib/keyboard.mjs";

const minutesAgo = (m) => new Date(Date.now() - m * 60000).toISOString();
const ROWS = Array.from({ length: 8 }, (_, i) => ({ id: `r-${i + 1}`, content: `note ${i + 1}`, created_at: minutesAgo(i + 1) }));
// Listed after this device, the most recently seen first.
const DEVICES = ["dev-a", "dev-b", "dev-c", "dev-d"];
const VAULTS = [
  { id: "v-1", name: "One" },
  { id: "v-2", name: "Two", items: [{ id: "vi-1", vault_id: "v-2", clip_id: "r-7", added_at: minutesAgo(1) }] },
  { id: "v-3", name: "Three" },
];
const SLOW_MS = 2000;

describe("confirmed actions", () => {
  let service, env, app, user;

  const rowIds = () => app.execute(() => [...document.querySelectorAll('[data-testid="history-item"]')].map((r) => r.dataset.itemId));
  const toastText = () => app.execute(() => document.querySelector('[role="status"]')?.textContent ?? null);
  const boxOpen = () => app.execute(() => document.querySelectorAll('[role="dialog"]').length > 0);
  const sent = (method, path) => service.requests.filter((r) => r.method === method && r.path === path).length;

  /** The open box's question is `title`: Tab from Cancel to `confirm`, then Enter `times` times. */
  async function confirmBox(title, confirm, times = 1) {
    await waitFor(async () => (await focused(app)).dialog === title, { message: `focus in "${title}"` });
    assert.equal((await focused(app)).name, "Cancel", "a box that destroys starts on Cancel");
    await press(app, KEY.Tab);
    assert.equal((await focused(app)).name, confirm);
    for (let i = 0; i < times; i++) {
      if (i > 0) await sleep(150);
      await press(app, KEY.Enter);
    }
  }

  async function toastSays(pattern) {
    await waitFor(async () => pattern.test((await toastText()) ?? ""), { message: `a toast like ${pattern}` });
  }

  /** Leaves the history and comes back: the screen fetches the service's history again. */
  async function nextFetch() {
    const before = sent("GET", "/api/v1/sync/clips");
    await navigate(app, "settings");
    await navigate(app, "clipboard");
    await waitFor(
      () => service.requests.filter((r) => r.method === "GET" && r.path === "/api/v1/sync/clips" && r.status !== undefined).length > before,
      { message: "the next history fetch" },
    );
    await sleep(300);
  }

  before(async () => {
    service = await startFakeService();
    user = service.addUser({ email: "kim@example.com", password: "correct horse", displayName: "Kim" });
    historyControls(service).addClips(user, ROWS);
    for (const v of VAULTS) historyControls(service).addVault(user, v);
    for (const [i, id] of DEVICES.entries()) {
      service.devices.set(id, { id, user_id: user.id, device_name: `Phone ${id.slice(-1).toUpperCase()}`, platform: "android", last_seen_at: minutesAgo(i + 1) });
    }
    env = await startEnvironment({ keyring: true });
    app = await startApp(env, {
      env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
    });
    await signedInBy(service, app, user);
    await waitFor(async () => (await rowIds()).length === ROWS.length, { timeoutMs: 60000, message: "the history" });
  });

  after(async () => {
    await app?.stop();
    await env?.stop();
    await service?.close();
  });

  for (const [how, fault] of [
    ["refused", { status: 500, body: { message: "Database is down" } }],
    ["dropped", { destroy: true }],
  ]) {
    test(`a delete and a clear-all the service ${how} are told as failed, and the rows are there after the next fetch`, async () => {
      await navigate(app, "clipboard");
      const one = service.inject({ method: "DELETE", path: "/api/v1/sync/clips/r-1", times: Infinity, ...fault });
      const all = service.inject({ method: "DELETE", path: "/api/v1/sync/clips", times: Infinity, ...fault });
      try {
        await openWith(app, `() => document.querySelector('[data-item-id="r-1"] button[title="delete"]')`);
        await confirmBox("Delete Item", "Delete");
        await toastSays(/^Couldn't delete the item: ./);
        assert.ok((await rowIds()).includes("r-1"));

        await openWith(app, `() => document.querySelector('button[title="Clear all"]')`);
        await confirmBox("Clear All Items", "Clear Everything");
        await toastSays(/^Couldn't clear the history: ./);
        assert.equal(await boxOpen(), false);
        assert.ok(one.hits >= 1 && all.hits >= 1);
      } finally {
        one.remove();
        all.remove();
      }
      await nextFetch();
      assert.deepEqual((await rowIds()).sort(), ROWS.map((r) => r.id).sort());
    });
  }

  test("after deleting a row, a device and a vault from the keyboard, the focus is on the next one and Tab goes on from there", async () => {
    await navigate(app, "clipboard");
    await openWith(app, `() => document.querySelector('[data-item-id="r-4"] button[title="delete"]')`);
    await confirmBox("Delete Item", "Delete");
    await waitFor(async () => !(await rowIds()).includes("r-4") && !(await boxOpen()), { message: "row r-4 gone" });
    let f = await waitFor(async () => ((await focused(app)).row ? focused(app) : null), { message: "focus on a row" });
    assert.deepEqual([f.row, f.tip], ["r-5", "delete"]);
    await press(app, KEY.Tab);
    f = await focused(app);
    assert.deepEqual([f.row, f.name?.split(":")[0]], ["r-6", "Copy"]);

    await navigate(app, "devices");
    await waitFor(() => app.execute(() => Boolean(document.querySelector('[data-device-id="dev-d"]'))), { message: "the devices" });
    await openWith(app, `() => document.querySelector('[data-device-id="dev-b"] button[title="Remove device"]')`);
    await confirmBox("Remove Device", "Remove");
    await waitFor(() => app.execute(() => !document.querySelector('[data-device-id="dev-b"]')), { message: "dev-b gone" });
    f = await waitFor(async () => ((await focused(app)).card ? focused(app) : null), { message: "focus on a card" });
    assert.deepEqual([f.card, f.tip], ["dev-c", "Remove device"]);
    await press(app, KEY.Tab);
    f = await focused(app);
    assert.deepEqual([f.card, f.tip], ["dev-d", "Device info"]);

    await navigate(app, "vaults");
    await waitFor(() => app.execute(() => document.querySelectorAll("[data-vault-id]").length === 3), { message: "the vaults" });
    await openWith(app, `() => document.querySelector('[data-vault-id="v-1"] button[title="Delete vault"]')`);
    await confirmBox("Delete Vault", "Delete");
    await waitFor(() => app.execute(() => !document.querySelector('[data-vault-id="v-1"]')), { message: "v-1 gone" });
    f = await waitFor(async () => ((await focused(app)).card ? focused(app) : null), { message: "focus on a card" });
    assert.deepEqual([f.card, f.tip], ["v-2", "Delete vault"]);
    await press(app, KEY.Tab);
    f = await focused(app);
    assert.deepEqual([f.card, f.name], ["v-3", "Open vault Three"]);
  });

  test("a share link's Revoke is told when refused, sends one request however often Enter is pressed, and hands the focus on", async () => {
    const tokens = ["share-token-aaaaaaaa", "share-token-bbbbbbbb", "share-token-cccccccc"];
    for (const token of tokens) service.shares.set(token, { token, user_id: user.id, view_count: 0 });
    const revokeOf = (token) => `() => [...document.querySelectorAll('[data-testid="shared-clip"]')].find((r) => r.textContent.includes("${token.slice(-8)}"))?.querySelector("button")`;
    const listed = () => app.execute(() => [...document.querySelectorAll('[data-testid="shared-clip"]')].map((r) => r.textContent));
    const focusedRow = () => app.execute(() => document.activeElement?.closest('[data-testid="shared-clip"]')?.textContent ?? null);
    const path = `/api/v1/sync/share/${tokens[1]}`;
    await navigate(app, "clipboard");
    await navigate(app, "settings");
    await waitFor(async () => (await listed()).length === tokens.length, { message: "the share links" });

    const refused = service.inject({ method: "DELETE", path, status: 500, body: { message: "Database is down" } });
    await openWith(app, revokeOf(tokens[1]));
    await toastSays(/^Couldn't revoke the link: Database is down$/);
    assert.equal(refused.hits, 1);
    assert.equal((await listed()).length, tokens.length);
    assert.match((await focusedRow()) ?? "", /bbbbbbbb/);

    const slow = service.inject({ method: "DELETE", path, times: Infinity, delayMs: SLOW_MS });
    try {
      for (let i = 0; i < 3; i++) {
        if (i > 0) await sleep(150);
        await press(app, KEY.Enter);
      }
      assert.equal(await app.execute(() => document.activeElement?.getAttribute("aria-busy")), "true");
      await waitFor(async () => (await listed()).length === tokens.length - 1, { timeoutMs: SLOW_MS * 4, message: "the link gone" });
      await sleep(300);
      assert.equal(sent("DELETE", path), 2);
      assert.equal(service.shares.has(tokens[1]), false);
      const f = await focused(app);
      assert.equal(f.name, "Revoke");
      assert.match((await focusedRow()) ?? "", /cccccccc/);
    } finally {
      slow.remove();
      for (const token of tokens) service.shares.delete(token);
    }
  });

  // Each confirming box: how to reach it, its question and action, and the request it sends.
  const BOXES = [
    {
      title: "Delete Item",
      confirm: "Delete",
      screen: "clipboard",
      opener: `() => document.querySelector('[data-item-id="r-2"] button[title="delete"]')`,
      request: ["DELETE", "/api/v1/sync/clips/r-2"],
    },
    {
      title: "Delete 1 Items",
      confirm: "Delete All",
      screen: "clipboard",
      prepare: () =>
        app.execute(() => {
          document.querySelector('button[title="Select items"]').click();
        }).then(() =>
          waitFor(() =>
            app.execute(() => {
              const box = document.querySelector('[data-item-id="r-3"] input[type="checkbox"]');
              box?.click();
              return Boolean(box);
            }),
          ),
        ),
      opener: `() => [...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Delete")`,
      request: ["DELETE", "/api/v1/sync/clips/r-3"],
    },
    {
      title: "Remove Device",
      confirm: "Remove",
      screen: "devices",
      opener: `() => document.querySelector('[data-device-id="dev-d"] button[title="Remove device"]')`,
      request: ["DELETE", "/api/v1/devices/dev-d"],
    },
    {
      title: "Delete Vault",
      confirm: "Delete",
      screen: "vaults",
      opener: `() => document.querySelector('[data-vault-id="v-3"] button[title="Delete vault"]')`,
      request: ["DELETE", "/api/v1/sync/vaults/v-3"],
    },
    {
      title: "Remove Item",
      confirm: "Remove",
      screen: "vaults",
      prepare: async () => {
        await app.execute(() => document.querySelector('button[aria-label="Open vault Two"]').click());
        await waitFor(() => app.execute(() => Boolean(document.querySelector('[data-testid="vault-item"]'))), { message: "the vault's item" });
      },
      opener: `() => document.querySelector('[data-testid="vault-item"] button[title="Remove from vault"]')`,
      request: ["DELETE", "/api/v1/sync/vaults/v-2/items/r-7"],
    },
    {
      title: "Clear All Items",
      confirm: "Clear Everything",
      screen: "clipboard",
      opener: `() => document.querySelector('button[title="Clear all"]')`,
      request: ["DELETE", "/api/v1/sync/clips"],
    },
    {
      title: "Clear Clipboard History",
      confirm: "Clear All",
      screen: "settings",
      prepare: async () => {
        // the history was just cleared: the service has rows again, and the history fetches them
        historyControls(service).addClips(user, ROWS.slice(0, 2));
        await nextFetch();
        await waitFor(async () => (await rowIds()).length === 2, { message: "rows again" });
        await navigate(app, "settings");
      },
      opener: `() => [...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Clear All")`,
      request: ["DELETE", "/api/v1/sync/clips"],
    },
    {
      title: "Sign Out",
      confirm: "Sign Out",
      screen: "settings",
      opener: `() => [...document.querySelectorAll("main button")].filter((b) => b.textContent.trim() === "Sign Out").pop()`,
      request: ["POST", "/api/v1/auth/logout"],
      // the session ends here at once, without waiting for the service's answer
      leaves: true,
    },
  ];

  for (const box of BOXES) {
    test(`three quick Enters on "${box.title}" against a slow service send one request`, async () => {
      await navigate(app, box.screen);
      await box.prepare?.();
      const [method, path] = box.request;
      const before = sent(method, path);
      const slow = service.inject({ method, path, times: Infinity, delayMs: SLOW_MS });
      try {
        await openWith(app, box.opener);
        await confirmBox(box.title, box.confirm, 3);
        const busy = await app.execute(() => document.activeElement?.getAttribute("aria-busy"));
        await waitFor(async () => !(await boxOpen()), { timeoutMs: SLOW_MS * 4, message: "the box closed" });
        await sleep(300);
        assert.equal(sent(method, path) - before, 1, `${method} ${path} requests`);
        if (!box.leaves) assert.equal(busy, "true", "the confirm button is busy and keeps the focus");
      } finally {
        slow.remove();
      }
    });
  }
});
