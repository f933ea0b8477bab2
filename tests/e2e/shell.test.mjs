// The shell: window, assets under the policy, command bridge, events, links, single instance.
import assert from "node:assert/strict";
import { chmod, mkdir, readFile, writeFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { decodePng, distinctColours, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { startTrayHost } from "./lib/tray-host.mjs";

let env, app, opened, host;

before(async () => {
  env = await startEnvironment();
  // A tray to close the window to: without one, closing the window ends the program.
  host = startTrayHost(env);
  assert.deepEqual(await host.next("tray host"), { watching: true });
  // Stands in for the desktop's handler: records what it was asked to open.
  opened = path.join(env.root, "opened.txt");
  const bin = path.join(env.root, "bin");
  await mkdir(bin);
  await writeFile(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`);
  await chmod(path.join(bin, "xdg-open"), 0o755);
  app = await startApp(env, {
    env: {
      NEMBROOK_NO_GPU_OVERRIDE: "1",
      NEMBROOK_API_URL: "http://127.0.0.1:9/api",
      PATH: `${bin}:${process.env.PATH}`,
    },
  });
  assert.equal((await host.next("indicator registered")).ready, true);
});

after(async () => {
  await app?.stop();
  await host?.stop();
  await env?.stop();
});

const mainWindow = async () => (await env.windows()).find((w) => w.title === "Nembrook");
const openedLines = async () => (await readFile(opened, "utf8").catch(() => "")).split("\n").filter(Boolean);

describe("window", () => {
  test('"main" appears with its title, size and icon', async () => {
    assert.equal(await app.title(), "Nembrook");
    const w = await mainWindow();
    assert.ok(w?.mapped, "window mapped");
    assert.deepEqual([w.width, w.height], [1100, 780]);
    assert.deepEqual(w.icon_sizes, [[32, 32]]);
    // Centred on the 1280x1024 screen.
    assert.deepEqual([w.x, w.y], [(1280 - 1100) / 2, (1024 - 780) / 2]);
  });

  test("the page renders into #root (screenshot not blank)", async () => {
    const rect = await app.waitFor(() =>
      app.execute(() => {
        const root = document.getElementById("root");
        if (!root || root.children.length === 0) return null;
        const r = root.getBoundingClientRect();
        return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
      }),
      { message: "front end rendered" },
    );
    assert.ok(rect.width > 100 && rect.height > 100, `root is laid out: ${JSON.stringify(rect)}`);
    // The first frame may still be in flight: poll until the root's area shows more than a flat colour.
    await waitFor(async () => distinctColours(decodePng(await app.screenshot()), rect) > 2, {
      timeoutMs: 8000,
      intervalMs: 200,
      message: "a painted root in the screenshot",
    });
  });
});

describe("command bridge", () => {
  const cases = [
    ["unknown command", "nope", {}, { ok: false, error: "Command nope not found" }],
    ["name differing in case", "Save_File", {}, { ok: false, error: "Command Save_File not found" }],
    [
      "missing argument",
      "read_file_base64",
      {},
      {
        ok: false,
        error: "invalid args `path` for command `read_file_base64`: command read_file_base64 missing required key path",
      },
    ],
    ["granted shell command", "plugin:app|version", {}, { ok: true, value: "1.0.1" }],
    ["ungranted shell command", "plugin:window|maximize", {}, { ok: false, error: "Command plugin:window|maximize not allowed on window main" }],
    ["granted but unsupported", "plugin:menu|new", {}, { ok: false, error: "plugin:menu|new is not supported" }],
    ["fetch outside its scope", "plugin:http|fetch", { method: "GET", url: "file:///etc/passwd", headers: [], body: null },
      { ok: false, error: "url not allowed on the configured scope: file:///etc/passwd" }],
    ["opening a non-web address", "plugin:shell|open", { path: "file:///etc/passwd" }, { ok: false, error: "Not allowed to open file:///etc/passwd" }],
  ];
  for (const [name, cmd, args, expected] of cases) {
    test(name, async () => assert.deepEqual(await app.invoke(cmd, args), expected));
  }

  test("a main-thread command answers with its value", async () => {
    const r = await app.invoke("get_device_label");
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(typeof r.value, "string");
    assert.ok(r.value.length > 0 && r.value.length <= 100);
  });

  test("calls in flight settle independently, each exactly once", async () => {
    const r = await app.executeAsync(`
      const done = arguments[0];
      const ipc = window.__NEMBROOK_IPC__;
      const calls = [];
      for (let i = 0; i < 20; i++) calls.push(ipc.invoke(i % 2 ? "plugin:app|version" : "nope" + i).then((v) => v, (e) => "E:" + e));
      Promise.all(calls).then(done);`);
    assert.deepEqual(r, Array.from({ length: 20 }, (_, i) => (i % 2 ? "1.0.1" : `E:Command nope${i} not found`)));
  });

  test("the HTTP fetch plug-in carries a request to a local server", async () => {
    const server = http.createServer((req, res) => {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        res.setHeader("x-echo-method", req.method);
        res.statusCode = 201;
        res.end(`${req.headers["x-test"]}:${body}`);
      });
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const url = `http://127.0.0.1:${server.address().port}/p`;
      const r = await app.invoke("plugin:http|fetch", {
        method: "POST",
        url,
        headers: [["x-test", "t1"]],
        body: Buffer.from("hello").toString("base64"),
      });
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.equal(r.value.status, 201);
      assert.equal(r.value.statusText, "Created");
      assert.equal(Buffer.from(r.value.body, "base64").toString(), "t1:hello");
      assert.ok(r.value.headers.some(([k, v]) => k === "x-echo-method" && v === "POST"));
    } finally {
      server.close();
    }
  });

  test("service address overrides reach the page (only those set)", async () => {
    assert.deepEqual(await app.execute(() => window.__NEMBROOK_CONFIG__), { apiUrl: "http://127.0.0.1:9/api" });
  });
});

