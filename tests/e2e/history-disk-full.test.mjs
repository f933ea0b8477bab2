// The history on a data folder whose disk fills while the program runs. The web engine writes
// local storage later, in its own process, and the page never sees that write fail: copies made
// on the full disk say on their rows that they are kept in memory only, the user is told once,
// and once the disk has room again they are written and come back after a restart.
//
// The data folder is a small tmpfs in a mount namespace of the test's own (a holder process keeps
// it while the program restarts); the program is started inside that namespace through a wrapper
// of the same name, and the test reaches the tmpfs through the holder's /proc root.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readlinkSync, rmSync, statfsSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { startFakeService } from "../fake-service/server.mjs";
import { programPath, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { mainLayoutOf, recordNotifications, restartSignedInLanOnly } from "./lib/page.mjs";

const IDENTIFIER = "app.nembrook.desktop.app";
const DISK_BYTES = 8 * 1024 * 1024;
const DISK_FULL = "The disk is full: new clipboard items are kept in memory only until there is room.";

describe("a data folder whose disk fills during the session", () => {
  let env, app, service, user, notices, holder, holderEnded, data, onDisk;
  let unavailable = null;
  let notifyPath;

  /** The data folder as the program sees it, through the holder's view of the file systems. */
  const inside = (...parts) => path.join(`/proc/${holder.pid}/root`, data, ...parts);

  const rows = () =>
    app.execute(() =>
      [...document.querySelectorAll("[data-item-id]")].map((row) => ({
        text: row.querySelector('[data-testid="item-text"]')?.textContent ?? "",
        marked: Boolean(row.querySelector('[data-testid="memory-only"]')),
      })),
    );
  const rowOf = async (text) => (await rows()).find((r) => r.text.includes(text));
  const diskNotices = () => notices().filter((n) => n.includes(DISK_FULL)).length;

  /** Copies until the row shows: the first copy after a start may only set the capture's baseline. */
  async function copy(text) {
    for (let attempt = 0; ; attempt++) {
      assert.ok(attempt < 3, `${text} never reached the history`);
      await env.copy(`${text} (try ${attempt})`);
      if (await waitFor(async () => Boolean(await rowOf(text)), { timeoutMs: 20000 }).catch(() => false)) return;
    }
  }

  async function start() {
    app = await startApp(env, {
      binary: path.join(env.root, "wrap", path.basename(programPath)),
      env: {
        NEMBROOK_API_URL: service.url,
        NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws`,
        PATH: notifyPath,
      },
    });
  }

  const mainLayout = mainLayoutOf(() => app);

  before(async () => {
    service = await startFakeService();
    user = service.addUser({ email: "ada@example.com", displayName: "Ada" });
    env = await startEnvironment({ keyring: true });
    data = path.join(env.home, ".local/share", IDENTIFIER);
    mkdirSync(data, { recursive: true, mode: 0o700 });

    holder = spawn("unshare", ["--mount", "--propagation", "private", "sleep", "infinity"], { stdio: "ignore" });
    holderEnded = new Promise((resolve) => holder.once("exit", resolve));
    const own = readlinkSync("/proc/self/ns/mnt");
    const its = () => {
      try {
        return readlinkSync(`/proc/${holder.pid}/ns/mnt`);
      } catch {
        return own;
      }
    };
    await waitFor(() => its() !== own || holder.exitCode !== null, { timeoutMs: 10000, message: "the test's mount namespace" });
    const mounted = spawnSync(
      "nsenter",
      ["-t", String(holder.pid), "-m", "--", "mount", "-t", "tmpfs", "-o", `size=${DISK_BYTES},mode=0700`, "tmpfs", data],
      { encoding: "utf8", timeout: 10000 },
    );
    if (mounted.status !== 0) {
      unavailable = `no tmpfs in a mount namespace here: ${mounted.stderr}`;
      return;
    }
    mkdirSync(path.join(env.root, "wrap"));
    writeFileSync(
      path.join(env.root, "wrap", path.basename(programPath)),
      `#!/bin/sh\nexec nsenter -t ${holder.pid} -m -- '${programPath}' "$@"\n`,
      { mode: 0o755 },
    );
    const recorded = await recordNotifications(env);
    notices = recorded.shown;
    notifyPath = recorded.PATH;
    onDisk = () => {
      const fs = statfsSync(inside());
      return fs.bavail * fs.bsize;
    };

    await start();
    await restartSignedInLanOnly(() => app, service.issueTokens(user), start);
    await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 60000, message: "clipboard monitor" });
  });

  after(async () => {
    await env?.stopCopy();
    await app?.stop();
    if (holder && holder.exitCode === null) {
      holder.kill("SIGKILL");
      await holderEnded;
    }
    await env?.stop();
    await service?.close();
  });

  test("copies on the full disk are marked and told once, then written once there is room, and come back after a restart", async (t) => {
    if (unavailable) return t.skip(unavailable);
    await copy("kept before the disk filled");
    assert.equal((await rowOf("kept before the disk filled")).marked, false);

    // Leave the disk far less room than a write of the history needs (its text and the store's copies).
    const filler = inside("filler");
    writeFileSync(filler, Buffer.alloc(Math.max(0, onDisk() - 64 * 1024)));
    assert.ok(onDisk() < 256 * 1024, `${onDisk()} bytes left`);

    await copy("first copy on the full disk");
    await copy("second copy on the full disk");
    await waitFor(async () => (await rows()).filter((r) => r.marked).length === 2, {
      timeoutMs: 30000,
      message: "both copies on the full disk marked",
    });
    assert.equal((await rowOf("kept before the disk filled")).marked, false);
    for (const text of ["first copy on the full disk", "second copy on the full disk"]) assert.equal((await rowOf(text)).marked, true);
    await waitFor(() => diskNotices() >= 1, { timeoutMs: 30000, message: "the disk notice" });
    assert.equal(diskNotices(), 1, notices().join("\n"));

    rmSync(filler);
    // Tried again on a timer that backs off: well within a minute at the waits it reached here.
    await waitFor(async () => (await rows()).every((r) => !r.marked), { timeoutMs: 90000, message: "the marks gone" });
    assert.equal(diskNotices(), 1);

    await app.stop();
    app = null;
    await start();
    await waitFor(() => mainLayout().catch(() => false), { timeoutMs: 60000, message: "main layout" });
    await waitFor(async () => Boolean(await rowOf("second copy on the full disk")), { timeoutMs: 60000, message: "the rows after a restart" });
    const back = await rows();
    for (const text of ["kept before the disk filled", "first copy on the full disk", "second copy on the full disk"])
      assert.ok(back.some((r) => r.text.includes(text) && !r.marked), `${text} is back: ${JSON.stringify(back)}`);
  });
});
