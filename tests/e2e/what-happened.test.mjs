// What the screens tell follows what the service did, in the real web view: a deleted pinned
// item leaves the Pinned section at once (also when its pin lands while the delete waits), a
// confirm box stays open and busy while its request runs and only its own answer closes it, the
// toast region is in the page before its first text, and a refusal inside a box is said there.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { historyControls } from "../fake-service/history-routes.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { sleep, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { KEY, focused, navigate, openWith, press, signedInBy } from "./lib/keyboard.mjs";

const minutesAgo = (m) => new Date(Date.now() - m * 60000).toISOString();
const ROWS = Array.from({ length: 6 }, (_, i) => ({ id: `w-${i + 1}`, content: `row ${i + 1}`, created_at: minutesAgo(i + 1) }));

describe("what the user sees is what happened", () => {
  let service, env, app, user;

  const pinnedIds = () =>
    app.execute(() =>
      [...document.querySelectorAll('[data-testid="pinned-section"] [data-testid="history-item"]')].map((r) => r.dataset.itemId),
    );
  const rowIds = () =>
    app.execute(() => [...document.querySelectorAll('[data-testid="history-list"] [data-testid="history-item"]')].map((r) => r.dataset.itemId));
  const toastText = () => app.execute(() => document.querySelector('[data-testid="toast-region"]')?.textContent ?? null);
  const dialogs = () => app.execute(() => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.textContent));
  const toastSays = (pattern) => waitFor(async () => pattern.test((await toastText()) ?? ""), { message: `a toast like ${pattern}` });
  const rowButton = (id, icon) => `() => document.querySelector('[data-testid="history-list"] [data-item-id="${id}"] button[title="${icon}"]')`;
  const sent = (method, path) => service.requests.filter((r) => r.method === method && r.path === path).length;

  /** Confirms the open box `title` from the keyboard: Tab from Cancel to `confirm`, Enter. */
  async function confirmBox(title, confirm) {
    await waitFor(async () => (await focused(app)).dialog === title, { message: `focus in "${title}"` });
    await press(app, KEY.Tab);
    assert.equal((await focused(app)).name, confirm);
    await press(app, KEY.Enter);
  }

  before(async () => {
    service = await startFakeService();
    user = service.addUser({ email: "lee@example.com", password: "what happened", displayName: "Lee" });
    historyControls(service).addClips(user, ROWS);
    env = await startEnvironment({ keyring: true });
    app = await startApp(env, {
      env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
    });
    await signedInBy(service, app, user);
    await waitFor(async () => (await rowIds()).length === ROWS.length, { timeoutMs: 20000, message: "the history" });
  });

  after(async () => {
    await app?.stop();
    await env?.stop();
    await service?.close();
  });

  test("the toast region is there before its first text, and each toast is said in it", async () => {
    await navigate(app, "clipboard");
    const region = await app.execute(() => {
      const r = document.querySelector('[data-testid="toast-region"]');
      return r && { role: r.getAttribute("role"), live: r.getAttribute("aria-live"), text: r.textContent };
    });
    assert.deepEqual(region, { role: "status", live: "polite", text: "" });
    await app.execute(() =>
      [...document.querySelectorAll('[data-item-id="w-6"] button')].find((b) => b.textContent.trim() === "Copy")?.click(),
    );
    await toastSays(/^Copied!$/);
  });

  test("a deleted pinned item leaves the Pinned section at once, also when its pin landed while the delete waited", async () => {
    await navigate(app, "clipboard");
    // Pinned from the list; the section shows it.
    await openWith(app, rowButton("w-1", "pin"));
    await waitFor(async () => (await pinnedIds()).includes("w-1"), { message: "w-1 under Pinned" });

    // Deleted from the Pinned section: gone from it as soon as the service says so.
    await openWith(app, `() => document.querySelector('[data-testid="pinned-section"] [data-item-id="w-1"] button[title="delete"]')`);
    await confirmBox("Delete Item", "Delete");
    await toastSays(/^Deleted$/);
    await waitFor(async () => !(await pinnedIds()).includes("w-1"), { timeoutMs: 2000, message: "w-1 left Pinned at once" });
    assert.equal(service.pins.has("w-1"), false);

    // A pin on its way while the delete waits: the pin lands first, the delete after it.
    const pin = service.inject({ method: "POST", path: "/api/v1/sync/clips/w-2/pin", hold: true });
    const del = service.inject({ method: "DELETE", path: "/api/v1/sync/clips/w-2", hold: true });
    try {
      await openWith(app, rowButton("w-2", "pin"));
      await waitFor(() => pin.hits === 1, { message: "the pin sent" });
      await openWith(app, rowButton("w-2", "delete"));
      await confirmBox("Delete Item", "Delete");
      await waitFor(() => del.hits === 1, { message: "the delete sent" });
      pin.release();
      await waitFor(async () => (await pinnedIds()).includes("w-2"), { message: "the pin landed" });
      del.release();
      await toastSays(/^Deleted$/);
      await waitFor(async () => !(await pinnedIds()).includes("w-2"), { timeoutMs: 2000, message: "w-2 left Pinned" });
    } finally {
      pin.remove();
      del.remove();
    }
    // The next refresh of the pins agrees.
    const fetched = sent("GET", "/api/v1/sync/clips/pinned");
    await navigate(app, "settings");
    await navigate(app, "clipboard");
    await waitFor(() => sent("GET", "/api/v1/sync/clips/pinned") > fetched, { message: "the pins fetched again" });
    await sleep(300);
    assert.deepEqual(await pinnedIds(), []);
    assert.ok(!(await rowIds()).includes("w-2"));
  });

  test("a confirm box stays open and busy while its request runs, and only its own answer closes it", async () => {
    await navigate(app, "clipboard");
    const slow = service.inject({ method: "DELETE", path: "/api/v1/sync/clips/w-3", hold: true });
    try {
      await openWith(app, rowButton("w-3", "delete"));
      await confirmBox("Delete Item", "Delete");
      await waitFor(() => slow.hits === 1, { message: "the delete sent" });
      // Escape and Cancel only say that the request is on its way.
      await press(app, KEY.Escape);
      await waitFor(
        () => app.execute(() => document.querySelector('[data-testid="confirm-wait"]')?.textContent ?? ""),
        { message: "the box says the request was sent" },
      ).then((text) => assert.equal(text, "The request was already sent; waiting for the answer."));
      await app.execute(() => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === "Cancel")?.click());
      await sleep(300);
      assert.equal((await dialogs()).length, 1, "the box stays");
      assert.equal(await app.execute(() => document.querySelector('[role="dialog"] [aria-busy="true"]') !== null), true);
      slow.release();
      await waitFor(async () => (await dialogs()).length === 0, { message: "the answer closes the box" });
      await toastSays(/^Deleted$/);
      assert.equal(slow.hits, 1);
    } finally {
      slow.remove();
    }

    // The next box is its own: a late answer of another one never closes it.
    const late = service.inject({ method: "DELETE", path: "/api/v1/sync/clips/w-4", hold: true });
    try {
      await openWith(app, rowButton("w-4", "delete"));
      await confirmBox("Delete Item", "Delete");
      await waitFor(() => late.hits === 1, { message: "the delete of w-4 sent" });
      late.release();
      await waitFor(async () => (await dialogs()).length === 0, { message: "w-4's box closed by its answer" });
      await openWith(app, rowButton("w-5", "delete"));
      await waitFor(async () => (await dialogs()).length === 1, { message: "w-5's box" });
      await sleep(500);
      assert.equal((await dialogs()).length, 1, "w-5's box stays open until answered");
      await press(app, KEY.Escape);
      await waitFor(async () => (await dialogs()).length === 0, { message: "w-5's box cancelled" });
      assert.ok((await rowIds()).includes("w-5"));
    } finally {
      late.remove();
    }
  });

  test("a refused vault creation is said inside the create box, which stays open", async () => {
    await navigate(app, "vaults");
    const refuse = service.inject({ method: "POST", path: "/api/v1/sync/vaults", status: 400, body: { message: "Too many vaults" } });
    try {
      await waitFor(() => app.clickButton("Create Vault"), { message: "the Create Vault button" });
      // The box's Create waits for a name: typed into a box still being drawn, it can be lost.
      await waitFor(
        async () =>
          (await app.fill("Name", "Work")) &&
          app.execute(() =>
            [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent.trim() === "Create" && !b.disabled),
          ),
        { message: "the name taken" },
      );
      assert.ok(await app.clickButton("Create"));
      await waitFor(() => refuse.hits === 1, { message: "the creation sent" });
      const notice = await waitFor(
        () => app.execute(() => document.querySelector('[role="dialog"] [role="alert"]')?.textContent || null),
        { message: "the refusal inside the box" },
      );
      assert.equal(notice, "Couldn't create the vault: Too many vaults");
      assert.equal((await dialogs()).length, 1);
    } finally {
      refuse.remove();
    }
    await press(app, KEY.Escape);
  });
});
