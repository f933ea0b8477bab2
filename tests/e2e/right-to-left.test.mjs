// Arabic in the real web view: the page runs right to left while user content, code and the
// English texts and figures inside it keep their own order, and nothing leaves the window.
// Checked by the boxes the engine draws, at full size and in a 700 px window.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { historyControls } from "../fake-service/history-routes.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { sleep, startApp, startEnvironment, storeSession, waitFor } from "./lib/harness.mjs";

const CODE = "const total = sum(a, b);";
const LATIN = "Meeting at 10:30 in room 4?";
const ARABIC = "مرحبا بالعالم";
const FILE_NAME = `quarterly-report-2026-${"final-version-with-every-appendix-attached-".repeat(4)}.pdf`;
const FILE_SIZE = 5 * 1073741824;

let service, env, app;

const minutesAgo = (m) => new Date(Date.now() - m * 60000).toISOString();
// The account's history on the service, newest first; the window fetches it after the restart.
const HISTORY = [
  { id: "code-1", content_type: "code", content: CODE, created_at: minutesAgo(1) },
  { id: "latin-1", content_type: "text", content: LATIN, created_at: minutesAgo(2) },
  { id: "arabic-1", content_type: "text", content: ARABIC, created_at: minutesAgo(3) },
  {
    id: "file-1",
    content_type: "file",
    content: JSON.stringify({ ref: "nembrook-file", file_id: "f-1", filename: FILE_NAME, size: FILE_SIZE, mime_type: "application/pdf" }),
    file_size: FILE_SIZE,
    created_at: minutesAgo(4),
  },
];

