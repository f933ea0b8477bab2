// What reaches the desktop and the other devices is what was sent: notification texts cut on
// whole characters and escaped for the notification server, a file rewritten while it uploads
// never confirmed, and "Save" of a pushed file asking the file manager for exactly that file.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { mkdir, open, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import { programPath, repoRoot, sleep, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { syncControls } from "../fake-service/sync-routes.mjs";

const requireFromWeb = createRequire(path.join(repoRoot, "web/package.json"));
const { createJiti } = requireFromWeb("jiti");
const { Peer } = await createJiti(path.join(repoRoot, "web/package.json")).import(
  path.join(repoRoot, "web/tests/support/peer.ts"),
);

const probePath = path.resolve(path.dirname(programPath), "../../tests/native/core/file_manager_probe");
if (!existsSync(probePath)) throw new Error(`no file manager probe at ${probePath}: build the project first`);
const EMAIL = "ada@example.com";
const PASSWORD = "files and notices";
const PEER_NAME = "<b>Ada</b> & Co";
// The address a LAN peer of the account is known by; events from it are emitted by the test.
const LAN_PEER_IP = "127.0.0.77";
const MIB = 1024 * 1024;

let env, app, service, sync, user, peer, desktopId, fileManager;
let serial = 0;
const uid = () => `${Date.now()}-${++serial}`;

/** The file manager stand-in on the test's bus: every call it got, as parsed JSON lines. */
function startFileManager() {
  const proc = spawn(probePath, [], { env: env.vars, stdio: ["ignore", "pipe", "pipe"] });
  const lines = [];
  let buf = "";
  proc.stdout.on("data", (d) => {
    buf += d;
    for (let nl = buf.indexOf("\n"); nl >= 0; nl = buf.indexOf("\n")) {
      lines.push(JSON.parse(buf.slice(0, nl)));
      buf = buf.slice(nl + 1);
    }
  });
  const exited = new Promise((r) => proc.on("exit", r));
  return {
    calls: () => lines.filter((l) => l.method),
    ready: () => waitFor(() => lines.some((l) => l.ready), { message: "file manager on the bus" }),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
      await exited;
    },
  };
}

/** Every notification shown so far, in order: the stand-in notify-send writes its argv down. */
function notifications() {
  const dir = path.join(env.root, "notifications");
  return readdirSync(dir)
    .sort()
    .map((f) => readFileSync(path.join(dir, f), "utf8").split("\0").slice(0, -1))
    .map((argv) => ({ argv, title: argv.at(-2), body: argv.at(-1) }));
}
const notified = (pred, message) =>
  waitFor(() => notifications().find(pred), { timeoutMs: 60000, message });

const emit = (event, payload) => app.invoke("plugin:event|emit", { event, payload });
const storedItems = () =>
  app.execute(() => JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "{}")?.state?.items ?? []);
const connected = () =>
  app.execute(() => document.querySelector('[data-testid="connection-dot"]')?.dataset.status === "connected");

before(async () => {
  service = await startFakeService({ port: 0 });
  sync = syncControls(service);
  user = service.addUser({ email: EMAIL, password: PASSWORD, displayName: "Ada Lovelace" });
  env = await startEnvironment({ keyring: true });
  const bin = path.join(env.root, "bin");
  await mkdir(bin);
  await mkdir(path.join(env.root, "notifications"));
  // One file per notification, its arguments NUL-separated, named in the order they came.
  await writeFile(
    path.join(bin, "notify-send"),
    `#!/bin/sh\nprintf '%s\\0' "$@" > '${path.join(env.root, "notifications")}'/$(date +%s%N)-$$\n`,
    { mode: 0o755 },
  );
  fileManager = startFileManager();
  await fileManager.ready();
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl, PATH: `${bin}:${process.env.PATH}` },
  });
  await app.execute(() => {
    localStorage.setItem("nembrook.settings", JSON.stringify({ state: { autoPaste: false, showNotifications: true }, version: 0 }));
    location.reload();
  });
  await sleep(500);
  await waitFor(async () => (await app.fill("Email", EMAIL)) && (await app.fill("Password", PASSWORD)), {
    timeoutMs: 60000,
    message: "sign-in form",
  });
  assert.ok(await app.clickButton("Sign In"));
  await waitFor(() => app.clickButton("Back to Settings"), { timeoutMs: 60000, message: "two-factor suggestion" });
  await waitFor(connected, { timeoutMs: 60000, message: "sync connected" });
  desktopId = [...service.devices.values()].find((d) => d.user_id === user.id).id;
  peer = await Peer.register(service, user, { name: PEER_NAME, platform: "android" });
  await peer.connect();
  sync.setLanPeer(peer.id, LAN_PEER_IP, 18923);
  // The device list and the LAN peers are read again when the socket reconnects.
  sync.dropSockets(desktopId);
  await waitFor(async () => !(await connected()), { message: "socket dropped" }).catch(() => undefined);
  await waitFor(connected, { timeoutMs: 60000, message: "sync connected again" });
  // The devices screen lists the peer once the desktop knows it.
  await emit("navigate", "devices");
  await waitFor(() => app.execute((name) => document.body.innerText.includes(name), PEER_NAME), {
    timeoutMs: 60000,
    message: "the peer in the device list",
  });
  await emit("navigate", "clipboard");
  await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
});

