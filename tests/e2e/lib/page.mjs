// What the e2e tests read from the program's page, and the notifications it shows.
import { readFileSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";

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
    navigate: (screen) => app().invoke("plugin:event|emit", { event: "navigate", payload: screen }),
  };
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
