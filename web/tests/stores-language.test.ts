import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../src/bridge";
import { reply, serve, serveNothing } from "./stores-service-fake";
import { i18n } from "../src/shell/i18n";
import { ar } from "../src/shell/messages/ar";
import { en } from "../src/shell/messages/en";
import { mapLanguage, useLanguageStore } from "../src/stores/language";

const store = () => useLanguageStore.getState();
const root = () => document.documentElement;

function routes(table: Record<string, () => unknown>) {
  return serve((_method, path) => (table[path] ? table[path]() : reply(404, { message: "Not Found" })));
}
const offline = serveNothing;

beforeEach(async () => {
  await i18n.changeLanguage("en");
  useLanguageStore.setState({ language: "en", direction: "ltr", availableLanguages: [] });
  localStorage.clear();
});
afterEach(() => {
  setBridge(null);
  localStorage.clear();
});

describe("setLanguage", () => {
  it.each([
    { code: "he", dir: "rtl", text: "Clipboard" },
    { code: "ar", dir: "rtl", text: "الحافظة" },
    { code: "fr", dir: "ltr", text: "Clipboard" },
  ])("offline, $code shows its built-in texts ($text) laid out $dir and is remembered", async ({ code, dir, text }) => {
    offline();
    await store().setLanguage(code);
    expect(i18n.t("nav.clipboard")).toBe(text);
    expect(root().getAttribute("dir")).toBe(dir);
    expect(root().getAttribute("lang")).toBe(code);
    expect(store()).toMatchObject({ language: code, direction: dir });
    expect(localStorage.getItem("nembrook.language")).toBe(code);
    expect(JSON.parse(localStorage.getItem("nembrook.i18n")!)).toEqual({ state: { language: code, direction: dir }, version: 0 });
  });

  it("a fetched table for en replaces only the texts it holds, deeply", async () => {
    const calls = routes({ "/api/v1/i18n/bundles/en": () => ({ nav: { clipboard: "History" } }) });
    await store().setLanguage("en");
    try {
      expect(calls).toEqual(["GET /api/v1/i18n/bundles/en"]);
      expect(i18n.t("nav.clipboard")).toBe("History");
      expect(i18n.t("nav.devices")).toBe("Devices");
      expect(i18n.t("common.loading")).toBe("Loading...");
    } finally {
      i18n.addResourceBundle("en", "translation", { nav: { clipboard: en.nav.clipboard } }, true, true);
    }
  });

  it("a fetched table for a new language nests deeper and falls back to English elsewhere", async () => {
    routes({ "/api/v1/i18n/bundles/es": () => ({ nav: { vaults: "Bóvedas" }, auth: { verifyEmail: { title: "Revisa tu correo" } } }) });
    await store().setLanguage("es");
    expect(i18n.t("nav.vaults")).toBe("Bóvedas");
    expect(i18n.t("auth.verifyEmail.title", "Check your email")).toBe("Revisa tu correo");
    expect(i18n.t("nav.devices")).toBe("Devices");
    expect(root().getAttribute("dir")).toBe("ltr");
  });

  it("a bundle that is not a table is ignored and the language still switches", async () => {
    routes({ "/api/v1/i18n/bundles/ar": () => "nonsense" });
    await store().setLanguage("ar");
    expect(i18n.language).toBe("ar");
    expect(i18n.t("nav.clipboard")).toBe("الحافظة");
  });
});

