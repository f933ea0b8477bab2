// The screens for assistive technology and the keyboard, in the real web view: every control of
// every screen and box has a name, in English and in Arabic, that is no icon id and, in Arabic,
// holds none of the English names the program gives; the sort menu is a menu from the keyboard;
// a vault of 200 items draws the cards in view only, and filters.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { historyControls } from "../fake-service/history-routes.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { repoRoot, startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { KEY, focused, navigate, press, signedInBy } from "./lib/keyboard.mjs";
import { reloadInLanguage } from "./lib/page.mjs";

const minutesAgo = (m) => new Date(Date.now() - m * 60000).toISOString();
const HISTORY = Array.from({ length: 6 }, (_, i) => ({ id: `h-${i}`, content: `note number ${i}`, created_at: minutesAgo(i + 1) }));
const BIG_VAULT = 200;
const vaultItems = (vaultId) =>
  Array.from({ length: BIG_VAULT }, (_, i) => ({
    id: `vi-${i}`,
    vault_id: vaultId,
    content: `vault entry ${i}`,
    content_type: "text",
    tags: i % 10 === 0 ? ["tenth"] : [],
    added_at: minutesAgo(i),
  }));

const source = (rel) => readFileSync(path.join(repoRoot, rel), "utf8");
const ICON_IDS = [...source("web/src/widgets/icons.ts").matchAll(/^ {2}"?([a-z][\w-]*)"?:/gm)].map((m) => m[1]);
// The English names the program gives, as the fixed parts around their placeholders.
const a11ySection = source("web/src/shell/messages/en.ts").split(/^ {2}a11y: \{$/m)[1].split(/^ {2}\},$/m)[0];
const ENGLISH_NAME_PARTS = [...a11ySection.matchAll(/^ {4}\w+: "(.*)",$/gm)]
  .flatMap((m) => m[1].split(/\{\{\w+\}\}/))
  .map((part) => part.trim())
  .filter((part) => part.length >= 4);

/** A service with one user that `prepare` fills, and the program signed in as that user on its main layout. */
async function startSignedIn(email, prepare) {
  const service = await startFakeService();
  const user = service.addUser({ email, password: "pw", displayName: "Noor" });
  prepare(service, user);
  const env = await startEnvironment({ keyring: true });
  const app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
  });
  await signedInBy(service, app, user);
  await waitFor(() => app.execute(() => Boolean(document.querySelector('nav[aria-label="Main"]'))).catch(() => false), {
    timeoutMs: 60000,
    message: "the main layout",
  });
  const stop = async () => {
    await app.stop();
    await env.stop();
    await service.close();
  };
  return { service, env, app, stop };
}

/** Every control on the page outside hidden parts, with the name assistive technology gets. */
const controls = (app) =>
  app.execute(() => {
    const SELECTOR =
      'button, a[href], input:not([type="hidden"]), select, textarea, [role="button"], [role="menuitem"], [role="menuitemradio"], [role="tab"], [role="switch"], [role="checkbox"], [tabindex="0"]';
    const text = (el) => (el?.textContent ?? "").replace(/\s+/g, " ").trim();
    const nameOf = (el) => {
      const by = el.getAttribute("aria-labelledby");
      if (by) return by.split(/\s+/).map((id) => text(document.getElementById(id))).join(" ").trim();
      const label = el.getAttribute("aria-label")?.trim();
      if (label) return label;
      if (el.labels?.length) return [...el.labels].map(text).join(" ").trim();
      if (!["INPUT", "SELECT", "TEXTAREA"].includes(el.tagName) && text(el)) return text(el);
      return (el.getAttribute("title") || el.getAttribute("placeholder") || "").trim();
    };
    const root = document.querySelector('[role="dialog"]') ?? document;
    return [...root.querySelectorAll(SELECTOR)]
      .filter((el) => !el.closest('[aria-hidden="true"], [hidden], [inert]') && !el.disabled)
      .map((el) => ({ name: nameOf(el), html: el.outerHTML.slice(0, 160) }));
  });