after(async () => {
  await peer?.close();
  await app?.stop();
  await fileManager?.stop();
  await env?.stop();
  await service?.close();
});

/** A LAN clip as the LAN server reports one from the account's peer. */
const lanClip = (content, senderName) =>
  emit("lan-clip-received", {
    content,
    content_type: "text",
    sender_id: peer.id,
    sender_name: senderName,
    sender_platform: "android",
    timestamp: Date.now(),
    sender_ip: LAN_PEER_IP,
  });

describe("notifications", () => {
  test("a text with an emoji at the cut is shown, cut before the emoji", async () => {
    const head = `delivered ${uid()} `.padEnd(79, "a");
    peer.sendPlain(`${head}🎉 and more after it`, { messageId: `emoji-${uid()}` });
    const shown = await notified((n) => n.body.startsWith(head.slice(0, 20)), "the delivered text announced");
    assert.equal(shown.title, "Clipboard from Android");
    assert.equal(shown.body, `${head}...`);

    const lanHead = `lan ${uid()} `.padEnd(79, "b");
    await lanClip(`${lanHead}😀 tail`, "Ada's Laptop");
    const lan = await notified((n) => n.body.startsWith(lanHead.slice(0, 20)), "the LAN clip announced");
    assert.equal(lan.title, "LAN clip from Ada's Laptop");
    assert.equal(lan.body, `${lanHead}...`);
  });

  test("half a surrogate pair in a command's arguments does not lose the call", async () => {
    const tag = uid();
    const r = await app.invoke("send_notification", { title: `lone ${tag}`, body: `x\ud83d y \udc00` });
    assert.deepEqual(r, { ok: true, value: null });
    const shown = await notified((n) => n.title === `lone ${tag}`, "the notification with half a pair");
    assert.equal(shown.body, "x\ufffd y \ufffd");
  });

  test("markup in a body and in a sender's name reaches notify-send escaped", async () => {
    const tag = `m${++serial}`;
    const markup = `${tag} Tom & Jerry <b>bold</b> &amp; <a href="https://evil.example/">click</a>`;
    peer.sendPlain(markup, { messageId: `markup-${tag}` });
    const shown = await notified((n) => n.body.startsWith(tag), "the delivered markup announced");
    assert.equal(
      shown.body,
      `${tag} Tom &amp; Jerry &lt;b&gt;bold&lt;/b&gt; &amp;amp; &lt;a href="https://evil.example/"&gt;click&lt;/a&gt;`,
    );

    // The summary is plain text to notification servers: it stays as written.
    await lanClip(`${tag} <i>from the laptop</i>`, PEER_NAME);
    const lan = await notified((n) => n.body.startsWith(`${tag} &lt;i`), "the LAN clip announced");
    assert.equal(lan.title, `LAN clip from ${PEER_NAME}`);
    assert.equal(lan.body, `${tag} &lt;i&gt;from the laptop&lt;/i&gt;`);

    // The device's name inside a body is escaped with it.
    const sealed = await peer.sealOnly(desktopId, "cannot be opened", { messageId: `broken-${tag}` });
    sealed.encrypted_content = sealed.encrypted_content.map((b, i) => (i === 0 ? b ^ 0xff : b));
    const before = notifications().filter((n) => n.title === "Couldn't decrypt clipboard").length;
    peer.send(sealed);
    await waitFor(() => notifications().filter((n) => n.title === "Couldn't decrypt clipboard").length > before, {
      timeoutMs: 60000,
      message: "the decryption failure told",
    });
    const told = notifications().filter((n) => n.title === "Couldn't decrypt clipboard").at(-1);
    assert.equal(told.body, "An encrypted item from &lt;b&gt;Ada&lt;/b&gt; &amp; Co could not be decrypted.");
  });
});

