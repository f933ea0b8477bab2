// The screens with the real keyboard in the real web view: every history row's actions are
// reached with Tab, every modal box holds the focus and closes on Escape, a share link the
// program copies stays out of the history and the sync, two-factor shows on right after its
// set-up (the backup codes it copies kept and sent nowhere), and a desktop without a secret
// service gets no raw store error.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { historyControls } from "../fake-service/history-routes.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { sleep, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { KEY, focused, navigate, openWith as openBy, press, signedInBy, typeText } from "./lib/keyboard.mjs";

const EMAIL = "kim@example.com";
const PASSWORD = "correct horse";
const minutesAgo = (m) => new Date(Date.now() - m * 60000).toISOString();
// Untagged texts first: those are the rows that had nothing to focus.
const HISTORY = [
  { id: "t-1", content: "first plain note", created_at: minutesAgo(1) },
  { id: "t-2", content: "second plain note", created_at: minutesAgo(2) },
  { id: "t-3", content: "third plain note", created_at: minutesAgo(3) },
  { id: "tagged", content: "a tagged note", tags: ["work"], created_at: minutesAgo(4) },
];
// Enough older rows that the windowed list draws only some of them at first.
const FILLER = Array.from({ length: 120 }, (_, i) => ({ id: `f-${i}`, content: `older note ${i}`, created_at: minutesAgo(10 + i) }));

const xclipOut = (env) =>
  new Promise((resolve) => {
    execFile("xclip", ["-o", "-selection", "clipboard"], { env: env.vars, timeout: 3000 }, (err, stdout) => resolve(err ? null : stdout));
  });