describe("fetchLanguages", () => {
  it.each([
    {
      name: "an object with languages",
      listReply: { languages: [{ id: "fr", name: "French" }, { code: "ur", name: "Urdu", native_name: "اردو" }] },
      list: [
        { code: "fr", name: "French", nativeName: "French", direction: "ltr" },
        { code: "ur", name: "Urdu", nativeName: "اردو", direction: "rtl" },
      ],
    },
    {
      name: "a bare list",
      listReply: [{ code: "de", name: "German", nativeName: "Deutsch", direction: "rtl" }],
      list: [{ code: "de", name: "German", nativeName: "Deutsch", direction: "rtl" }],
    },
  ])("reads $name", async ({ listReply, list }) => {
    const calls = routes({ "/api/v1/i18n/languages": () => listReply });
    await store().fetchLanguages();
    expect(calls).toEqual(["GET /api/v1/i18n/languages"]);
    expect(store().availableLanguages).toEqual(list);
  });

  it.each([
    { name: "a reply that is neither list nor languages object", answer: () => ({ items: [] }) },
    { name: "a refusal", answer: () => reply(500) },
  ])("$name leaves the list as it was", async ({ answer }) => {
    const before = [mapLanguage({ code: "it", name: "Italian" })];
    useLanguageStore.setState({ availableLanguages: before });
    routes({ "/api/v1/i18n/languages": answer });
    await store().fetchLanguages();
    expect(store().availableLanguages).toBe(before);
  });

  it("an empty entry gets empty texts", () => {
    expect(mapLanguage({})).toEqual({ code: "", name: "", nativeName: "", direction: "ltr" });
  });
});

describe("initializeLocale", () => {
  it.each([
    { name: "the remembered code wins over the store", stored: "ar", storeLang: "fr", lang: "ar", dir: "rtl" },
    { name: "the store's code without a remembered one", stored: null, storeLang: "he", lang: "he", dir: "rtl" },
    { name: "English", stored: "en", storeLang: "ar", lang: "en", dir: "ltr" },
  ])("$name", async ({ stored, storeLang, lang, dir }) => {
    offline();
    if (stored) localStorage.setItem("nembrook.language", stored);
    useLanguageStore.setState({ language: storeLang });
    await store().initializeLocale();
    expect(i18n.language).toBe(lang);
    expect(store()).toMatchObject({ language: lang, direction: dir });
    expect(root().getAttribute("dir")).toBe(dir);
  });
});

describe("initializeLocale with a slow service", () => {
  it("applies the remembered Arabic before the table request answers, then takes the service's texts", async () => {
    let answer!: (v: unknown) => void;
    const calls = serve(() => new Promise((r) => (answer = r)));
    localStorage.setItem("nembrook.language", "ar");
    try {
      await store().initializeLocale();
      // Nothing has come back yet, and the page is already Arabic, right to left.
      expect(i18n.language).toBe("ar");
      expect(i18n.t("nav.clipboard")).toBe("الحافظة");
      expect(root().getAttribute("dir")).toBe("rtl");
      expect(root().getAttribute("lang")).toBe("ar");
      await vi.waitFor(() => expect(calls).toEqual(["GET /api/v1/i18n/bundles/ar"]));
      answer({ nav: { clipboard: "السجل" } });
      await vi.waitFor(() => expect(i18n.t("nav.clipboard")).toBe("السجل"));
      expect(i18n.t("nav.vaults")).toBe(ar.nav.vaults);
    } finally {
      i18n.addResourceBundle("ar", "translation", { nav: { clipboard: ar.nav.clipboard } }, true, true);
    }
  });
});

describe("persisted envelope", () => {
  it.each([
    { text: JSON.stringify({ state: { language: "ar", direction: "rtl", availableLanguages: [{ code: "x" }] }, version: 0 }), lang: "ar", dir: "rtl" },
    { text: JSON.stringify({ state: { language: "ar", direction: "rtl" }, version: 3 }), lang: "en", dir: "ltr" },
    { text: "not json", lang: "en", dir: "ltr" },
  ])("restores $lang/$dir from %#", async ({ text, lang, dir }) => {
    localStorage.setItem("nembrook.i18n", text);
    vi.resetModules();
    const fresh = await import("../src/stores/language");
    const s = fresh.useLanguageStore.getState();
    expect(s).toMatchObject({ language: lang, direction: dir, availableLanguages: [] });
  });
});