describe("files", () => {
  test("Save of a pushed file asks the file manager for exactly that file", async () => {
    const folder = path.join(env.root, "received");
    await mkdir(folder, { recursive: true });
    for (const name of ["a,b #c.txt", "my report #2 (final).pdf", "Grüße 日本 🎉.txt", "100% done?.txt"]) {
      const file = path.join(folder, name);
      await writeFile(file, `contents of ${name}`);
      await emit("lan-file-received", {
        file_name: name,
        size: Buffer.byteLength(`contents of ${name}`),
        path: file,
        metadata: { mime_type: "text/plain", sender_platform: "android" },
        sender_ip: LAN_PEER_IP,
      });
      const seen = fileManager.calls().length;
      // The row of this file, newest first; its Save button.
      await waitFor(
        () =>
          app.execute((name) => {
            const row = [...document.querySelectorAll('[data-testid="history-item"]')].find((r) => r.textContent.includes(name));
            const save = row && [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save");
            save?.click();
            return Boolean(save);
          }, name),
        { message: `the row of ${name}` },
      );
      const call = await waitFor(() => fileManager.calls()[seen], { message: `the file manager asked for ${name}` });
      assert.equal(call.method, "ShowItems");
      assert.equal(call.uris.length, 1, JSON.stringify(call));
      assert.equal(fileURLToPath(call.uris[0]), file);
      await waitFor(() => app.execute(() => document.body.innerText.includes("Opened in file manager")), {
        message: "the toast",
      });
    }
  });

  test("a copied file rewritten in place during its upload is not confirmed; its row says it failed", async () => {
    // The upload address points at a receiver that stops reading until the file was rewritten;
    // the file is larger than what the loopback's socket buffers can hold meanwhile.
    const received = { started: null, aborted: false, complete: false };
    let resumeUpload;
    const receiver = createServer((req, res) => {
      const id = req.url.split("/").pop();
      req.pause();
      received.started = id;
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("aborted", () => (received.aborted = true));
      req.on("end", () => {
        received.complete = true;
        const f = service.files.get(id);
        if (f) Object.assign(f, { bytes: Buffer.concat(chunks), uploaded: true });
        res.end();
      });
      resumeUpload = () => req.resume();
    });
    await new Promise((r) => receiver.listen(0, "127.0.0.1", r));
    service.route("POST", "/api/v1/files/request-upload", ({ user: owner, body }) => {
      const id = `file-${service.nextId++}`;
      service.files.set(id, {
        id,
        user_id: owner.id,
        filename: body.filename,
        size: body.size,
        content_type: body.content_type,
        signature: "",
        uploaded: false,
        confirmed: false,
        bytes: null,
      });
      return { upload_url: `http://127.0.0.1:${receiver.address().port}/put/${id}`, file_id: id };
    });

    // A change seen before the clipboard had any text only primes the capture: copy a text first.
    await waitFor(
      async () => {
        const text = `before the file ${uid()}`;
        await env.copy(text);
        return waitFor(async () => (await storedItems()).some((i) => i.content === text), { timeoutMs: 3000 }).catch(
          () => false,
        );
      },
      { timeoutMs: 15000, intervalMs: 0, message: "a copied text in the history" },
    );
    await env.stopCopy();

    const file = path.join(env.root, `report ${uid()}.bin`);
    await writeFile(file, Buffer.alloc(64 * MIB, "o"));
    const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "text/uri-list"], {
      env: env.vars,
      stdio: ["pipe", "ignore", "ignore"],
    });
    const ownerGone = new Promise((r) => owner.on("exit", r));
    owner.stdin.end(`${pathToFileURL(file).href}\n`);
    try {
      await waitFor(() => received.started, { timeoutMs: 60000, message: "the upload started" });
      // Rewritten in place: same size, other bytes, while the upload waits.
      const handle = await open(file, "r+");
      await handle.write(Buffer.alloc(64 * MIB, "n"), 0, 64 * MIB, 0);
      await handle.close();
      resumeUpload();

      const item = await waitFor(
        async () => (await storedItems()).find((i) => i.uploadPath === file && (i.uploadFailed || i.synced)),
        { timeoutMs: 60000, message: "the upload ended" },
      );
      assert.equal(item.uploadFailed, true, JSON.stringify(item));
      assert.notEqual(item.synced, true);
      // The row of the file says so, with its Retry.
      const row = await waitFor(
        () =>
          app.execute((name) => {
            const r = [...document.querySelectorAll('[data-testid="history-item"]')].find((e) => e.textContent.includes(name));
            return r?.querySelector('[data-testid="upload-failed"]')?.textContent ?? null;
          }, path.basename(file)),
        { message: "the row says the upload failed" },
      );
      assert.equal(row, "Upload failedRetry");
      await waitFor(() => received.aborted || received.complete, { message: "the receiver saw the end" });
      assert.equal(received.complete, false, "the whole body never arrived");
      assert.equal(service.requests.filter((r) => r.path.endsWith("/confirm-upload")).length, 0, "nothing confirmed");
      assert.equal(
        service.wsReceived.filter((r) => r.message.type === "clipboard_sync" && r.message.message_id === item.id).length,
        0,
        "nothing sent to the other devices",
      );
    } finally {
      owner.kill("SIGTERM");
      await ownerGone;
      receiver.closeAllConnections?.();
      await new Promise((r) => receiver.close(r));
    }
  });
});
