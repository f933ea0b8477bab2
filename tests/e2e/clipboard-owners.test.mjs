// What other programs copy, as the program keeps it, on the test's X display: the first copy
// after an empty clipboard at start, a real GTK 3 program's multi-line text (which GTK serves
// as text/plain with CR LF) kept and synced with its own line breaks, and a copy a password
// manager marks secret neither kept nor sent.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { repoRoot, startApp, startEnvironment, storeSession, waitFor } from "./lib/harness.mjs";
import { navigate } from "./lib/keyboard.mjs";
import { mainLayoutOf, pageOf } from "./lib/page.mjs";
import { startFakeService } from "../fake-service/server.mjs";

const GTK_COPY = path.join(repoRoot, "tests/lib/gtk_copy.py");

describe("copies of other programs", () => {
  let service, env, app, gtk;
  const { storedItems } = pageOf(() => app);
  const mainLayout = mainLayoutOf(() => app);
  const sentIds = () =>
    new Set(service.wsReceived.filter((r) => r.message.type === "clipboard_sync").map((r) => r.message.message_id));

  /** A real GTK 3 program owning the clipboard (args: the text, or --secret and the text). */
  const gtkCopy = async (...args) => {
    await stopGtk();
    await env.stopCopy();
    let out = "";
    gtk = spawn("/usr/bin/python3", [GTK_COPY, ...args], { env: env.vars, stdio: ["ignore", "pipe", "inherit"] });
    gtk.stdout.on("data", (d) => (out += d));
    await waitFor(() => out.includes("owned"), { timeoutMs: 20000, message: "the GTK program owns the clipboard" });
  };
  const stopGtk = async () => {
    if (!gtk || gtk.exitCode !== null || gtk.signalCode !== null) return;
    const gone = new Promise((r) => gtk.on("exit", r));
    gtk.kill("SIGTERM");
    await gone;
  };

  before(async () => {
    service = await startFakeService();
    const user = service.addUser({ email: "ada@example.com", password: "correct horse", displayName: "Ada" });
    env = await startEnvironment({ keyring: true });
    // The monitor's own lines tell when it watches and what it passed over.
    const options = {
      env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: service.wsUrl, NEMBROOK_LOG: "nembrook_desktop_linux::clipboard=debug" },
    };
    app = await startApp(env, options);
    await storeSession(app, service.issueTokens(user));
    await app.stop();
    app = await startApp(env, options);
    await waitFor(mainLayout, { timeoutMs: 60000, message: "signed in" });
    await navigate(app, "clipboard");
    await waitFor(() => app.driver.stderr.includes("X11 XFixes clipboard monitor started"), {
      timeoutMs: 30000,
      message: "clipboard monitor",
    });
  });

  after(async () => {
    await stopGtk();
    await app?.stop();
    await env?.stop();
    await service?.close();
  });

  test("with an empty clipboard at start, the first copy is kept", async () => {
    const first = `first copy ${Date.now()}`;
    await env.copy(first);
    await waitFor(async () => (await storedItems()).some((i) => i.content === first), { timeoutMs: 20000, message: "the first copy" });
  });

  test("a GTK 3 program's text is kept and synced with its own line breaks", async () => {
    const text = `line one ${Date.now()}\nline two\n`;
    await gtkCopy(text);
    const item = await waitFor(async () => (await storedItems()).find((i) => i.content.startsWith(text.slice(0, 20))), {
      timeoutMs: 20000,
      message: "the GTK copy",
    });
    assert.equal(item.content, text);
    await waitFor(() => sentIds().has(item.id), { timeoutMs: 20000, message: "the GTK copy sent" });
  });

  test("a copy its owner marks secret is neither kept nor sent", async () => {
    const secret = `hunter2 ${Date.now()}`;
    const passedOver = () => app.driver.stderr.split("A copy its owner marks secret was passed over").length - 1;
    const seen = passedOver();
    const before = sentIds().size;
    await gtkCopy("--secret", secret);
    await waitFor(() => passedOver() > seen, { timeoutMs: 20000, message: "the secret passed over" });
    await stopGtk();
    const marker = `after the secret ${Date.now()}`;
    await env.copy(marker);
    const item = await waitFor(async () => (await storedItems()).find((i) => i.content === marker), {
      timeoutMs: 20000,
      message: "the copy after the secret",
    });
    await waitFor(() => sentIds().has(item.id), { timeoutMs: 20000, message: "the later copy sent" });
    assert.ok(!(await storedItems()).some((i) => i.content.includes(secret)), "the secret in the history");
    const stored = await app.execute(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join("\n"));
    assert.ok(!stored.includes(secret), "the secret in local storage");
    assert.equal(sentIds().size, before + 1, "only the later copy went to the service");
  });
});
