import { act, cleanup, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { useTranslation } from "react-i18next";
import { describe, expect, it } from "vitest";
import { directionOf, i18n } from "../src/shell/i18n";
import { ar } from "../src/shell/messages/ar";
import { en } from "../src/shell/messages/en";

import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";

const SRC = join(__dirname, "../src");
const SECTIONS = "app|nav|auth|mfa|clipboard|devices|vaults|settings|notifications|sharing|support|common|a11y";
// Keys the code builds from a template, with the values it builds them from.
const TEMPLATES: Record<string, string[]> = {
  "nav.${id}": ["clipboard", "vaults", "devices", "notifications", "settings"],
  "settings.${kind}Sync": ["text", "image", "file", "code", "link"],
  "settings.${kind}SyncDesc": ["text", "image", "file", "code", "link"],
  "a11y.color${i}": Array.from({ length: 12 }, (_, i) => String(i)),
};
// Keys asked for with their English default, which only a fetched table may supply.
const WITH_DEFAULTS = /^auth\.verifyEmail\./;
const ARABIC_ONLY = ["settings.mfaEnabled", "settings.mfaDisabled", "settings.signOutConfirm", "settings.signOutDesc", "common.next"];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return path.endsWith("messages") ? [] : sourceFiles(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

/** Every message key written in the front end's code, with the file that uses it. */
function keysInCode(): Map<string, string> {
  const found = new Map<string, string>();
  const literal = new RegExp(`["'\`]((?:${SECTIONS})\\.[A-Za-z0-9.$\\{\\}]+)["'\`]`, "g");
  for (const file of sourceFiles(SRC)) {
    for (const m of readFileSync(file, "utf8").matchAll(literal)) {
      const key = m[1];
      if (WITH_DEFAULTS.test(key)) continue;
      const where = relative(SRC, file);
      if (key.includes("${")) {
        expect(TEMPLATES, `template key ${key} in ${where}`).toHaveProperty([key]);
        const [head, tail] = key.split(/\$\{\w+\}/);
        for (const v of TEMPLATES[key]) found.set(head + v + tail, where);
      } else {
        found.set(key, where);
      }
    }
  }
  return found;
}

type Table = Record<string, Record<string, string>>;
const keysOf = (t: Table) => Object.entries(t).flatMap(([s, texts]) => Object.keys(texts).map((k) => `${s}.${k}`));
const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();

describe("message tables", () => {
  it("hold every key the code asks for, in English and in Arabic", () => {
    const used = keysInCode();
    // The scan itself must see the screens' keys, or it proves nothing.
    expect(used.size).toBeGreaterThan(100);
    expect(used.has("clipboard.sort")).toBe(true);
    for (const [name, table] of [["en", en], ["ar", ar]] as const) {
      const have = new Set(keysOf(table as Table));
      const missing = [...used].filter(([key]) => !have.has(key)).map(([key, file]) => `${key} (${file})`);
      expect(missing, name).toEqual([]);
    }
  });

  it("Arabic has every English key and only the five extra ones besides", () => {
    const arKeys = new Set(keysOf(ar));
    expect(keysOf(en).filter((k) => !arKeys.has(k))).toEqual([]);
    const enKeys = new Set(keysOf(en));
    expect(keysOf(ar).filter((k) => !enKeys.has(k)).sort()).toEqual([...ARABIC_ONLY].sort());
  });

  it("every text is non-empty and the two tables use the same placeholder names", () => {
    for (const table of [en, ar] as Table[]) {
      for (const [s, texts] of Object.entries(table)) for (const [k, v] of Object.entries(texts)) expect(v.trim(), `${s}.${k}`).not.toBe("");
    }
    const mismatched = keysOf(en).filter((key) => {
      const [s, k] = key.split(".");
      return placeholders((en as Table)[s][k]).join() !== placeholders((ar as Table)[s][k]).join();
    });
    expect(mismatched).toEqual([]);
    expect(ar.app.name).toBe("Nembrook");
  });
});

describe("set-up and look-up", () => {
  it.each([
    { key: "devices.onlineCount", opts: { count: 3 }, text: "3 online" },
    { key: "devices.registered", opts: { count: 1 }, text: "1 devices registered" },
    { key: "devices.lastSeen", opts: { time: "<b>now</b>" }, text: "Last seen <b>now</b>" },
    { key: "app.tagline", opts: {}, text: "Copy anywhere, paste everywhere" },
    { key: "auth.verifyEmail.title", opts: { defaultValue: "Check your email" }, text: "Check your email" },
    { key: "nope.missing", opts: {}, text: "nope.missing" },
  ])("$key reads $text", ({ key, opts, text }) => {
    expect(i18n.language).toBe("en");
    expect(i18n.t(key, opts)).toBe(text);
  });

  it("falls back to English for a key the current language lacks", async () => {
    i18n.addResourceBundle("de", "translation", { nav: { clipboard: "Zwischenablage" } }, true, true);
    await i18n.changeLanguage("de");
    try {
      expect(i18n.t("nav.clipboard")).toBe("Zwischenablage");
      expect(i18n.t("nav.devices")).toBe("Devices");
    } finally {
      await i18n.changeLanguage("en");
    }
  });

  it.each([
    ["ar", "rtl"],
    ["he", "rtl"],
    ["fa", "rtl"],
    ["ur", "rtl"],
    ["en", "ltr"],
    ["fr", "ltr"],
    ["ar-EG", "ltr"],
  ])("%s runs %s", (code, dir) => {
    expect(directionOf(code)).toBe(dir);
  });

  it("a change of language sets the page's dir and lang", async () => {
    await i18n.changeLanguage("ar");
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    expect(document.documentElement.getAttribute("lang")).toBe("ar");
    await i18n.changeLanguage("en");
    expect(document.documentElement.getAttribute("dir")).toBe("ltr");
    expect(document.documentElement.getAttribute("lang")).toBe("en");
  });
});

describe("screens", () => {
  it("re-render in the new language, and with a table merged after the switch", async () => {
    function Label() {
      const { t } = useTranslation();
      return createElement("span", { "data-testid": "label" }, t("nav.settings"));
    }
    render(createElement(Label));
    try {
      expect(screen.getByTestId("label").textContent).toBe("Settings");
      await act(() => i18n.changeLanguage("ar"));
      expect(screen.getByTestId("label").textContent).toBe("الإعدادات");
      await act(async () => {
        i18n.addResourceBundle("ar", "translation", { nav: { settings: "الضبط" } }, true, true);
      });
      expect(screen.getByTestId("label").textContent).toBe("الضبط");
    } finally {
      cleanup();
      i18n.addResourceBundle("ar", "translation", { nav: { settings: ar.nav.settings } }, true, true);
      await i18n.changeLanguage("en");
    }
  });
});
