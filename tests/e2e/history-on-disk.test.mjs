// The history as the web engine keeps it on disk: private to its user under the usual umask and a
// home others may enter, an older install's folders tightened at the next start; and a history
// larger than what storage keeps says so on its rows and once to the user, then comes back
// after a restart exactly as the rows said.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, readdirSync, readFileSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { startFakeService } from "../fake-service/server.mjs";
import { startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { restartSignedInLanOnly } from "./lib/page.mjs";

const IDENTIFIER = "app.nembrook.desktop.app";
const NOBODY = 65534;

// The program and its engine inherit this through the driver.
process.umask(0o022);

const modeOf = (p) => statSync(p).mode & 0o7777;

// The engine makes and removes entries while it runs (a database's journal, say): one gone
// between the listing and the look at it is passed over.
const statOf = (p) => statSync(p, { throwIfNoEntry: false });

/** Every entry under a folder, folders first (the folder itself included). */
function walk(dir) {
  const out = [dir];
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch (e) {
    if (e.code === "ENOENT") return [];
    throw e;
  }
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...walk(p));
    else if (e.isFile()) out.push(p);
  }
  return out;
}

/** Whether another local user can read the file (or list the folder); an entry gone meanwhile is not. */
function readableByNobody(p) {
  const args = ["--reuid", String(NOBODY), "--regid", String(NOBODY), "--clear-groups"];
  const st = statOf(p);
  if (!st) return false;
  const cmd = st.isDirectory() ? ["ls", p] : ["cat", p];
  const r = spawnSync("setpriv", [...args, ...cmd], { stdio: ["ignore", "ignore", "ignore"], timeout: 10000 });
  return r.status === 0;
}

describe("the program's folders", () => {
  let env, app;
  let data, cache;

  before(async () => {
    env = await startEnvironment();
    // A home that other users may enter, as many distributions make it.
    chmodSync(env.root, 0o755);
    chmodSync(env.home, 0o755);
    data = path.join(env.home, ".local/share", IDENTIFIER);
    cache = path.join(env.home, ".cache", IDENTIFIER);
  });

  after(async () => {
    await app?.stop();
    await env?.stop();
  });

  const localStorageFile = () => walk(data).find((p) => /\.localstorage$/.test(p));
  const filesUnder = (dir) => walk(dir).filter((p) => statOf(p)?.isFile());

  test("a first start makes them private; what the engine keeps there is not readable by another user", async () => {
    const control = path.join(env.home, "readable.txt");
    writeFileSync(control, "anyone");
    assert.ok(readableByNobody(control), "the test's other user reaches the home");

    app = await startApp(env);
    await app.execute(() => localStorage.setItem("probe", "copied secret"));
    const file = await waitFor(localStorageFile, { timeoutMs: 15000, message: "the local-storage file on disk" });
    assert.equal(modeOf(data).toString(8), "700");
    assert.equal(modeOf(cache).toString(8), "700");
    for (const p of [data, cache, ...filesUnder(data)]) assert.equal(readableByNobody(p), false, p);
    assert.ok(filesUnder(data).includes(file));
  });

  test("an install whose folders were made 0755 is tightened at the next start", async () => {
    await app.stop();
    app = null;
    const loose = [...walk(data), ...walk(cache)];
    for (const p of loose) chmodSync(p, statSync(p).isDirectory() ? 0o755 : 0o644);
    mkdirSync(path.join(data, "older"), { mode: 0o755 });
    writeFileSync(path.join(data, "older", "kept.txt"), "from an older version", { mode: 0o644 });
    assert.ok(readableByNobody(localStorageFile()), "the loose install is readable before the start");

    app = await startApp(env);
    assert.equal(await app.execute(() => localStorage.getItem("probe")), "copied secret");
    for (const p of [...walk(data), ...walk(cache)]) {
      const st = statOf(p);
      if (!st) continue;
      const want = st.isDirectory() ? "700" : "600";
      // The engine may make new entries in this run, inside folders that are private already.
      if (loose.includes(p) || p.includes("older")) assert.equal((st.mode & 0o7777).toString(8), want, p);
    }
    for (const p of [data, cache, ...filesUnder(data)]) assert.equal(readableByNobody(p), false, p);
  });
});

