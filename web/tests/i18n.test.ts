import { act, cleanup, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { useTranslation } from "react-i18next";
import { describe, expect, it } from "vitest";
import { directionOf, i18n } from "../src/shell/i18n";
import { ar } from "../src/shell/messages/ar";
import { en } from "../src/shell/messages/en";

// The keys the screens rely on, by section.
const EXPECTED_KEYS: Record<string, string> = {
  app: "name tagline",
  nav: "clipboard vaults devices notifications settings",
  auth: "login register email password displayName forgotPassword noAccount hasAccount signOut signingIn registering",
  mfa: "title subtitle code verify verifying setup setupDesc backupCodes backupCodesDesc enable disable skip suggestion",
  clipboard:
    "title search empty emptySearch copy copied delete pin unpin share clearAll clearConfirm clearConfirmDesc synced syncing " +
    "pending failed offline justNow minutesAgo hoursAgo daysAgo filterAll filterText filterImage filterFile filterCode " +
    "filterLink filterPinned showMore showLess pinned unpinned mustSyncBeforePin addToVault select selectAll deselectAll " +
    "deleteSelected sortNewest sortOldest sortAlphabetical sortLargest emptyHint emptySearchHint uploadFailed",
  devices: "title empty online offline thisDevice remove removeConfirm removeConfirmDesc lastSeen registered onlineCount refresh lan",
  vaults: "title empty create name description emoji color items delete deleteConfirm addItem removeItem",
  settings:
    "title account connection connected disconnected reconnect sync syncEnabled autoPaste appearance theme themeLight " +
    "themeDark themeSystem behavior linuxDesktop autoStart startMinimized closeToTray alwaysOnTop notifications " +
    "showNotifications notificationSound history storage cloudStorage storageManagement autoDeleteOldFiles maxItems " +
    "expiryHours clearHistory security sorvelle biometric mfa mfaSetup hotkey hotkeyEnabled hotkeyCombination language " +
    "contentTypes textSync imageSync fileSync codeSync linkSync about version support help keyboard manage sharedClips " +
    "referFriend syncEnabledDesc autoPasteDesc sorvelleDesc autoStartDesc startMinimizedDesc closeToTrayDesc " +
    "alwaysOnTopDesc hotkeyEnabledDesc showNotificationsDesc notificationSoundDesc storageManagementDesc autoDeleteDesc " +
    "maxItemsDesc expiryHoursDesc sensitiveDetection sensitiveDetectionDesc biometricDesc textSyncDesc imageSyncDesc " +
    "fileSyncDesc codeSyncDesc linkSyncDesc subtitle lanSync lanEnabled lanEnabledDesc lanOnlyMode lanOnlyModeDesc " +
    "lanOnlyModeWarning lanServerRunning",
  notifications: "title empty markAllRead",
  sharing: "title expiry password maxViews create link copyLink burn createFailed",
  support: "title newTicket category subject message submit tickets reply rate",
  common: "save cancel confirm delete edit close loading error retry yes no done showMore showLess copy back search share",
};
const ARABIC_ONLY = ["settings.mfaEnabled", "settings.mfaDisabled", "settings.signOutConfirm", "settings.signOutDesc", "common.next"];

type Table = Record<string, Record<string, string>>;
const keysOf = (t: Table) => Object.entries(t).flatMap(([s, texts]) => Object.keys(texts).map((k) => `${s}.${k}`));
const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();

describe("message tables", () => {
  it("English holds exactly the 225 keys in 12 sections", () => {
    const expected = Object.entries(EXPECTED_KEYS).flatMap(([s, ks]) => ks.split(" ").map((k) => `${s}.${k}`));
    expect(expected).toHaveLength(225);
    expect(Object.keys(en)).toEqual(Object.keys(EXPECTED_KEYS));
    expect(keysOf(en).sort()).toEqual(expected.sort());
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
