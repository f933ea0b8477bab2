// The user's settings, persisted as one record. Several are only stored and shown.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { StorageKeys } from "../api/storage";
import { api } from "../api/client";
import { ApiError } from "../api/errors";
import { envelopeStorage, mergeKnown } from "./persist";

export type Theme = "light" | "dark" | "system";
export type LanBlockedReason = "admin" | null;

export interface Settings {
  syncEnabled: boolean;
  autoPaste: boolean;
  autoStart: boolean;
  startMinimized: boolean;
  showNotifications: boolean;
  notificationSound: boolean;
  maxHistoryItems: number;
  expiryHours: number;
  hotkeyEnabled: boolean;
  hotkeyCombination: string;
  sorvelleEnabled: boolean;
  biometricEnabled: boolean;
  theme: Theme;
  language: string;
  trayBehavior: string;
  closeToTray: boolean;
  alwaysOnTop: boolean;
  autoDeleteOldFiles: boolean;
  lanEnabled: boolean;
  lanOnlyMode: boolean;
  _lanBlockedReason: LanBlockedReason;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  syncEnabled: true,
  autoPaste: false,
  autoStart: false,
  startMinimized: false,
  showNotifications: true,
  notificationSound: true,
  maxHistoryItems: 200,
  expiryHours: 0,
  hotkeyEnabled: true,
  hotkeyCombination: "Super+V",
  sorvelleEnabled: false,
  biometricEnabled: false,
  theme: "system",
  language: "en",
  trayBehavior: "minimize",
  closeToTray: true,
  alwaysOnTop: false,
  autoDeleteOldFiles: false,
  lanEnabled: true,
  lanOnlyMode: false,
  _lanBlockedReason: null,
});

const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof Settings)[];

type PlainKeys = Exclude<keyof Settings, "lanEnabled" | "lanOnlyMode" | "_lanBlockedReason">;
type PlainSetters = { [K in PlainKeys as `set${Capitalize<K>}`]: (value: Settings[K]) => void };

export interface SettingsActions extends PlainSetters {
  /** Turning LAN sync on asks the service first; nothing changes until it answers. */
  setLanEnabled(value: boolean): Promise<void>;
  setLanOnlyMode(value: boolean): void;
  setLanBlockedReason(value: LanBlockedReason): void;
}

export type SettingsState = Settings & SettingsActions;

function setterName(key: string): string {
  return "set" + key.charAt(0).toUpperCase() + key.slice(1);
}

/** A stored value counts only when it has the default's type (null where the default is null). */
function sameKind(key: keyof Settings, value: unknown): boolean {
  const d = DEFAULT_SETTINGS[key];
  if (key === "_lanBlockedReason") return value === null || value === "admin";
  if (key === "theme") return value === "light" || value === "dark" || value === "system";
  return typeof value === typeof d;
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => {
      const setters: Record<string, (value: unknown) => void> = {};
      for (const key of SETTING_KEYS) {
        if (key === "lanEnabled" || key === "lanOnlyMode" || key === "_lanBlockedReason") continue;
        setters[setterName(key)] = (value) => set({ [key]: value } as Partial<Settings>);
      }
      return {
        ...DEFAULT_SETTINGS,
        ...(setters as unknown as PlainSetters),

        async setLanEnabled(value) {
          if (!value) {
            set({ lanEnabled: false, lanOnlyMode: false });
            return;
          }
          try {
            await api.get("/api/v1/sync/lan-peers");
            // The service allows it now: an earlier refusal no longer holds.
            set({ lanEnabled: true, _lanBlockedReason: null });
          } catch (e) {
            // 403 means an administrator has switched LAN sync off for the account; any other
            // failure (offline, server error) must not keep the user from local sync.
            if (e instanceof ApiError && e.status === 403) set({ lanEnabled: false, _lanBlockedReason: "admin" });
            else set({ lanEnabled: true });
          }
        },
        setLanOnlyMode(value) {
          if (value) set({ lanOnlyMode: true, _lanBlockedReason: null });
          else set({ lanOnlyMode: false });
        },
        setLanBlockedReason(value) {
          set({ _lanBlockedReason: value });
        },
      };
    },
    {
      name: StorageKeys.SETTINGS,
      version: 0,
      storage: envelopeStorage<Settings>(),
      partialize: (s) => {
        const out = {} as Record<keyof Settings, unknown>;
        for (const key of SETTING_KEYS) out[key] = s[key];
        return out as Settings;
      },
      merge: mergeKnown<SettingsState>(SETTING_KEYS, (k, v) => sameKind(k as keyof Settings, v)),
    },
  ),
);
