// The tray on the program's bus, read and driven through a stand-in tray host.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { programPath, repoRoot, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { probePath, startTrayHost as startProbe } from "./lib/tray-host.mjs";

const python = "python3";
const reaper = path.join(repoRoot, "tests/e2e/lib/reaper.py");
const skip = existsSync(probePath) ? false : `no tray probe at ${probePath}`;

describe("tray menu", { skip }, () => {
  let env, probe, app;

  before(async () => {
    env = await startEnvironment();
    probe = startProbe(env);
    assert.deepEqual(await probe.next("watcher"), { watching: true });
    app = await startApp(env, { env: { NEMBROOK_API_URL: "http://127.0.0.1:9/api" } });
    const ready = await probe.next("indicator registered");
    assert.equal(ready.ready, true);
    await app.execute(() => {
      window.__seen = [];
      for (const name of ["navigate", "tray-paste-last", "tray-toggle-sync"])
        window.__NEMBROOK_IPC__.listen(name, (payload) => window.__seen.push([name, payload]));
    });
  });

  after(async () => {
    await app?.stop();
    await probe?.stop();
    await env?.stop();
  });

  const mainWindow = async () => (await env.windows()).find((w) => w.title === "Nembrook");
  const seen = () => app.execute(() => window.__seen.splice(0));
  const click = async (id) => assert.equal((await probe.send(`click ${id}`)).error, "");
  const hide = async () => {
    await env.closeWindow((await mainWindow()).id);
    await waitFor(async () => !(await mainWindow()).mapped, { message: "window hidden" });
  };

  test("the menu as the host sees it", async () => {
    const items = await probe.send("layout");
    assert.deepEqual(
      items.map((i) => (i.type === "separator" ? "-" : [i.id, i.label, i.enabled, i.shortcut])),
      [
        ["header", "Nembrook \u2014 Clipboard Sync", false, ""],
        ["status", "   Connected", false, ""],
        "-",
        ["show", "   Open Nembrook", true, "Super+v"],
        ["paste-last", "   Paste Last Clip", true, ""],
        ["toggle-sync", "   Pause Sync", true, ""],
        "-",
        ["nav-clipboard", "   Clipboard History", true, ""],
        ["nav-devices", "   Devices", true, ""],
        ["nav-vaults", "   Vaults", true, ""],
        ["nav-settings", "   Settings", true, ""],
        "-",
        ["about", "About Nembrook v1.0.1", false, ""],
        ["quit", "   Quit Nembrook", true, "Control+q"],
      ],
    );
  });

  test("a nav item brings the hidden window back on its screen", async () => {
    await hide();
    await click("nav-settings");
    await waitFor(async () => (await mainWindow()).mapped, { message: "window shown" });
    await waitFor(async () => (await app.execute(() => window.__seen.length)) > 0, { message: "navigate event" });
    assert.deepEqual(await seen(), [["navigate", "settings"]]);
  });

  test("paste-last and toggle-sync reach the page and leave the window hidden", async () => {
    await hide();
    await click("paste-last");
    await click("toggle-sync");
    await waitFor(async () => (await app.execute(() => window.__seen.length)) >= 2, { message: "tray events" });
    assert.deepEqual(await seen(), [["tray-paste-last", null], ["tray-toggle-sync", null]]);
    assert.equal((await mainWindow()).mapped, false);
  });

  test("Open Nembrook shows the window without navigating", async () => {
    await click("show");
    await waitFor(async () => (await mainWindow()).mapped, { message: "window shown" });
    await click("toggle-sync"); // a marker: events arrive in order
    await waitFor(async () => (await app.execute(() => window.__seen.length)) >= 1, { message: "marker" });
    assert.deepEqual(await seen(), [["tray-toggle-sync", null]]);
  });
});

