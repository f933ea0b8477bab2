// The clipboard monitor of the real program on a Wayland clipboard (a headless compositor;
// the window itself stays on the test's X display): copies made a fifth of a second apart
// reach the page each once, whole and in order, as many as an independent watcher sees (with
// the clipboard tools as slow as on a loaded machine), and a copied file arrives with its file
// list.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { chmod, mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { startCompositor } from "./lib/compositor.mjs";
import { sleep, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";

let env, app, compositor, socket;
const others = [];

const toolEnv = () => ({ ...env.vars, WAYLAND_DISPLAY: socket });

// The type is given: with none, wl-copy asks xdg-mime when that is installed, which may offer a
// short text as application/octet-stream only. It hands the text to a background owner and ends.
function wlCopy(text, args = ["--type", "text/plain;charset=utf-8"]) {
  const p = spawn("wl-copy", args, { env: toolEnv(), stdio: ["pipe", "ignore", "ignore"] });
  const limit = setTimeout(() => p.kill("SIGKILL"), 30000);
  const done = new Promise((resolve) => p.on("exit", (code) => (clearTimeout(limit), resolve(code))));
  p.stdin.end(text);
  return done;
}

/** What the compositor offers as text now, read with the real wl-paste (not the slowed one). */
const offered = () =>
  new Promise((resolve) =>
    execFile("/usr/bin/wl-paste", ["--no-newline", "--type", "text"], { env: toolEnv(), timeout: 5000 }, (err, out) =>
      resolve(err ? null : out),
    ),
  );

/**
 * Copies and waits until the compositor offers the copy: wl-copy hands the text to a background
 * owner and ends, and on a busy machine one copy's owner can take the clipboard after the next's.
 */
async function copyInTurn(text) {
  assert.equal(await wlCopy(text), 0);
  await waitFor(async () => (await offered()) === text, { intervalMs: 10, message: `"${text}" offered` });
}

// wl-paste's own watch of the content, a separator after each (the copies never hold it).
function startContentWatcher() {
  const p = spawn("wl-paste", ["--type", "text", "--watch", "sh", "-c", "cat; printf '\\036'"], {
    env: toolEnv(),
    stdio: ["ignore", "pipe", "ignore"],
  });
  let out = "";
  p.stdout.on("data", (d) => (out += d));
  const exited = new Promise((r) => p.on("exit", r));
  const w = {
    seen: () => out.split("\x1e").slice(0, -1),
    async stop() {
      if (p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
      await exited;
    },
  };
  others.push(w);
  return w;
}

const reported = () => app.execute(() => window.__seenClipboard.map((p) => p.content));
const payloads = () => app.execute(() => window.__seenClipboard);

// Whether `got` holds each of `want` in order, nothing twice and nothing else.
function inOrderOnce(got, want) {
  let i = 0;
  for (const g of got) {
    while (i < want.length && want[i] !== g) i++;
    if (i++ === want.length) return false;
  }
  return true;
}

before(async () => {
  env = await startEnvironment();
  ({ socket, stop: compositor } = await startCompositor());
  // The program's wl-paste runs take as long as on a loaded machine, all but type listings; its
  // watch is a client of the compositor of its own, and no wl-paste run.
  const bin = path.join(env.root, "bin");
  await mkdir(bin);
  await writeFile(
    path.join(bin, "wl-paste"),
    `#!/bin/sh\ncase " $* " in *' --watch '*|' --list-types ') ;; *) sleep 0.15;; esac\nexec /usr/bin/wl-paste "$@"\n`,
  );
  await chmod(path.join(bin, "wl-paste"), 0o755);
  app = await startApp(env, {
    env: { XDG_SESSION_TYPE: "wayland", WAYLAND_DISPLAY: socket, GDK_BACKEND: "x11", PATH: `${bin}:${process.env.PATH}` },
  });
  await app.execute(() => {
    window.__seenClipboard = [];
    window.__NEMBROOK_IPC__.listen("clipboard-changed", (p) => window.__seenClipboard.push(p));
  });
  assert.deepEqual(await app.invoke("start_listening"), { ok: true, value: false });
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
  assert.match(app.driver.stderr, /Detected display server: Wayland/);
  // The watch's first child starts at once; a first copy shows it is watching. The page, signed
  // out, switches listening off once it has looked at the stored session: on again each try.
  await waitFor(
    async () => {
      await app.invoke("start_listening");
      await wlCopy(`ready ${Date.now()}`);
      return waitFor(async () => (await reported()).length > 0, { timeoutMs: 5000 }).catch(() => false);
    },
    { timeoutMs: 60000, intervalMs: 0, message: "watch running" },
  );
});

after(async () => {
  for (const w of others) await w.stop();
  await app?.stop();
  await compositor?.();
  await env?.stop();
});

describe("Wayland clipboard watch", () => {
  test("copies a fifth of a second apart each reach the page once, whole and in order", async () => {
    const watcher = startContentWatcher();
    await sleep(300);
    const start = (await reported()).length;
    const copies = Array.from({ length: 50 }, (_, i) => `copy ${i}${i % 7 === 3 ? "\nnext line\n\nlast" : ""}`);
    const t0 = Date.now();
    for (const [i, text] of copies.entries()) {
      await sleep(Math.max(0, t0 + i * 200 - Date.now()));
      await copyInTurn(text);
    }
    // The last copy stays on the clipboard: once both have it, each has had every copy it will get.
    await waitFor(() => watcher.seen().at(-1) === copies.at(-1), { message: "the outside watcher saw the last copy" });
    await waitFor(async () => (await reported()).at(-1) === copies.at(-1), { message: "the last copy reported" });
    await sleep(300); // a copy reported twice would show by now
    const got = (await reported()).slice(start);
    // The watcher starts with what the clipboard held before.
    const seen = watcher.seen().filter((s) => copies.includes(s));
    console.log(`reported ${got.length} of ${copies.length}; the outside watcher saw ${seen.length}`);
    assert.ok(inOrderOnce(got, copies), JSON.stringify(got));
    // Both watch each copy's owner, which ends at the next copy: on a busy machine either may lose
    // a copy the other read. A watch that loses copies by being slow loses more than the watcher.
    assert.ok(got.length >= seen.length, `seen outside, not reported: ${JSON.stringify(seen.filter((s) => !got.includes(s)))}`);

    const quick = ["quick one\nof two lines\n", "quick two"];
    for (const q of quick) await copyInTurn(q);
    await waitFor(async () => (await reported()).at(-1) === quick[1], { message: "the last quick copy" });
    await sleep(300);
    const tail = (await reported()).slice(start + got.length);
    assert.ok(inOrderOnce(tail, quick), JSON.stringify(tail));
  });

  test("texts the program writes are offered as text to other applications", async () => {
    // With xdg-utils installed (as on most desktops) a bare wl-copy would offer "D" as binary only.
    const read = (args) =>
      new Promise((resolve) => {
        const p = spawn("wl-paste", args, { env: toolEnv(), stdio: ["ignore", "pipe", "ignore"] });
        let out = "";
        p.stdout.on("data", (d) => (out += d));
        const t = setTimeout(() => p.kill("SIGKILL"), 10000);
        p.on("exit", (code) => {
          clearTimeout(t);
          resolve(code === 0 ? out : null);
        });
      });
    const texts = ["D", "5", '{"a":1}', "#!/bin/sh\necho hello\n"];
    for (const text of texts) {
      assert.deepEqual(await app.invoke("set_clipboard", { content: text }), { ok: true, value: null });
      await waitFor(async () => (await read(["--type", "text/plain;charset=utf-8", "--no-newline"])) === text, {
        message: `${JSON.stringify(text)} offered as plain text`,
      });
      const types = (await read(["--list-types"])).split("\n");
      for (const type of ["text/plain", "UTF8_STRING", "STRING", "TEXT"]) assert.ok(types.includes(type), `${text}: ${types}`);
    }
    // The program's own watch takes its writes as text too.
    await waitFor(async () => (await reported()).at(-1) === texts.at(-1), { message: "the last write reported" });
  });

  test("a copied file arrives with its file list; a text naming a file stays text", async () => {
    const file = path.join(env.root, "copied file.txt");
    await writeFile(file, "abc");
    const uri = `file://${path.dirname(file)}/copied%20file.txt`;
    const start = (await payloads()).length;
    assert.equal(await wlCopy(`${uri}\r\n`), 0);
    await waitFor(async () => (await payloads()).length > start, { message: "text copy" });
    assert.equal(await wlCopy(`${uri}\r\n# a comment\r\n`, ["--type", "text/uri-list"]), 0);
    await waitFor(async () => (await payloads()).length > start + 1, { message: "file copy" });
    const [asText, asFile] = (await payloads()).slice(start);
    assert.equal(asText.content_type, "text");
    assert.equal(asFile.content_type, "file");
    assert.deepEqual(asFile.file_paths, [file]);
    assert.equal(asFile.file_name, "copied file.txt");
    assert.equal(asFile.file_size, 3);
  });
});