describe("events", () => {
  test("native events reach every listener until unlistened", async () => {
    await app.execute(() => {
      window.__seen = [];
      window.__ids = [
        window.__NEMBROOK_IPC__.listen("e2e-ping", (p) => window.__seen.push(["a", p])),
        window.__NEMBROOK_IPC__.listen("e2e-ping", (p) => window.__seen.push(["b", p])),
        window.__NEMBROOK_IPC__.listen("other", (p) => window.__seen.push(["c", p])),
      ];
    });
    assert.deepEqual(await app.invoke("plugin:event|emit", { event: "e2e-ping", payload: { z: 1, a: "\u2028x" } }), { ok: true, value: null });
    const seen = await waitFor(async () => {
      const s = await app.execute(() => window.__seen);
      return s.length >= 2 && s;
    }, { message: "event delivered" });
    assert.deepEqual(seen, [["a", { a: "\u2028x", z: 1 }], ["b", { a: "\u2028x", z: 1 }]]);
    await app.execute(() => window.__NEMBROOK_IPC__.unlisten(window.__ids[0]));
    await app.invoke("plugin:event|emit", { event: "e2e-ping", payload: 2 });
    await waitFor(async () => (await app.execute(() => window.__seen.length)) === 3, { message: "second event" });
    assert.deepEqual((await app.execute(() => window.__seen))[2], ["b", 2]);
  });
  test("texts of megabytes arrive whole, in order with the events around them", async () => {
    const result = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__NEMBROOK_IPC__;
      const MIB = 1024 * 1024;
      const texts = [
        "small",
        "a".repeat(3 * MIB),
        "é📋 שלום ".repeat(MIB / 8),
        "b".repeat(MIB) + "\u0000" + "c".repeat(10), // not a GVariant string: goes in the script
        "tail",
      ];
      const seen = [];
      const id = ipc.listen("e2e-text", (p) => {
        seen.push(p);
        if (seen.length === texts.length) {
          ipc.unlisten(id);
          done(seen.map((p, i) => ({ n: p.n, whole: p.content === texts[p.n], kind: p.kind, length: p.content.length })));
        }
      });
      // sent one after the other without waiting: the native side keeps their order
      texts.forEach((content, n) => ipc.invoke("plugin:event|emit", { event: "e2e-text", payload: { n, content, kind: "t" } }));
    `);
    assert.deepEqual(
      result.map((r) => [r.n, r.whole, r.kind]),
      [0, 1, 2, 3, 4].map((n) => [n, true, "t"]),
    );
  });

  test("focus changes of the window arrive as shell://focus-changed", async () => {
    await app.execute(() => {
      window.__focus = [];
      window.__NEMBROOK_IPC__.listen("shell://focus-changed", (p) => window.__focus.push(p));
    });
    await app.invoke("plugin:window|hide");
    await waitFor(async () => (await app.execute(() => window.__focus)).at(-1) === false, { message: "focus lost" });
    await app.invoke("plugin:window|show");
    await app.invoke("plugin:window|set_focus");
    await waitFor(async () => (await app.execute(() => window.__focus)).at(-1) === true, { message: "focus regained" });
    assert.deepEqual(await app.invoke("plugin:window|is_focused"), { ok: true, value: true });
  });

  test("a registered global shortcut reports its presses until unregistered", async () => {
    await app.execute(() => {
      window.__keys = [];
      window.__NEMBROOK_IPC__.listen("shell://global-shortcut", (p) => window.__keys.push(p));
    });
    // Not Super+V: the front end registers that one itself.
    const shortcut = { shortcut: "Super+B" };
    assert.deepEqual(await app.invoke("plugin:global-shortcut|register", shortcut), { ok: true, value: null });
    assert.deepEqual(await app.invoke("plugin:global-shortcut|is_registered", shortcut), { ok: true, value: true });
    assert.deepEqual(await app.invoke("plugin:global-shortcut|register", shortcut), {
      ok: false,
      error: "Shortcut Super+B is already registered",
    });
    await env.pressKeys("Super_L", "b");
    await waitFor(async () => (await app.execute(() => window.__keys)).length === 1, { message: "shortcut event" });
    assert.deepEqual(await app.execute(() => window.__keys), [{ shortcut: "Super+B", state: "Pressed" }]);
    assert.deepEqual(await app.invoke("plugin:global-shortcut|unregister", shortcut), { ok: true, value: null });
    assert.deepEqual(await app.invoke("plugin:global-shortcut|is_registered", shortcut), { ok: true, value: false });
    await env.pressKeys("Super_L", "b");
    await new Promise((r) => setTimeout(r, 200));
    assert.equal((await app.execute(() => window.__keys)).length, 1);
    assert.match((await app.invoke("plugin:global-shortcut|register", { shortcut: "Hyper+V" })).error, /^Invalid shortcut/);
  });
});

describe("content security policy", () => {
  test("is served as a response header", async () => {
    const csp = await app.executeAsync(`
      const done = arguments[0];
      fetch(location.href).then((r) => done(r.headers.get("content-security-policy")), (e) => done("error " + e));`);
    assert.match(csp, /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; style-src 'self' 'unsafe-inline';/);
    assert.match(csp, /connect-src 'self' ipc: http:\/\/ipc\.localhost https: http: wss:; object-src 'none'; base-uri 'self'; frame-ancestors 'none'$/);
  });

  test("an inline script is refused", async () => {
    const r = await app.executeAsync(`
      const done = arguments[0];
      let violation = null;
      document.addEventListener("securitypolicyviolation", (e) => (violation = e.violatedDirective));
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      setTimeout(() => done({ ran: window.__inlineRan === true, violation }), 100);`);
    assert.equal(r.ran, false);
    assert.match(r.violation ?? "", /^script-src/);
  });
});

describe("links and new windows", () => {
  test('target="_blank" web links open in the desktop handler; other addresses do not', async () => {
    await app.execute(() => {
      for (const [id, href] of [["web", "https://example.invalid/a?b=1"], ["mail", "mailto:someone@example.invalid"], ["file", "file:///etc/passwd"]]) {
        const a = document.createElement("a");
        a.id = id;
        a.href = href;
        a.target = "_blank";
        a.innerHTML = "<span>link</span>";
        document.body.appendChild(a);
      }
      document.querySelector("#web span").click();
      document.getElementById("mail").click();
      document.getElementById("file").click();
    });
    await waitFor(async () => (await openedLines()).length >= 2, { message: "xdg-open called" });
    await new Promise((r) => setTimeout(r, 200));
    // Each click starts its own handler process; they may finish in either order.
    assert.deepEqual((await openedLines()).sort(), ["https://example.invalid/a?b=1", "mailto:someone@example.invalid"]);
    assert.equal(await app.url(), "nembrook://localhost/index.html");
    assert.equal((await env.windows()).filter((w) => w.title === "Nembrook").length, 1, "no second window");
  });
});

describe("autostart", () => {
  test("enable writes a login entry with --minimized and the icon; disable removes it", async () => {
    const entry = path.join(env.home, ".config/autostart/nembrook-desktop-linux.desktop");
    assert.deepEqual(await app.invoke("plugin:autostart|enable"), { ok: true, value: null });
    assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { ok: true, value: true });
    const text = await readFile(entry, "utf8");
    assert.match(text, /^Exec=\S*nembrook\S* --minimized$/m);
    // Run from the build tree, not installed: the entry names the icon file the program has.
    const icon = /^Icon=(.*)$/m.exec(text)?.[1];
    assert.match(icon ?? "", /^\/\S+\.png$/, text);
    assert.equal((await readFile(icon)).subarray(1, 4).toString(), "PNG");
    assert.deepEqual(await app.invoke("plugin:autostart|disable"), { ok: true, value: null });
    assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { ok: true, value: false });
  });
});

describe("single instance", () => {
  test("close hides the window; a second start exits 0 and shows it again", async () => {
    await app.execute(() => (window.__marker = "kept"));
    await env.closeWindow((await mainWindow()).id);
    await waitFor(async () => !(await mainWindow()).mapped, { message: "window hidden" });
    assert.equal(await app.execute(() => window.__marker), "kept", "page lives on while hidden");

    const second = await env.runProgram(["--minimized"]);
    assert.equal(second.code, 0, second.stderr);
    await waitFor(async () => (await mainWindow()).mapped, { message: "window shown again" });
    assert.equal(await app.execute(() => window.__marker), "kept");
  });
});