describe("accessible names, the sort menu and a large vault", () => {
  let rig, app;

  before(async () => {
    rig = await startSignedIn("noor@example.com", (service, user) => {
      historyControls(service).addClips(user, HISTORY);
      historyControls(service).addVault(user, { id: "v-small", name: "Small", items: vaultItems("v-small").slice(0, 2) });
      historyControls(service).addVault(user, { id: "v-big", name: "Big", items: vaultItems("v-big") });
      for (const [i, id] of ["dev-1", "dev-2"].entries())
        service.devices.set(id, { id, user_id: user.id, device_name: `Laptop ${i + 1}`, platform: "linux", last_seen_at: minutesAgo(i + 1) });
      service.addNotifications(user, [{ title: "Welcome", body: "Hello" }]);
    });
    app = rig.app;
    await waitFor(() => app.execute((n) => document.querySelectorAll('[data-testid="history-item"]').length === n, HISTORY.length), {
      timeoutMs: 60000,
      message: "the history",
    });
  });

  after(() => rig?.stop());

  const click = (selector) =>
    app.execute((s) => {
      const el = document.querySelector(s);
      el?.click();
      return Boolean(el);
    }, selector);
  const clickText = (text) =>
    app.execute((t) => {
      const el = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === t);
      el?.click();
      return Boolean(el);
    }, text);
  const dialogOpen = () => app.execute(() => Boolean(document.querySelector('[role="dialog"]')));
  const closeDialog = async () => {
    await press(app, KEY.Escape);
    await waitFor(async () => !(await dialogOpen()), { message: "the box closed" });
  };

  // Each place: how to get there, and what must be drawn before its controls are read.
  const PLACES = [
    { name: "history", go: () => navigate(app, "clipboard"), ready: '[data-testid="history-item"] [data-testid="item-actions"]' },
    {
      name: "share box",
      go: async () => {
        await navigate(app, "clipboard");
        await waitFor(() => click('[data-item-id="h-0"] [data-testid="item-actions"] button:nth-of-type(2)'), {
          message: "a row's Share",
        });
      },
      ready: '[role="dialog"] [aria-pressed]',
    },
    { name: "sort menu", go: () => navigate(app, "clipboard").then(() => click('button[aria-haspopup="menu"]')), ready: '[role="menu"]' },
    { name: "vaults", go: () => navigate(app, "vaults"), ready: '[data-vault-id="v-big"]' },
    {
      name: "vault box",
      go: () => navigate(app, "vaults").then(() => waitFor(() => clickText("Create Vault").catch(() => false), { message: "Create Vault" })),
      ready: '[role="dialog"] button[aria-pressed]',
    },
    { name: "vault", go: () => navigate(app, "vaults").then(() => waitFor(() => click('[data-vault-id="v-small"] button'), { message: "a vault" })), ready: '[data-testid="vault-item"]' },
    { name: "devices", go: () => navigate(app, "devices"), ready: '[data-device-id="dev-2"]' },
    { name: "notifications", go: () => navigate(app, "notifications"), ready: '[data-testid="notification"]' },
    { name: "settings", go: () => navigate(app, "settings"), ready: '[data-testid="stepper-value"]' },
    { name: "storage", go: () => navigate(app, "storage"), ready: '[role="tablist"]' },
    { name: "help", go: () => navigate(app, "help"), ready: "main h1, main h2" },
  ];

  async function namesOfEveryPlace() {
    const seen = [];
    for (const place of PLACES) {
      await place.go();
      await waitFor(() => app.execute((s) => Boolean(document.querySelector(s)), place.ready), { message: `${place.name} drawn` });
      for (const c of await controls(app)) seen.push({ place: place.name, ...c });
      if (await dialogOpen()) await closeDialog();
      if (await app.execute(() => Boolean(document.querySelector('[role="menu"]')))) await press(app, KEY.Escape);
    }
    return seen;
  }

  // Icon ids are lower case; "Clipboard" is the menu bar's label, "clipboard" its icon's id.
  const iconIdNames = (seen) => seen.filter((c) => ICON_IDS.includes(c.name));

  test("every control of every screen and box has a name, none of them an icon id", async () => {
    const seen = await namesOfEveryPlace();
    assert.ok(seen.length > 100, `controls found: ${seen.length}`);
    assert.deepEqual(seen.filter((c) => c.name === ""), [], "controls without a name");
    assert.deepEqual(iconIdNames(seen), [], "controls named by their icon");
    const names = new Set(seen.map((c) => c.name));
    // what a list's controls act on is in their names
    for (const name of ["Pin: note number 0", "Delete: note number 1", "Remove device: Laptop 2", "Device info: Laptop 1", "Open vault Big", "Color: green", "5 views"])
      assert.ok(names.has(name), `a control named "${name}"`);
  });

  test("in Arabic, no control keeps an English name the program gives, nor an icon id", async () => {
    await reloadInLanguage(app, "ar");
    try {
      const seen = await namesOfEveryPlace();
      assert.deepEqual(seen.filter((c) => c.name === ""), [], "controls without a name");
      assert.deepEqual(iconIdNames(seen), [], "controls named by their icon");
      const english = seen.filter((c) => ENGLISH_NAME_PARTS.some((part) => c.name.includes(part)));
      assert.deepEqual(english, [], "English names in Arabic");
      assert.ok(seen.some((c) => c.name === "إزالة الجهاز: Laptop 2"), "the device's Remove names it in Arabic");
    } finally {
      await app.execute(() => localStorage.setItem("nembrook.language", "en"));
    }
  });
});