describe("a history larger than storage keeps", () => {
  const COUNT = 200;
  const LENGTH = 60_000;
  let env, app, service, user, notices;

  const textOf = (i, attempt) => {
    const head = `history item ${String(i).padStart(3, "0")} try ${attempt} `;
    return head + "x".repeat(LENGTH - head.length);
  };
  const indexOf = (preview) => Number(/history item (\d+)/.exec(preview)?.[1]);
  const total = () =>
    app.execute(() =>
      [...document.querySelectorAll('[data-testid="day-group"]')].reduce(
        (n, g) => n + Number(/(\d+) items?/.exec(g.textContent)?.[1] ?? 0),
        0,
      ),
    );
  const storedIds = () =>
    app.execute(() => (JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "{}")?.state?.items ?? []).map((it) => it.id));
  const storageNotices = () => notices().filter((n) => n.includes("Local storage is full")).length;

  /** One step of the scan: the list scrolled to `top`, the rows drawn there two frames later. */
  const scanStep = (top) =>
    app.executeAsync(
      `const [top, done] = [arguments[0], arguments[arguments.length - 1]];
      const list = document.querySelector('[data-testid="history-list"]');
      let box = list.parentElement;
      while (box && !(/(auto|scroll)/.test(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight))
        box = box.parentElement;
      if (box) box.scrollTop = top;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const rows = [...document.querySelectorAll("[data-item-id]")].map((row) => ({
          id: row.dataset.itemId,
          preview: row.querySelector('[data-testid="item-text"]')?.textContent.slice(0, 40) ?? "",
          marked: Boolean(row.querySelector('[data-testid="memory-only"]')),
        }));
        done({ rows, next: top + Math.max(100, box ? box.clientHeight * 0.9 : 0), end: !box || top >= box.scrollHeight });
      }));`,
      top,
    );

  /** Every row of the windowed list, scrolled through top to bottom a step per script: id, index in its text, marked. */
  async function scanRows() {
    const seen = new Map();
    for (let top = 0, steps = 0; ; steps++) {
      assert.ok(steps < 5000, "the scan reached the end of the list");
      const step = await scanStep(top);
      for (const { id, ...row } of step.rows) seen.set(id, row);
      if (step.end) break;
      top = step.next;
    }
    await scanStep(0);
    return [...seen].map(([id, r]) => ({ id, ...r }));
  }

  /**
   * Copies until the history holds COUNT items, from wherever it stands: each test fills it
   * itself when no test before did. The first copy after a start may only set the capture's
   * baseline: a new text is tried then.
   */
  async function fill() {
    for (let i = await total(); i < COUNT; i = await total()) {
      for (let attempt = 0; ; attempt++) {
        assert.ok(attempt < 3, `copy ${i} never reached the history`);
        await env.copy(textOf(i, attempt));
        const seen = await waitFor(async () => (await total()) > i, { timeoutMs: 60000 }).catch(() => false);
        if (seen) break;
      }
    }
  }

  async function start() {
    app = await startApp(env, {
      env: {
        NEMBROOK_API_URL: service.url,
        NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws`,
        PATH: `${path.join(env.root, "bin")}:${process.env.PATH}`,
      },
    });
  }

  before(async () => {
    service = await startFakeService();
    user = service.addUser({ email: "hedy@example.com", displayName: "Hedy" });
    env = await startEnvironment({ keyring: true });
    // A stand-in notify-send first in PATH: each notification lands in a file the test reads.
    const log = path.join(env.root, "notifications.log");
    mkdirSync(path.join(env.root, "bin"));
    writeFileSync(
      path.join(env.root, "bin", "notify-send"),
      `#!/bin/sh\nfor a; do last2="$last"; last="$a"; done\nprintf '%s|%s\\n' "$last2" "$last" >> '${log}'\n`,
      { mode: 0o755 },
    );
    notices = () => {
      try {
        return readFileSync(log, "utf8").split("\n").filter(Boolean);
      } catch {
        return [];
      }
    };
    await start();
    await restartSignedInLanOnly(() => app, service.issueTokens(user), start);
    await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { timeoutMs: 60000, message: "clipboard monitor" });
  });

  after(async () => {
    await env?.stopCopy();
    await app?.stop();
    await env?.stop();
    await service?.close();
  });

  test(`${COUNT} copies of ${LENGTH} characters: the rows past what is kept are marked and the user is told once`, async () => {
    await fill();
    const rows = await scanRows();
    assert.equal(rows.length, COUNT, "every row seen");
    const kept = await storedIds();
    assert.ok(kept.length >= 30 && kept.length < COUNT, `${kept.length} kept`);
    const keptSet = new Set(kept);
    const marked = rows.filter((r) => r.marked).map((r) => r.id);
    assert.deepEqual(marked.sort(), rows.filter((r) => !keptSet.has(r.id)).map((r) => r.id).sort());
    // What is kept is the newest.
    const keptIndexes = rows.filter((r) => keptSet.has(r.id)).map((r) => indexOf(r.preview));
    assert.equal(Math.min(...keptIndexes), COUNT - kept.length);
    await waitFor(() => storageNotices() >= 1, { message: "the storage notice" });
    assert.equal(storageNotices(), 1, notices().join("\n"));
  });

  test("after a restart exactly the kept rows are back, none of them marked", async () => {
    await fill();
    const kept = await storedIds();
    assert.ok(kept.length < COUNT, `${kept.length} kept`);
    await app.stop();
    app = null;
    await start();
    await waitFor(async () => (await total()) === kept.length, { timeoutMs: 60000, message: `${kept.length} rows` });
    const rows = await scanRows();
    assert.deepEqual(rows.map((r) => r.id).sort(), [...kept].sort());
    assert.deepEqual(rows.filter((r) => r.marked), []);
    assert.equal(storageNotices(), 1);
  });
});
