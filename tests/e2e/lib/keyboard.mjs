// The keyboard and the screens through WebDriver: key chords, what holds the focus, a signed-in
// reload and moving between screens.
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";

export const KEY = {
  Tab: "\uE004",
  Enter: "\uE007",
  Escape: "\uE00C",
  Shift: "\uE008",
  End: "\uE010",
  Home: "\uE011",
  ArrowUp: "\uE013",
  ArrowDown: "\uE015",
};

/** Presses keys together (a chord), as the keyboard would: all down, then up in reverse. */
export async function press(app, ...keys) {
  const actions = [...keys.map((value) => ({ type: "keyDown", value })), ...[...keys].reverse().map((value) => ({ type: "keyUp", value }))];
  await app.request("POST", `${app.sessionPath}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
}

export async function typeText(app, text) {
  for (const ch of text) await press(app, ch);
}

/** What has the focus: its name and tooltip, its history row, device or vault card, and its dialog. */
export const focused = (app) =>
  app.execute(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { name: null, row: null, dialog: null };
    const dialog = el.closest('[role="dialog"]');
    return {
      name: (el.getAttribute("aria-label") || el.textContent || el.tagName).trim(),
      tip: el.getAttribute("title"),
      row: el.closest('[data-testid="history-item"]')?.dataset.itemId ?? null,
      card: el.closest("[data-device-id]")?.dataset.deviceId ?? el.closest('[data-testid="vault-card"]')?.dataset.vaultId ?? null,
      dialog: dialog ? document.getElementById(dialog.getAttribute("aria-labelledby"))?.textContent ?? "?" : null,
      opener: el.dataset.e2eOpener === "1",
    };
  });

/** Signs the program in as `user` through the secret store and a reload. */
export async function signedInBy(service, app, user) {
  const tokens = service.issueTokens(user);
  for (const [name, value] of [
    ["nembrook.access_token", tokens.access_token],
    ["nembrook.refresh_token", tokens.refresh_token],
  ])
    assert.deepEqual(await app.invoke("secret_write", { name, value }), { ok: true, value: null });
  await app.execute(() => {
    window.__beforeReload = true;
    location.reload();
  });
  await waitFor(() => app.execute(() => !window.__beforeReload && document.readyState === "complete").catch(() => false), {
    message: "reloaded page",
  });
}

export const navigate = async (app, screen) => {
  assert.deepEqual(await app.invoke("plugin:event|emit", { event: "navigate", payload: screen }), { ok: true, value: null });
  await waitFor(() => app.execute((s) => document.querySelector("main")?.dataset.screen === s, screen), { message: `${screen} screen` });
};

/** Marks the element `selectorScript` finds as the opener, focuses it and presses Enter on it. */
export async function openWith(app, selectorScript) {
  const found = await app.execute(`const el = (${selectorScript})(); if (!el) return false; el.dataset.e2eOpener = "1"; el.focus(); return document.activeElement === el;`);
  assert.ok(found, `opener ${selectorScript}`);
  await press(app, KEY.Enter);
}
