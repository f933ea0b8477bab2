// What the e2e tests read from the program's page, and the notifications it shows.
import { readFileSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { storeSession, waitFor } from "./harness.mjs";
import { navigate as showScreen } from "./keyboard.mjs";

/** Readers of the page of the app that `app()` gives (the app is started after the module loads). */
export function pageOf(app) {
  const storedItems = () =>
    app().execute(() => JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "{}")?.state?.items ?? []);
  return {
    pageText: () => app().execute(() => document.body.innerText),
    storedItems,
    inHistory: async (text) => (await storedItems()).find((i) => i.content === text),
    desktopId: () =>
      app().execute(() => JSON.parse(localStorage.getItem("nembrook.devices") ?? "{}")?.state?.currentDeviceId ?? null),
    connection: () => app().execute(() => document.querySelector('[data-testid="connection-dot"]')?.dataset.status ?? null),
    banner: () => app().execute(() => document.querySelector('[data-testid="connection-banner"]')?.textContent ?? null),
    // Waits until the screen is up: two navigations sent at once are one render, and the screen
    // passed on the way would never mount (nor fetch what it shows).
    navigate: (screen) => showScreen(app(), screen),
  };
}

/** Whether the signed-in layout is up. */
export const mainLayoutOf = (app) => () => app().execute(() => Boolean(document.querySelector('nav[aria-label="Main"]')));

/**
 * Signs the program that `app()` gives in with `tokens`, in LAN-only mode: nothing goes to the
 * service and the history is not refilled from it, so what comes back after a restart is what
 * local storage kept. Then ends it and runs `start` (which sets the new app) until the signed-in
 * layout is up: started again rather than reloaded, since on a busy machine the engine can load a
 * reloaded page in a new process and keep the old document running beside it, taking the same
 * events (the program itself reloads only a page whose process ended).
 */
export async function restartSignedInLanOnly(app, tokens, start) {
  await storeSession(app(), tokens);
  await app().execute(() =>
    localStorage.setItem("nembrook.settings", JSON.stringify({ state: { lanEnabled: true, lanOnlyMode: true }, version: 0 })),
  );
  await app().stop();
  await start();
  const mainLayout = mainLayoutOf(app);
  await waitFor(() => mainLayout().catch(() => false), { timeoutMs: 60000, message: "main layout" });
}

/**
 * Copies a text until the program has taken it into its history. Right after a sign-in the
 * capture may still be reading its baseline, which a copy made then becomes: each try copies the
 * text with a new number (the same text again would be no change), and the item taken is returned.
 */
export function copierOf(envOf, app) {
  const { inHistory } = pageOf(app);
  let tries = 0;
  return (text) =>
    waitFor(
      async () => {
        const t = `${text} #${++tries}`;
        await envOf().copy(t);
        return waitFor(() => inHistory(t), { timeoutMs: 8000 }).catch(() => false);
      },
      { timeoutMs: 60000, intervalMs: 0, message: `"${text}" in the history` },
    );
}

/**
 * Fills the sign-in form and sends it until `done()` holds. A form drawn anew while the page
 * starts can have lost what was typed before it was sent ("… is required"): it is filled and
 * sent again, as a user would.
 */
export async function sendSignIn(app, email, password, done, message) {
  const { pageText } = pageOf(app);
  let sent = false;
  await waitFor(
    async () => {
      if (sent && (await done())) return true;
      const text = await pageText();
      if (!text.includes("Sign In") || (sent && !/ is required/.test(text))) return false;
      if (!(await app().fill("Email", email)) || !(await app().fill("Password", password))) return false;
      sent = await app().clickButton("Sign In");
      return false;
    },
    { timeoutMs: 60000, message },
  );
}

/** Signs in through the program's own form; the suggestion of two-factor set-up is passed by. */
export async function signInThroughForm(app, email, password) {
  const mainLayout = mainLayoutOf(app);
  // The first sign-in on this desktop (and every fifth) suggests two-factor set-up first.
  await sendSignIn(
    app,
    email,
    password,
    async () => (await mainLayout()) || ((await app().clickButton("Back to Settings")) && false),
    `${email} signed in`,
  );
}

/**
 * A stand-in notify-send for the program: put `PATH` in its environment and each notification
 * lands in a file as "title|body"; `shown()` reads them back.
 */
export async function recordNotifications(env) {
  const bin = path.join(env.root, "bin");
  const log = path.join(env.root, "notifications.log");
  await mkdir(bin, { recursive: true });
  await writeFile(
    path.join(bin, "notify-send"),
    `#!/bin/sh\nfor a; do last2="$last"; last="$a"; done\nprintf '%s|%s\\n' "$last2" "$last" >> '${log}'\n`,
    { mode: 0o755 },
  );
  return {
    PATH: `${bin}:${process.env.PATH}`,
    shown() {
      try {
        return readFileSync(log, "utf8").split("\n").filter(Boolean);
      } catch {
        return [];
      }
    },
  };
}

/**
 * Switches the interface to `code` the way a restart would: the remembered language and a reload.
 * The web view hands a write to its storage process on its own time, so a reload right after it
 * may still read the old value: write, reload, check `ready` (run in the page), try again.
 */
export async function reloadInLanguage(app, code, ready = "true") {
  await waitFor(
    async () => {
      await app.execute((c) => localStorage.setItem("nembrook.language", c), code);
      await new Promise((r) => setTimeout(r, 500));
      await app.execute(() => {
        window.__beforeReload = true;
        location.reload();
      });
      await waitFor(() => app.execute(() => !window.__beforeReload && document.readyState === "complete").catch(() => false), {
        message: "reloaded page",
      });
      const inForce = `return document.documentElement.getAttribute("lang") === ${JSON.stringify(code)} && Boolean(${ready});`;
      return waitFor(() => app.execute(inForce).catch(() => false), { timeoutMs: 10000 }).catch(() => false);
    },
    { timeoutMs: 60000, intervalMs: 0, message: `the page in ${code}` },
  );
}
