// A very large copy does not hold up the ones after it: on the X11 clipboard (xclip owners on
// the test's display) and on a Wayland one (wl-copy under a headless compositor), a 50 MB text
// reaches the history as an item kept for this session only, and three ordinary copies made
// right after it each reach the history once, in order. The copies come one after the other
// as a user makes them: a text replaced before any watch could read it (an owner gone within
// tens of milliseconds on a busy machine) was never there to be taken.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { startCompositor } from "./lib/compositor.mjs";
import { startApp, startEnvironment, storeSession, waitFor } from "./lib/harness.mjs";
import { navigate } from "./lib/keyboard.mjs";
import { mainLayoutOf, pageOf } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";

const MIB = 1024 * 1024;
// Generous for a busy machine: reading, delivering and rating 50 MB there takes tens of seconds.
const LARGE_LIMIT_MS = 180_000;
const FOLLOWING_LIMIT_MS = 90_000;

function largeText(tag) {
  const head = `large ${tag}\n`;
  const line = "2026-12-16 13:00:00 INFO worker[12] handled request id=42 path=/api/v1/items in 12 ms\n";
  return (head + line.repeat(Math.ceil((50 * MIB) / line.length))).slice(0, 50 * MIB);
}

/** The texts of the history's rows, newest first, and whether each says it is kept in memory only. */
const rows = (app) =>
  app.execute(() =>
    [...document.querySelectorAll('[data-testid="history-item"]')].map((r) => ({
      text: (r.querySelector('[data-testid="item-text"]')?.textContent ?? "").slice(0, 60),
      memoryOnly: Boolean(r.querySelector('[data-testid="memory-only"]')),
    })),
  );

/** One road: `startRoad` gives the program's extra environment and a copier that settles once the text is owned. */
function largeCopyCase(road, startRoad) {
  describe(`after a 50 MB copy on the ${road} clipboard`, () => {
    let service, env, app, copy, stopRoad;
    const { storedItems } = pageOf(() => app);
    const mainLayout = mainLayoutOf(() => app);

    before(async () => {
      service = await startFakeService();
      const user = service.addUser({ email: "lin@example.com", password: "correct horse", displayName: "Lin" });
      env = await startEnvironment({ keyring: true });
      const r = await startRoad(env);
      copy = r.copy;
      stopRoad = r.stop;
      const options = { env: { ...r.env, NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl } };
      app = await startApp(env, options);
      await storeSession(app, service.issueTokens(user));
      // Started again rather than reloaded: on a busy machine the engine can load a reloaded page
      // in a new process and keep the old document running beside it, taking the same events.
      await app.stop();
      app = await startApp(env, options);
      await waitFor(mainLayout, { timeoutMs: 60000, message: "signed in" });
      await navigate(app, "clipboard");
      await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 30000, message: "clipboard monitor" });
      // the capture takes its first change as its baseline
      const primer = `primer ${Date.now()}`;
      await waitFor(
        async () => {
          await copy(`${primer} ${Math.random()}`);
          return waitFor(async () => (await storedItems()).some((i) => i.content.startsWith(primer)), { timeoutMs: 3000 }).catch(() => false);
        },
        { timeoutMs: 30000, intervalMs: 0, message: "capture primed" },
      );
    });

    after(async () => {
      await app?.stop();
      await stopRoad?.();
      await env?.stop();
      await service?.close();
    });

    test("the large text is a session-only row, and three copies made right after it arrive each once, in order", async () => {
      const tag = `${road} ${Date.now()}`;
      await copy(largeText(tag));
      await waitFor(async () => (await rows(app)).some((r) => r.text.startsWith(`large ${tag}`)), {
        timeoutMs: LARGE_LIMIT_MS,
        intervalMs: 200,
        message: "the large row",
      });
      const following = [1, 2, 3].map((n) => `following ${n} ${tag}`);
      const takenOf = async () => (await storedItems()).filter((i) => following.includes(i.content));
      for (const [n, text] of following.entries()) {
        await copy(text);
        await waitFor(async () => (await takenOf()).some((i) => i.content === text), {
          timeoutMs: FOLLOWING_LIMIT_MS,
          intervalMs: 100,
          message: `copy ${n + 1} of 3 in the history`,
        }).catch(async (e) => {
          const held = (await storedItems()).slice(0, 5).map((i) => i.content.slice(0, 40));
          throw new Error(`${e.message}; the history's newest: ${JSON.stringify(held)}`);
        });
      }
      const taken = await takenOf();
      // newest first
      assert.deepEqual(
        taken.map((i) => i.content),
        [...following].reverse(),
      );
      const shown = await rows(app);
      assert.equal(shown.filter((r) => r.text.startsWith("following 1 ")).length, 1);
      const large = shown.find((r) => r.text.startsWith(`large ${tag}`));
      assert.ok(large?.memoryOnly, "the large row says it is kept in memory only");
      assert.ok(!(await storedItems()).some((i) => i.content.startsWith(`large ${tag}`)), "the large text is not stored");
    });
  });
}

largeCopyCase("X11", async (env) => {
  let owner = null;
  const release = async () => {
    if (!owner || owner.exitCode !== null || owner.signalCode !== null) return;
    const gone = new Promise((r) => owner.once("exit", r));
    owner.kill("SIGTERM");
    await gone;
  };
  const owned = () =>
    spawnSync("xclip", ["-selection", "clipboard", "-o", "-t", "TARGETS"], { env: env.vars, stdio: "ignore", timeout: 5000 })
      .status === 0;
  return {
    env: {},
    // one owner at a time: once it answers, the selection is the new text's
    async copy(text) {
      await release();
      owner = spawn("xclip", ["-quiet", "-selection", "clipboard"], { env: env.vars, stdio: ["pipe", "ignore", "ignore"] });
      owner.stdin.on("error", () => undefined);
      owner.stdin.end(text);
      await waitFor(owned, { timeoutMs: 60000, intervalMs: 50, message: "the copy owned" });
    },
    stop: release,
  };
});

largeCopyCase("Wayland", async (env) => {
  const compositor = await startCompositor();
  const vars = { ...env.vars, WAYLAND_DISPLAY: compositor.socket };
  return {
    env: { XDG_SESSION_TYPE: "wayland", WAYLAND_DISPLAY: compositor.socket, GDK_BACKEND: "x11" },
    // wl-copy's first process ends once its background copy owns the text
    copy(text) {
      const p = spawn("wl-copy", [], { env: vars, stdio: ["pipe", "ignore", "ignore"] });
      const done = new Promise((r) => p.once("exit", r));
      p.stdin.on("error", () => undefined);
      p.stdin.end(text);
      let timer;
      const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("wl-copy did not take the text")), 60000)));
      return Promise.race([done, late]).finally(() => clearTimeout(timer));
    },
    stop: () => compositor.stop(),
  };
});
