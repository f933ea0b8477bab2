// The smallest page the window gives: a HiDPI desktop (scale 2) with larger text (1.5) at the
// window's minimum size leaves the page 466 x 333 CSS px. The menu bar's items, the unread badge
// and the user all fit there, on every screen, in English and in Arabic, and the pointer reaches
// each item.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { historyControls } from "../fake-service/history-routes.mjs";
import { startFakeService } from "../fake-service/server.mjs";
import { startApp, startEnvironment, waitFor } from "./lib/harness.mjs";
import { navigate, signedInBy } from "./lib/keyboard.mjs";
import { reloadInLanguage } from "./lib/page.mjs";

const SCREENS = ["clipboard", "vaults", "devices", "notifications", "settings"];

describe("the menu bar at the smallest page", () => {
  let service, env, app, user;

  before(async () => {
    service = await startFakeService();
    user = service.addUser({ email: "maximilian.longname@example.com", password: "pw", displayName: "Maximilian Longname" });
    historyControls(service).addClips(user, [{ id: "c-1", content: "a note" }]);
    // "99+" on the Notifications item: its widest look.
    service.addNotifications(user, Array.from({ length: 120 }, (_, i) => ({ title: `Notice ${i}`, body: "..." })));
    env = await startEnvironment({ keyring: true });
    app = await startApp(env, {
      env: {
        NEMBROOK_API_URL: service.url,
        NEMBROOK_WS_URL: `${service.url.replace(/^http/, "ws")}/api/v1/sync/ws`,
        GDK_SCALE: "2",
        GDK_DPI_SCALE: "1.5",
      },
    });
    await signedInBy(service, app, user);
    await waitFor(() => app.execute(() => Boolean(document.querySelector('[data-testid="unread-badge"]'))).catch(() => false), {
      timeoutMs: 60000,
      message: "the main layout with its badge",
    });
    // Asked smaller than the minimum, the window stops at it.
    await app.request("POST", `${app.sessionPath}/window/rect`, { width: 200, height: 150 });
    await waitFor(() => app.execute(() => window.innerWidth < 480 && window.innerHeight < 350), { message: "the smallest page" });
  });

  after(async () => {
    await app?.stop();
    await env?.stop();
    await service?.close();
  });

  /** The bar's items, the avatar and the page, as drawn; and what the pointer finds at each item's middle. */
  const bar = () =>
    app.execute(() => {
      const box = (el) => {
        const b = el.getBoundingClientRect();
        return { left: b.left, right: b.right, top: b.top, bottom: b.bottom };
      };
      const nav = document.querySelector('nav[aria-label="Main"]');
      const items = [...nav.querySelectorAll("[data-nav]")].map((el) => {
        const b = box(el);
        const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
        return { id: el.dataset.nav, ...b, reached: Boolean(hit && el.contains(hit)), name: el.textContent.trim() };
      });
      return {
        page: { width: window.innerWidth, height: window.innerHeight },
        items,
        avatar: box(document.querySelector('[data-testid="user-avatar"]')),
        brand: box(nav.firstElementChild),
        overflow: nav.scrollWidth > nav.clientWidth + 1,
      };
    });

  function assertFits(seen, where) {
    const { page, items, avatar, brand } = seen;
    assert.equal(items.length, 5, where);
    for (const it of items) {
      assert.ok(it.left >= 0 && it.right <= page.width && it.top >= 0 && it.bottom <= page.height, `${where}: ${it.id} inside the page ${JSON.stringify(it)}`);
      assert.ok(it.reached, `${where}: the pointer reaches ${it.id}`);
      assert.ok(it.right <= avatar.left || it.left >= avatar.right, `${where}: ${it.id} clear of the avatar`);
      assert.ok(it.right <= brand.left || it.left >= brand.right, `${where}: ${it.id} clear of the product name`);
      assert.ok(it.name.length > 0, `${where}: ${it.id} keeps its label for assistive technology`);
    }
    assert.ok(avatar.left >= 0 && avatar.right <= page.width, `${where}: the avatar inside the page`);
    assert.equal(seen.overflow, false, `${where}: the bar does not scroll sideways`);
  }

  test("the page is 466 x 333 and every item of the bar is inside it and reachable, on every screen", async () => {
    const { page } = await bar();
    assert.ok(Math.abs(page.width - 466) <= 2 && Math.abs(page.height - 333) <= 2, `page ${JSON.stringify(page)}`);
    for (const screen of SCREENS) {
      await navigate(app, screen);
      assertFits(await bar(), screen);
    }
  });

  test("in Arabic too", async () => {
    await reloadInLanguage(app, "ar", `document.querySelector('[data-testid="unread-badge"]')`);
    for (const screen of SCREENS) {
      await navigate(app, screen);
      assertFits(await bar(), `${screen} (ar)`);
    }
  });
});