describe("tray quit", { skip }, () => {
  test("Quit ends the program with status 0", async () => {
    const env = await startEnvironment();
    const probe = startProbe(env);
    try {
      await probe.next("watcher");
      const run = env.runProgram([], { env: { NEMBROOK_API_URL: "http://127.0.0.1:9/api" }, timeoutMs: 60000 });
      assert.equal((await probe.next("indicator registered")).ready, true);
      // The program may end before it answers the click.
      await probe.send("click quit");
      const result = await run;
      assert.equal(result.code, 0, result.stderr);
      assert.match(result.stderr, /\[Nembrook\] App setup complete, window should appear now\n/);
    } finally {
      await probe.stop();
      await env.stop();
    }
  });
});

// Without a tray host nothing the desktop shows could bring the window back or quit: closing
// the window ends the program. With one, closing hides it, as before.
describe("no tray host", { skip }, () => {
  const noService = { NEMBROOK_API_URL: "http://127.0.0.1:9/api" };
  const mainWindow = async (env) => (await env.windows()).find((w) => w.title === "Nembrook");
  const shown = (env) => waitFor(async () => (await mainWindow(env))?.mapped, { timeoutMs: 60000, message: "window shown" });
  const ended = (run, ms) => Promise.race([run, new Promise((r) => setTimeout(() => r("still running"), ms))]);

  const cases = [
    { name: "no watcher on the bus", probeArgs: null },
    { name: "a watcher with no host", probeArgs: ["--no-host"] },
  ];
  for (const c of cases) {
    test(`${c.name}: closing the window ends the program with status 0`, async () => {
      const env = await startEnvironment();
      const probe = c.probeArgs && startProbe(env, c.probeArgs);
      try {
        if (probe) assert.deepEqual(await probe.next("watcher"), { watching: true });
        const run = env.runProgram([], { env: noService, timeoutMs: 90000 });
        if (probe) assert.equal((await probe.next("indicator registered")).ready, true);
        await shown(env);
        await env.closeWindow((await mainWindow(env)).id);
        const result = await ended(run, 20000);
        assert.notEqual(result, "still running", "the program runs on with no window and no tray");
        assert.equal(result.code, 0, result.stderr);
        assert.match(result.stderr, /\[Nembrook\] App setup complete/);
      } finally {
        await probe?.stop();
        await env.stop();
      }
    });
  }

  test("a host that comes later gets the icon, and closing hides until the host goes", async () => {
    const env = await startEnvironment();
    const program = spawn(python, [reaper, programPath], {
      env: { ...env.vars, ...noService, NEMBROOK_LOG: "nembrook_desktop_linux::tray=info" },
      cwd: env.cores,
      stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    program.stderr.on("data", (d) => (stderr += d));
    const run = new Promise((r) => program.on("exit", (code, signal) => r({ code, signal })));
    const said = (line) => waitFor(() => stderr.includes(line), { timeoutMs: 60000, message: `"${line}" (${stderr})` });
    let probe;
    try {
      await said("No tray host: closing the window ends the program");
      await shown(env);
      probe = startProbe(env);
      assert.deepEqual(await probe.next("watcher"), { watching: true });
      assert.equal((await probe.next("indicator registered")).ready, true);
      await said("A tray host shows the tray icon");
      await env.closeWindow((await mainWindow(env)).id);
      await waitFor(async () => !(await mainWindow(env)).mapped, { message: "window hidden" });
      assert.equal(await ended(run, 500), "still running");

      assert.equal((await probe.send("click show")).error, "");
      await shown(env);
      assert.deepEqual(await probe.send("host off"), { host: false });
      await waitFor(() => stderr.split("No tray host").length === 3, { message: `the host's end seen (${stderr})` });
      await env.closeWindow((await mainWindow(env)).id);
      const result = await ended(run, 20000);
      assert.deepEqual(result, { code: 0, signal: null }, stderr);
    } finally {
      if (program.exitCode === null && program.signalCode === null) program.kill("SIGTERM");
      await run;
      await probe?.stop();
      await env.stop();
    }
  });
});
