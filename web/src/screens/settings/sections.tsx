// The settings' sections that hold their own state: appearance, keyboard shortcuts and about.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { app } from "../../bridge";
import { useLanguageStore } from "../../stores/language";
import { useSettingsStore, type Theme } from "../../stores/settings";
import { Icon, primaryButton, insetSurface } from "../../widgets";
import { SettingsRow, SettingsSection, SmallButton } from "./parts";

export const KEYBOARD_SHORTCUTS: readonly (readonly [string, string])[] = [
  ["Open Nembrook", "Super+V"],
  ["Clipboard", "Ctrl+1"],
  ["Vaults", "Ctrl+2"],
  ["Devices", "Ctrl+3"],
  ["Notifications", "Ctrl+4"],
  ["Settings", "Ctrl+5"],
  ["Search clipboard", "Ctrl+F"],
  ["Copy selected item", "Ctrl+C"],
  ["Clear selection / Close", "Escape"],
];

export const PLATFORM_TEXT = "GTK 3 · WebKit2GTK 4.1 + Linux";

const THEMES: { value: Theme; key: string; icon: string }[] = [
  { value: "light", key: "settings.themeLight", icon: "sun" },
  { value: "dark", key: "settings.themeDark", icon: "moon" },
  { value: "system", key: "settings.themeSystem", icon: "desktop" },
];

const MONO = "'Cascadia Code', 'Fira Code', monospace";

export function KeyCaps({ combination }: { combination: string }) {
  const keys = combination.split("+").map((k) => k.trim());
  return (
    <span className="flex items-center gap-1" data-testid="key-caps">
      {keys.map((k, i) => (
        <span key={i} className="flex items-center gap-1">
          {i > 0 && <span style={{ color: "var(--text-muted)" }}>+</span>}
          <kbd
            className="rounded-md px-2 py-0.5 text-xs font-semibold"
            style={{
              fontFamily: MONO,
              background: insetSurface,
              border: "1px solid var(--border-primary)",
              borderBottomWidth: 2,
              color: "var(--text-primary)",
            }}
          >
            {k}
          </kbd>
        </span>
      ))}
    </span>
  );
}

export function AppearanceSection() {
  const { t } = useTranslation();
  const theme = useSettingsStore((st) => st.theme);
  const setTheme = useSettingsStore((st) => st.setTheme);
  const language = useLanguageStore((st) => st.language);
  const languages = useLanguageStore((st) => st.availableLanguages);
  const otherLanguages = languages.filter((l) => l.code !== "en" && l.code !== "ar");
  return (
    <SettingsSection title={t("settings.appearance")} icon="sun">
      <SettingsRow label={t("settings.theme")}>
        <div className="flex gap-1 rounded-lg p-0.5" role="group" aria-label={t("settings.theme")} style={{ background: insetSurface }}>
          {THEMES.map(({ value, key, icon }) => {
            const on = theme === value;
            return (
              <button
                key={value}
                type="button"
                aria-pressed={on}
                onClick={() => setTheme(value)}
                className="flex cursor-pointer items-center gap-1 rounded-md border-0 px-2.5 py-1 text-xs font-medium"
                style={
                  on
                    ? primaryButton
                    : { background: "transparent", color: "var(--text-secondary)" }
                }
              >
                <Icon name={icon} size={12} />
                {t(key)}
              </button>
            );
          })}
        </div>
      </SettingsRow>
      <SettingsRow label={t("settings.language")}>
        <select
          aria-label={t("settings.language")}
          value={language}
          onChange={(e) => void useLanguageStore.getState().setLanguage(e.target.value)}
          className="cursor-pointer rounded-lg py-1.5 pr-8 pl-2.5 text-sm outline-none"
          style={{ backgroundColor: "var(--input-bg)", border: "1px solid var(--input-border)", color: "var(--input-text)" }}
        >
          <option value="en">English</option>
          <option value="ar">العربية (Arabic)</option>
          {otherLanguages.map((l) => (
            <option key={l.code} value={l.code}>
              {`${l.nativeName} (${l.name})`}
            </option>
          ))}
        </select>
      </SettingsRow>
    </SettingsSection>
  );
}

export function KeyboardSection() {
  const { t } = useTranslation();
  return (
    <SettingsSection title={t("settings.keyboard")} icon="code">
      {KEYBOARD_SHORTCUTS.map(([what, keys]) => (
        <SettingsRow key={what} label={what} testId="shortcut-row">
          <KeyCaps combination={keys} />
        </SettingsRow>
      ))}
    </SettingsSection>
  );
}

export function AboutSection({ onOpenHelp }: { onOpenHelp: () => void }) {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    app
      .getVersion()
      .then((v) => {
        if (alive && typeof v === "string") setVersion(v);
      })
      .catch(() => {
        // the placeholder stays
      });
    return () => {
      alive = false;
    };
  }, []);

  return (
    <SettingsSection title={t("settings.about")} icon="info">
      <SettingsRow label={t("settings.version")}>
        <span className="text-sm tabular-nums" style={{ color: "var(--text-primary)" }} data-testid="app-version">
          {version ?? "…"}
        </span>
      </SettingsRow>
      <SettingsRow label="Platform">
        <span className="text-sm" style={{ color: "var(--text-secondary)" }}>
          {PLATFORM_TEXT}
        </span>
      </SettingsRow>
      <SettingsRow label={t("settings.help")}>
        <SmallButton onClick={onOpenHelp}>View</SmallButton>
      </SettingsRow>
    </SettingsSection>
  );
}