describe("with a secret service", () => {
  let service, env, app, user;

  const rowIds = () => app.execute(() => [...document.querySelectorAll('[data-testid="history-item"]')].map((r) => r.dataset.itemId));
  const historyTexts = () =>
    app.execute(() => [...document.querySelectorAll('[data-testid="item-text"]')].map((e) => e.textContent));

  const openWith = (selectorScript) => openBy(app, selectorScript);

  before(async () => {
    service = await startFakeService();
    user = service.addUser({ email: EMAIL, password: PASSWORD, displayName: "Kim" });
    historyControls(service).addClips(user, [...HISTORY, ...FILLER]);
    historyControls(service).addVault(user, { id: "v-1", name: "Work", emoji: "💼" });
    env = await startEnvironment({ keyring: true });
    app = await startApp(env, {
      env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
    });
    await signedInBy(service, app, user);
    await waitFor(async () => (await app.execute(() => document.querySelector('[data-testid="item-count"]')?.textContent)) === String(HISTORY.length + FILLER.length), {
      timeoutMs: 60000,
      message: "the history",
    });
  });

  after(async () => {
    await app?.stop();
    await env?.stop();
    await service?.close();
  });

  test("Tab walks through every row's Copy, shown with a focus ring, and Enter copies", async () => {
    await app.execute(() => document.querySelector('input[aria-label="Search clipboard..."]').focus());
    const copies = [];
    for (let i = 0; i < 60 && copies.length < 3; i++) {
      await press(app, KEY.Tab);
      const f = await focused(app);
      if (f.name?.startsWith("Copy: ") && f.row) copies.push(f.row);
    }
    assert.deepEqual(copies, ["t-1", "t-2", "t-3"], "each untagged row's Copy in turn");

    // Where the focus is, the action bar shows and the button wears the focus ring.
    const look = await app.execute(() => {
      const el = document.activeElement;
      return { bar: getComputedStyle(el.closest('[data-testid="item-actions"]')).opacity, ring: getComputedStyle(el).boxShadow };
    });
    assert.equal(look.bar, "1");
    assert.notEqual(look.ring, "none");

    await press(app, KEY.Enter);
    await waitFor(async () => (await xclipOut(env)) === "third plain note", { message: "the row's text on the clipboard" });
  });

  test("Tab goes on past the rows the windowed list drew at first, each row in turn", async () => {
    await navigate(app, "clipboard");
    const drawn = (await rowIds()).filter((id) => id.startsWith("f-")).length;
    assert.ok(drawn < 40, `only part of the list is drawn (${drawn} older rows)`);
    await app.execute(() => document.querySelector('[data-item-id="f-0"] button').focus());
    const rows = ["f-0"];
    while (rows.length < 45) {
      // one row's stops: Copy, Share, vault, pin, tag, delete
      for (let i = 0; i < 6; i++) await press(app, KEY.Tab);
      const f = await focused(app);
      assert.match(f.name, /^Copy: /, JSON.stringify(f));
      rows.push(f.row);
    }
    assert.deepEqual(rows, Array.from({ length: 45 }, (_, i) => `f-${i}`));
    const inView = await app.execute(() => {
      const r = document.activeElement.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    });
    assert.ok(inView, "the focused row is scrolled into view");
    // back to the top for the tests that follow
    await app.execute(() => document.querySelector('input[aria-label="Search clipboard..."]').focus());
    await waitFor(() => app.execute(() => Boolean(document.querySelector('[data-item-id="t-1"]'))), { message: "the top rows again" });
  });

  test("deleting a row deep in the windowed list from the keyboard leaves the focus on the next row", async () => {
    await navigate(app, "clipboard");
    // scrolled far enough that the row is drawn only now
    await waitFor(
      () =>
        app.execute(() => {
          if (document.querySelector('[data-item-id="f-60"] button[title="delete"]')) return true;
          // steer the scroll by the rows drawn now, until the window holds the row
          const drawn = [...document.querySelectorAll('[data-item-id^="f-"]')].map((r) => Number(r.dataset.itemId.slice(2)));
          const middle = drawn.length ? drawn[Math.floor(drawn.length / 2)] : 0;
          document.querySelector('[data-testid="history-list"]').closest(".overflow-y-auto").scrollTop += (60 - middle) * 60;
          return false;
        }),
      { message: "row f-60 drawn", intervalMs: 150 },
    );
    await openWith(`() => document.querySelector('[data-item-id="f-60"] button[title="delete"]')`);
    await waitFor(async () => (await focused(app)).dialog === "Delete Item", { message: "the question" });
    await press(app, KEY.Tab);
    await press(app, KEY.Enter);
    await waitFor(() => app.execute(() => !document.querySelector('[data-item-id="f-60"]') && !document.querySelector('[role="dialog"]')), {
      message: "row f-60 gone",
    });
    let f = await waitFor(async () => ((await focused(app)).row ? focused(app) : null), { message: "focus on a row" });
    assert.deepEqual([f.row, f.tip], ["f-61", "delete"]);
    await press(app, KEY.Tab);
    f = await focused(app);
    assert.deepEqual([f.row, f.name], ["f-62", "Copy: older note 62"]);
    await app.execute(() => {
      document.querySelector('[data-testid="history-list"]').closest(".overflow-y-auto").scrollTop = 0;
      document.querySelector('input[aria-label="Search clipboard..."]').focus();
    });
    await waitFor(() => app.execute(() => Boolean(document.querySelector('[data-item-id="t-1"]'))), { message: "the top rows again" });
  });

  // Each box: how to open it (from the keyboard, on the element named), and the screen it lives on.
  const BOXES = [
    { name: "Manage Tags", screen: "clipboard", opener: `() => document.querySelector('[data-item-id="t-1"] button[title="tag"]')` },
    { name: "Add to Vault", screen: "clipboard", opener: `() => document.querySelector('[data-item-id="t-1"] button[title="folder"]')` },
    { name: "Share Item", screen: "clipboard", opener: `() => [...document.querySelectorAll('[data-item-id="t-1"] button')].find((b) => b.textContent.trim() === "Share")` },
    { name: "Delete Item", screen: "clipboard", opener: `() => document.querySelector('[data-item-id="t-1"] button[title="delete"]')` },
    { name: "Clear All Items", screen: "clipboard", opener: `() => document.querySelector('button[title="Clear all"]')` },
    { name: "Sign Out", screen: "settings", opener: `() => [...document.querySelectorAll("main button")].filter((b) => b.textContent.trim() === "Sign Out").pop()` },
    { name: "Clear Clipboard History", screen: "settings", opener: `() => [...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Clear All")` },
  ];

  for (const box of BOXES) {
    test(`the "${box.name}" box takes the focus, keeps it over eight Tabs each way, and Escape gives it back`, async () => {
      await navigate(app, box.screen);
      await openWith(box.opener);
      await waitFor(async () => (await focused(app)).dialog === box.name, { message: `focus in "${box.name}"` });
      for (const keys of [[KEY.Tab], [KEY.Shift, KEY.Tab]]) {
        for (let i = 0; i < 8; i++) {
          await press(app, ...keys);
          const f = await focused(app);
          assert.equal(f.dialog, box.name, `after ${i + 1} ${keys.length > 1 ? "Shift+Tab" : "Tab"}: ${JSON.stringify(f)}`);
        }
      }
      await press(app, KEY.Escape);
      await waitFor(() => app.execute(() => document.querySelectorAll('[role="dialog"]').length === 0), { message: "box closed" });
      const back = await focused(app);
      assert.ok(back.opener, `focus back on the opener: ${JSON.stringify(back)}`);
      await app.execute(() => document.querySelector("[data-e2e-opener]")?.removeAttribute("data-e2e-opener"));
    });
  }

  test("a share link, key and all, is neither in the history nor sent", async () => {
    await navigate(app, "clipboard");
    await waitFor(() => app.driver.stderr.includes("Starting clipboard monitor"), { message: "clipboard monitor" });
    await waitFor(() => app.execute(() => document.querySelector('[data-testid="connection-dot"]')?.dataset.status === "connected"), {
      timeoutMs: 15000,
      message: "sync connected",
    });
    // Another program's copy reaches the history (a fresh text each try: a copy made before the
    // monitor watched is never seen), so the monitor and the capture are at work.
    let n = 0;
    const copied = async (what) =>
      waitFor(
        async () => {
          const text = `${what} ${++n}`;
          await env.copy(text);
          const seen = await waitFor(async () => (await historyTexts()).includes(text), { timeoutMs: 3000 }).catch(() => false);
          return seen && text;
        },
        { timeoutMs: 12000, intervalMs: 0, message: `"${what}" in the history` },
      );
    await copied("copied before the share");
    const sentBefore = service.wsReceived.length;

    await openWith(`() => [...document.querySelectorAll('[data-item-id="t-2"] button')].find((b) => b.textContent.trim() === "Share")`);
    await waitFor(async () => (await focused(app)).dialog === "Share Item", { message: "share box" });
    await app.execute(() => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === "Create Link").click());
    const link = await waitFor(() => app.execute(() => document.querySelector('input[aria-label="Share link"]')?.value || null), {
      message: "the link",
    });
    const fragment = link.slice(link.indexOf("#") + 1);
    assert.equal(fragment.length, 43);
    await waitFor(async () => (await xclipOut(env))?.trim() === link, { message: "the link on the clipboard" });
    // Long enough for the monitor to report it; then once more through the box's own Copy.
    await sleep(1000);
    await app.execute(() => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === "Copy").click());
    await sleep(1000);
    await press(app, KEY.Escape);
    const marker = await copied("copied after the share");
    const shown = await historyTexts();
    assert.ok(!shown.some((t) => t.includes(fragment)), `link in the history: ${JSON.stringify(shown)}`);
    const stored = await app.execute(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join("\n"));
    assert.ok(!stored.includes(fragment), "link in local storage");
    const markerId = await app.execute(
      (m) => JSON.parse(localStorage.getItem("nembrook.clipboard")).state.items.find((i) => i.content === m)?.id,
      marker,
    );
    await waitFor(() => service.wsReceived.slice(sentBefore).some((r) => r.message.message_id === markerId), { message: "the later copy sent" });
    // A slow capture can make copied() try more than one text; those are other programs' copies
    // and may go out. Nothing else may: the link is the only other change the monitor saw.
    const copiesIds = await app.execute(() =>
      JSON.parse(localStorage.getItem("nembrook.clipboard"))
        .state.items.filter((i) => /^copied (before|after) the share \d+$/.test(i.content))
        .map((i) => i.id),
    );
    const sent = service.wsReceived.slice(sentBefore).filter((r) => r.message.type === "clipboard_sync");
    const strays = [...new Set(sent.map((r) => r.message.message_id))].filter((id) => !copiesIds.includes(id));
    assert.deepEqual(strays, [], "only the other program's copies went to the service");
  });

  test("Settings shows two-factor on right after its set-up", async () => {
    await navigate(app, "settings");
    const account = () => app.execute(() => document.body.innerText);
    assert.match(await account(), /Add an extra layer of security/);
    await app.execute(() => [...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Set Up").click());
    await waitFor(() => app.execute(() => document.body.innerText.includes("JBSWY3DPEHPK3PXP")), { message: "the wizard's secret" });
    await app.execute(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Continue to Verification").click());
    await waitFor(async () => (await focused(app)).name !== null, { message: "the code field focused" });
    await typeText(app, "123456");
    await press(app, KEY.Enter);
    await waitFor(() => app.execute(() => document.body.innerText.includes("Save Backup Codes")), { message: "backup codes" });
    // The codes copied through the web view come back from its GTK clipboard (text/plain in
    // CR LF): neither kept nor sent; the next copy of another program is.
    const sentBefore = service.wsReceived.length;
    // From the keyboard: the web view writes its clipboard only on the user's own input.
    await app.execute(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Copy All Codes").focus());
    await press(app, KEY.Enter);
    await waitFor(
      async () => {
        const held = await xclipOut(env);
        if (held === "11111111\n22222222") return true;
        throw new Error(`it holds ${JSON.stringify(held)}`);
      },
      { message: "the codes on the clipboard" },
    );
    const marker = `copied after the codes ${Date.now()}`;
    await env.copy(marker);
    const markerId = await waitFor(
      () => app.execute((m) => JSON.parse(localStorage.getItem("nembrook.clipboard")).state.items.find((i) => i.content === m)?.id, marker),
      { timeoutMs: 15000, message: "the copy after the codes" },
    );
    const stored = await app.execute(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join("\n"));
    assert.ok(!stored.includes("11111111"), "the codes in local storage");
    await waitFor(() => service.wsReceived.slice(sentBefore).some((r) => r.message.message_id === markerId), { message: "the later copy sent" });
    const sent = service.wsReceived.slice(sentBefore).filter((r) => r.message.type === "clipboard_sync");
    assert.deepEqual([...new Set(sent.map((r) => r.message.message_id))], [markerId], "only the later copy went to the service");
    await app.execute(() => document.querySelector('[role="checkbox"]').click());
    await app.execute(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Complete Setup").click());
    await waitFor(() => app.execute(() => document.querySelector("main")?.dataset.screen === "settings"), { message: "back in Settings" });
    const text = await account();
    assert.match(text, /Enabled — your account is more secure/);
    assert.doesNotMatch(text, /Add an extra layer of security/);
  });
});

describe("without a secret service on the bus", () => {
  let service, env, app;

  before(async () => {
    service = await startFakeService();
    service.addUser({ email: EMAIL, password: PASSWORD, displayName: "Kim" });
    env = await startEnvironment();
    app = await startApp(env, {
      env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
    });
  });

  after(async () => {
    await app?.stop();
    await env?.stop();
    await service?.close();
  });

  test("the sign-in screen at start shows no store error, and the store's own answer is plain", async () => {
    for (let start = 0; start < 2; start++) {
      if (start === 1) await app.execute(() => location.reload());
      await waitFor(() => app.execute(() => document.body.innerText.includes("Don't have an account?")), { message: "sign-in screen" });
      // the stored-session check at start has had its answer
      await waitFor(() => app.execute(() => !document.body.innerText.includes("Loading")), { message: "restore done" });
      await sleep(500);
      const text = await app.execute(() => document.body.innerText);
      assert.doesNotMatch(text, /Secret store|GDBus|ServiceUnknown|org\.freedesktop/);
    }
    const r = await app.invoke("secret_read", { name: "nembrook.access_token" });
    assert.equal(r.ok, false);
    assert.match(r.error, /^Secret store error: no keyring service is running/);
    assert.doesNotMatch(r.error, /GDBus|ServiceUnknown/);
  });
});