describe("the sort menu from the keyboard", () => {
  let rig, app;

  before(async () => {
    rig = await startSignedIn("sam@example.com", (service, user) => historyControls(service).addClips(user, HISTORY));
    app = rig.app;
    await waitFor(() => app.execute(() => document.querySelectorAll('[data-testid="history-item"]').length > 0), {
      timeoutMs: 60000,
      message: "the history",
    });
  });

  after(() => rig?.stop());

  const menu = () =>
    app.execute(() => {
      const m = document.querySelector('[role="menu"]');
      if (!m) return null;
      const label = document.getElementById(m.getAttribute("aria-labelledby"))?.textContent?.trim() ?? null;
      return { label, expanded: document.querySelector('button[aria-haspopup="menu"]').getAttribute("aria-expanded") };
    });
  const sortButton = () => app.execute(() => document.querySelector('button[aria-haspopup="menu"]').textContent.trim());

  test("Enter opens it on the current mode, the arrows move between its items, Escape closes it and gives the focus back", async () => {
    await app.execute(() => document.querySelector('button[aria-haspopup="menu"]').focus());
    await press(app, KEY.Enter);
    await waitFor(async () => (await focused(app)).name === "Newest", { message: "the focus on the checked item" });
    assert.deepEqual(await menu(), { label: "Sort Newest", expanded: "true" });

    const walk = [];
    for (const key of [KEY.ArrowDown, KEY.ArrowDown, KEY.ArrowDown, KEY.ArrowDown, KEY.ArrowUp, KEY.End, KEY.Home]) {
      await press(app, key);
      walk.push((await focused(app)).name);
    }
    assert.deepEqual(walk, ["Oldest", "Alphabetical", "Largest", "Newest", "Largest", "Largest", "Newest"]);

    await press(app, KEY.Escape);
    await waitFor(async () => (await menu()) === null, { message: "the menu closed" });
    const f = await focused(app);
    assert.match(f.name, /^Sort /);
    assert.equal(await app.execute(() => document.querySelector('button[aria-haspopup="menu"]').getAttribute("aria-expanded")), "false");
  });

  test("ArrowDown on the button opens it; Enter on an item sorts and gives the focus back", async () => {
    await app.execute(() => document.querySelector('button[aria-haspopup="menu"]').focus());
    await press(app, KEY.ArrowDown);
    await waitFor(async () => (await focused(app)).name === "Newest", { message: "the menu open" });
    await press(app, KEY.ArrowDown);
    await press(app, KEY.Enter);
    await waitFor(async () => (await menu()) === null, { message: "the menu closed" });
    assert.equal(await sortButton(), "Sort Oldest");
    assert.match((await focused(app)).name, /^Sort Oldest/);
    const first = await app.execute(() => document.querySelector('[data-testid="item-text"]').textContent);
    assert.equal(first, HISTORY[HISTORY.length - 1].content);
  });
});

describe("a vault of 200 items", () => {
  let rig, app;

  before(async () => {
    rig = await startSignedIn("ana@example.com", (service, user) =>
      historyControls(service).addVault(user, { id: "v-big", name: "Big", items: vaultItems("v-big") }),
    );
    app = rig.app;
    await navigate(app, "vaults");
    await waitFor(() => app.execute(() => Boolean(document.querySelector('[data-vault-id="v-big"] button'))), { timeoutMs: 60000, message: "the vault" });
  });

  after(() => rig?.stop());

  const drawn = () => app.execute(() => [...document.querySelectorAll('[data-testid="vault-item"]')].map((c) => c.textContent.match(/vault entry (\d+)/)?.[1]));
  const scroller = 'document.querySelector(\'[data-testid="vault-items"]\').closest(".overflow-y-auto")';

  test("opens with the cards in view drawn, draws the others as they scroll in, and filters by tag", async () => {
    await app.execute(() => document.querySelector('[data-vault-id="v-big"] button').click());
    await waitFor(async () => (await drawn()).length > 0, { message: "the vault's cards" });
    const first = await drawn();
    assert.ok(first.length < 40, `cards drawn at first: ${first.length}`);
    assert.equal(first[0], "0");
    // every card drawn is in or near the view, none overlaps the next
    const boxes = await app.execute(() => [...document.querySelectorAll('[data-testid="vault-item"]')].map((c) => c.getBoundingClientRect().toJSON()));
    for (let i = 1; i < boxes.length; i++) assert.ok(boxes[i].top >= boxes[i - 1].bottom, `card ${i} below card ${i - 1}`);

    await app.execute(`${scroller}.scrollTop = 1e9`);
    await waitFor(async () => (await drawn()).includes(String(BIG_VAULT - 1)), { message: "the last card drawn at the end" });
    assert.ok((await drawn()).length < 40);

    await app.execute(`${scroller}.scrollTop = 0`);
    await waitFor(() => app.execute(() => Boolean([...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("#tenth")))), {
      message: "the tag filter",
    });
    await app.execute(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("#tenth")).click());
    const tagged = (now) => now.length > 0 && now.every((n) => Number(n) % 10 === 0);
    await waitFor(async () => tagged(await drawn()) && (await drawn())[0] === "0", { message: "the tagged cards only" });
    await app.execute(`${scroller}.scrollTop = 1e9`);
    await waitFor(async () => {
      const now = await drawn();
      return tagged(now) && now.includes(String(BIG_VAULT - 10));
    }, { message: "the last tagged card at the end" });
  });
});
