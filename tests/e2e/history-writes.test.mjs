// Copies and the history in the real program: with the window closed to the tray the page draws
// no rows but stores every copy, and showing the window again draws them; a program killed with
// SIGKILL in the middle of a burst of copies loses none of the copies it had taken.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startFakeService } from "../fake-service/server.mjs";
import { startApp, startEnvironment, storeSession, waitFor } from "./lib/harness.mjs";
import { startTrayHost } from "./lib/tray-host.mjs";

let service, env, app, user, host;

const storedItems = () =>
  app.execute(() => JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "{}")?.state?.items ?? []);
const rowTexts = () => app.execute(() => [...document.querySelectorAll('[data-testid="item-text"]')].map((e) => e.textContent));
const mainWindow = async () => (await env.windows()).find((w) => w.title === "Nembrook");

/** The window shown and the page visible, whatever the test before left. */
async function shown() {
  if (!(await mainWindow())?.mapped) {
    const second = await env.runProgram([]);
    assert.equal(second.code, 0, second.stderr);
  }
  await waitFor(async () => (await mainWindow())?.mapped, { message: "window shown" });
  await waitFor(() => app.execute(() => document.visibilityState === "visible"), { message: "page visible" });
}

async function openSignedIn() {
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
  });
  await waitFor(() => app.execute(() => document.querySelector("main")?.dataset.screen === "clipboard"), {
    timeoutMs: 60000,
    message: "the history screen",
  });
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 60000, message: "clipboard monitor" });
  // The first copy the window sees only primes it: copy fresh texts until one is taken.
  await waitFor(
    async () => {
      const warm = `warming up ${Date.now()}`;
      await env.copy(warm);
      return waitFor(async () => (await storedItems()).some((i) => i.content === warm), { timeoutMs: 3000 }).catch(() => false);
    },
    { timeoutMs: 60000, intervalMs: 0, message: "the window capturing copies" },
  );
}

before(async () => {
  service = await startFakeService();
  user = service.addUser({ email: "ada@example.com", displayName: "Ada" });
  env = await startEnvironment({ keyring: true });
  // A tray to close the window to: without one, closing the window ends the program.
  host = startTrayHost(env);
  assert.deepEqual(await host.next("tray host"), { watching: true });
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
  });
  assert.equal((await host.next("indicator registered")).ready, true);
  await storeSession(app, service.issueTokens(user));
  await app.stop();
  await openSignedIn();
});

after(async () => {
  await env?.stopCopy();
  await app?.stop();
  await host?.stop();
  await env?.stop();
  await service?.close();
});

describe("the window closed to the tray", () => {
  test("copies are stored at once but not drawn; showing the window draws them, newest first", async () => {
    await env.closeWindow((await mainWindow()).id);
    await waitFor(async () => !(await mainWindow()).mapped, { message: "window hidden" });
    await waitFor(() => app.execute(() => document.visibilityState === "hidden"), { message: "page hidden" });
    const drawn = await rowTexts();

    const texts = [1, 2, 3].map((i) => `copied while hidden ${i} ${Date.now()}`);
    for (const text of texts) {
      await env.copy(text);
      await waitFor(async () => (await storedItems()).some((i) => i.content === text), { message: `${text} stored` });
    }
    assert.deepEqual(await rowTexts(), drawn, "nothing drawn while hidden");

    const second = await env.runProgram(["--minimized"]);
    assert.equal(second.code, 0, second.stderr);
    await waitFor(async () => (await mainWindow()).mapped, { message: "window shown again" });
    await waitFor(async () => JSON.stringify((await rowTexts()).slice(0, 3)) === JSON.stringify([...texts].reverse()), {
      message: "the hidden copies drawn on show",
    });
    const count = await app.execute(() => document.querySelector('[data-testid="item-count"]')?.textContent);
    assert.equal(count, String((await storedItems()).length));
  });
});

describe("killed in the middle of a burst", () => {
  test("every copy the program had taken is there after the restart", async () => {
    await shown();
    const stamp = Date.now();
    const texts = Array.from({ length: 16 }, (_, i) => `burst ${i} ${stamp}`);
    let copying = true;
    // Each copy as soon as the one before is drawn: a copy made before the program read the one
    // before would replace it unseen. The kill lands while the next ones are still coming.
    const burst = (async () => {
      for (const text of texts) {
        if (!copying) break;
        await env.copy(text);
        await waitFor(async () => !copying || (await rowTexts()).includes(text), {
          timeoutMs: 60000,
          intervalMs: 10,
          message: `${text} drawn`,
        }).catch(() => undefined);
      }
    })();
    // Taken = drawn: the row is drawn only after the store took the item.
    let taken = [];
    await waitFor(
      async () => {
        taken = (await rowTexts()).filter((t) => t.startsWith("burst "));
        return taken.length >= 8;
      },
      { timeoutMs: 120000, intervalMs: 10, message: "half the burst taken" },
    );
    assert.ok(app.programPid(), "the program's process");
    const killed = app.killProgram("SIGKILL");
    copying = false;
    await killed;
    await burst;
    await app.stop();
    await env.stopCopy();

    await openSignedIn();
    const restored = new Set((await storedItems()).map((i) => i.content));
    const lost = taken.filter((t) => !restored.has(t));
    assert.deepEqual(lost, [], `taken before the kill: ${taken.length}`);
  });
});
