// A history item dated hours ahead of the clock (made while the clock ran fast, before it was set
// right) must not swallow later copies of its text: in the real program, a copy through the
// display's clipboard becomes a new item and reaches the service.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { historyControls } from "../fake-service/history-routes.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { startApp, startEnvironment, storeSession, waitFor } from "./lib/harness.mjs";

const TEXT = "copied while the clock ran fast";
// The history's content hash of TEXT; the copy's own item must carry the same one.
const TEXT_HASH = "h_rmfu1a";
const HOUR = 3_600_000;

let service, env, app;

const storedItems = () =>
  app.execute(() => JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "{}")?.state?.items ?? []);

before(async () => {
  service = await startFakeService();
  const user = service.addUser({ email: "ada@example.com", displayName: "Ada" });
  historyControls(service).addClips(user, [
    {
      id: "made-ahead",
      content_type: "text",
      content: TEXT,
      content_hash: TEXT_HASH,
      created_at: new Date(Date.now() + 3 * HOUR).toISOString(),
    },
  ]);
  env = await startEnvironment({ keyring: true });
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
  });
  // A returning user: the session is in the secret store, so the reloaded window restores it.
  await storeSession(app, service.issueTokens(user));
  await app.execute(() => location.reload()).catch(() => undefined);
  await waitFor(async () => (await storedItems().catch(() => [])).some((i) => i.id === "made-ahead"), {
    timeoutMs: 60000,
    message: "the item dated ahead in the history",
  });
});

after(async () => {
  await app?.stop();
  await env?.stop();
  await service?.close();
});

describe("an item dated 3 hours ahead", () => {
  test("does not swallow a copy of its text: the copy is a new item and is sent", async () => {
    await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
    // A copy made before the window listens is missed, and the first one it sees only primes it:
    // copy fresh texts until one reaches the history.
    await waitFor(
      async () => {
        const warm = `warming up ${Date.now()}`;
        await env.copy(warm);
        return waitFor(async () => (await storedItems()).some((i) => i.content === warm), { timeoutMs: 3000 }).catch(
          () => false,
        );
      },
      { timeoutMs: 60000, intervalMs: 0, message: "the window capturing copies" },
    );
    await env.copy(TEXT);
    const item = await waitFor(async () => (await storedItems()).find((i) => i.content === TEXT && i.id !== "made-ahead"), {
      message: "the copy as a new history item",
    });
    assert.equal(item.contentHash, TEXT_HASH);
    assert.ok(Math.abs(Date.parse(item.createdAt) - Date.now()) < HOUR, "dated by the clock as it reads now");
    await waitFor(
      () => service.wsReceived.some((r) => r.message.type === "clipboard_sync" && r.message.message_id === item.id),
      { timeoutMs: 10000, message: "clipboard_sync at the service" },
    );
  });
});