before(async () => {
  service = await startFakeService();
  const user = service.addUser({ email: "layla@example.com", displayName: "Layla" });
  historyControls(service).addClips(user, HISTORY);
  service.addNotifications(user, Array.from({ length: 120 }, (_, i) => ({ title: `Notice ${i}`, body: "..." })));
  env = await startEnvironment({ keyring: true });
  app = await startApp(env, {
    env: { NEMBROOK_API_URL: service.url, NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws` },
  });
  // A returning user: the session is in the secret store, so the reloaded window restores it.
  await storeSession(app, service.issueTokens(user));
  await reload();
  await waitFor(() => app.execute(() => document.querySelectorAll('[data-testid="history-item"]').length === 4).catch(() => false), {
    timeoutMs: 60000,
    message: "the history",
  });
});

/** Reloads the page and waits for the new one; returns what it finds under "nembrook.language". */
async function reload() {
  await app.execute(() => {
    window.__beforeReload = true;
    location.reload();
  });
  const fresh = () => !window.__beforeReload && document.readyState === "complete" && String(localStorage.getItem("nembrook.language"));
  return waitFor(() => app.execute(fresh).catch(() => null), { message: "reloaded page" });
}

after(async () => {
  await app?.stop();
  await env?.stop();
  await service?.close();
});

/** Left edges of the first and the last character of an element's text, as drawn. */
const edges = (selector) =>
  app.execute((selector) => {
    const el = document.querySelector(selector);
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const nodes = [];
    while (walker.nextNode()) if (walker.currentNode.length > 0) nodes.push(walker.currentNode);
    const box = (node, i) => {
      const r = document.createRange();
      r.setStart(node, i);
      r.setEnd(node, i + 1);
      return r.getBoundingClientRect().left;
    };
    const last = nodes[nodes.length - 1];
    return { first: box(nodes[0], 0), last: box(last, last.length - 1) };
  }, selector);

const row = (id) => `[data-item-id="${id}"]`;

async function resize(width, height) {
  await app.request("POST", `${app.sessionPath}/window/rect`, { width, height });
  await waitFor(() => app.execute((w) => Math.abs(window.innerWidth - w) <= 2, width), {
    message: `a ${width} px window`,
  });
}

async function badgeFits() {
  const seen = await waitFor(
    () =>
      app.execute(() => {
        const badge = document.querySelector('[data-testid="unread-badge"]');
        if (!badge) return null;
        const item = badge.closest("button");
        const label = [...item.querySelectorAll("span")].find((s) => s !== badge && s.textContent && !s.contains(badge));
        const nav = document.querySelector('nav[aria-label="Main"]');
        const box = (el) => {
          const b = el.getBoundingClientRect();
          return { left: b.left, right: b.right, top: b.top, bottom: b.bottom };
        };
        const items = [...nav.querySelectorAll("[data-nav]")].map(box);
        return {
          text: badge.textContent,
          badge: box(badge),
          label: box(label),
          inside: items.every((b) => b.left >= 0 && b.right <= window.innerWidth),
          overflow: nav.scrollWidth > nav.clientWidth + 1,
        };
      }),
    { timeoutMs: 15000, message: "unread badge" },
  );
  assert.equal(seen.text, "99+");
  assert.ok(!overlap(seen.badge, seen.label), `badge ${JSON.stringify(seen.badge)} over ${JSON.stringify(seen.label)}`);
  assert.deepEqual({ inside: seen.inside, overflow: seen.overflow }, { inside: true, overflow: false });
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

const SIZES = [
  [1100, 780],
  [700, 700],
];

describe("English", () => {
  for (const [width, height] of SIZES) {
    test(`${width} px: the unread badge does not cover the Notifications label, and the bar fits`, async () => {
      await resize(width, height);
      await badgeFits();
    });
  }
});

describe("Arabic, right to left", () => {
  before(async () => {
    // A remembered Arabic. The web view hands a write to its storage process on its own time, so
    // a reload right after it may still read the old value: write, reload, check, try again.
    await waitFor(
      async () => {
        await app.execute(() => localStorage.setItem("nembrook.language", "ar"));
        await sleep(500);
        return (await reload()) === "ar";
      },
      { timeoutMs: 60000, intervalMs: 0, message: "Arabic remembered across the reload" },
    );
    await waitFor(() => app.execute(() => document.querySelectorAll('[data-testid="history-item"]').length === 4).catch(() => false), {
      timeoutMs: 60000,
      message: "the history in Arabic",
    });
  });

  test("the remembered language is in force at start", async () => {
    const page = await app.execute(() => ({
      dir: document.documentElement.getAttribute("dir"),
      lang: document.documentElement.getAttribute("lang"),
      nav: document.querySelector('[data-nav="clipboard"]')?.textContent,
    }));
    assert.deepEqual(page, { dir: "rtl", lang: "ar", nav: "الحافظة" });
  });

  for (const [width, height] of SIZES) {
    describe(`${width} px`, () => {
      before(() => resize(width, height));

      test("user content runs in its own direction; code runs left to right", async () => {
        const order = {};
        for (const id of ["code-1", "latin-1", "arabic-1"]) {
          const { first, last } = await edges(`${row(id)} [data-testid="item-text"]`);
          order[id] = first < last ? "ltr" : "rtl";
        }
        assert.deepEqual(order, { "code-1": "ltr", "latin-1": "ltr", "arabic-1": "rtl" });
      });

      test("a size inside the Arabic row reads 5.0 GB, not GB 5.0", async () => {
        const marked = await app.execute((sel) => {
          const span = [...document.querySelectorAll(`${sel} span`)].find((s) => s.textContent === "5.0 GB");
          span?.setAttribute("data-e2e", "size");
          return Boolean(span);
        }, row("file-1"));
        assert.ok(marked, "the size is shown");
        const { first, last } = await edges('[data-e2e="size"]');
        assert.ok(first < last, `"5" drawn before "B" (${first} < ${last})`);
      });

      test("the search icon sits at the field's right, where the text starts", async () => {
        const boxes = await app.execute(() => {
          const input = document.querySelector('input[type="text"]');
          const icon = input.parentElement.querySelector("span svg");
          const a = input.getBoundingClientRect();
          const b = icon.getBoundingClientRect();
          return { field: a.left + a.width / 2, icon: b.left + b.width / 2, right: a.right };
        });
        assert.ok(boxes.icon > boxes.field && boxes.icon < boxes.right, JSON.stringify(boxes));
      });

      test("the sort menu opens inside the window without a scrollbar", async () => {
        const box = await app.execute(() => {
          document.querySelector('[aria-haspopup="menu"]').click();
          return null;
        });
        assert.equal(box, null);
        const seen = await waitFor(
          () =>
            app.execute(() => {
              const menu = document.querySelector('[role="menu"]');
              if (!menu) return null;
              const r = menu.getBoundingClientRect();
              const scrollers = [];
              for (let el = menu.parentElement; el; el = el.parentElement) {
                if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== "hidden") scrollers.push(el.tagName);
              }
              return { left: r.left, right: r.right, width: window.innerWidth, scrollers };
            }),
          { message: "sort menu" },
        );
        await app.execute(() => document.querySelector('[aria-haspopup="menu"]').click());
        assert.ok(seen.left >= 0 && seen.right <= seen.width, `menu ${seen.left}..${seen.right} in 0..${seen.width}`);
        assert.deepEqual(seen.scrollers, []);
      });

      test("a file row's action bar sits at its left end and does not cover the card's Save", async () => {
        const seen = await waitFor(
          () =>
            app.execute((sel) => {
              const r = document.querySelector(sel);
              const save = [...r.querySelectorAll("button")].find(
                (b) => b.textContent.trim() === "Save" && !b.closest('[data-testid="item-actions"]'),
              );
              save.focus();
              const bar = r.querySelector('[data-testid="item-actions"]');
              if (!bar) return null;
              const box = (el) => {
                const b = el.getBoundingClientRect();
                return { left: b.left, right: b.right, top: b.top, bottom: b.bottom };
              };
              return { row: box(r), bar: box(bar), save: box(save) };
            }, row("file-1")),
          { message: "action bar" },
        );
        assert.ok(!overlap(seen.bar, seen.save), `bar ${JSON.stringify(seen.bar)} over Save ${JSON.stringify(seen.save)}`);
        assert.ok(seen.bar.left - seen.row.left < seen.row.right - seen.bar.right, "the bar is at the row's left end");
      });

      test("a long file name is cut at its own end, on the left of an Arabic screen", async () => {
        const cut = await app.execute((sel, name) => {
          const el = [...document.querySelectorAll(`${sel} div`)].find((d) => d.textContent === name);
          const style = getComputedStyle(el);
          const range = document.createRange();
          range.setStart(el.firstChild, 0);
          range.setEnd(el.firstChild, 1);
          const firstChar = range.getBoundingClientRect();
          const box = el.getBoundingClientRect();
          return { direction: style.direction, cut: el.scrollWidth > el.clientWidth, startsAtLeft: firstChar.left - box.left < 2 };
        }, row("file-1"), FILE_NAME);
        assert.deepEqual(cut, { direction: "ltr", cut: true, startsAtLeft: true });
      });

      test("the unread badge does not cover the Notifications label, and the bar fits", badgeFits);

      test("no screen of the menubar scrolls sideways", async () => {
        const sideways = {};
        for (const id of ["vaults", "devices", "notifications", "settings", "clipboard"]) {
          await app.execute((id) => document.querySelector(`[data-nav="${id}"]`).click(), id);
          await waitFor(() => app.execute((id) => document.querySelector("main")?.dataset.screen === id, id), { message: id });
          // Let the screen's first requests land before measuring.
          await sleep(300);
          sideways[id] = await app.execute(() => {
            const found = [];
            if (document.documentElement.scrollWidth > window.innerWidth + 1) found.push("page");
            for (const el of document.querySelectorAll("main *")) {
              const x = getComputedStyle(el).overflowX;
              if ((x === "auto" || x === "scroll") && el.scrollWidth > el.clientWidth + 1) found.push(el.className || el.tagName);
            }
            return found;
          });
        }
        assert.deepEqual(sideways, { vaults: [], devices: [], notifications: [], settings: [], clipboard: [] });
      });
    });
  }

  test("the file emoji is drawn in colour, not as an empty box", async () => {
    const coloured = await app.execute(() => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 48;
      const g = canvas.getContext("2d");
      g.font = `32px ${getComputedStyle(document.body).fontFamily}`;
      g.textBaseline = "top";
      g.fillStyle = "#000";
      g.fillText("📄", 4, 4);
      const px = g.getImageData(0, 0, 48, 48).data;
      let n = 0;
      for (let i = 0; i < px.length; i += 4) {
        const [r, gr, b, a] = [px[i], px[i + 1], px[i + 2], px[i + 3]];
        if (a > 0 && Math.max(r, gr, b) - Math.min(r, gr, b) > 40) n++;
      }
      return n;
    });
    assert.ok(coloured > 20, `coloured pixels: ${coloured}`);
  });
});
