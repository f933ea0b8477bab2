// The interface language: built-in English and Arabic, more from the service on demand.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { StorageKeys, storageAdapter } from "../api/storage";
import { api } from "../api/client";
import { applyDocumentLanguage, directionOf, i18n, mergeMessages, type Direction, type MessageTable } from "../shell/i18n";
import { envelopeStorage, mergeKnown } from "./persist";
import { isRecord } from "../lib/record";

export interface Language {
  code: string;
  name: string;
  nativeName: string;
  direction: Direction;
}

export interface LanguageState {
  language: string;
  direction: Direction;
  availableLanguages: Language[];
  fetchLanguages(): Promise<void>;
  setLanguage(code: string): Promise<void>;
  initializeLocale(): Promise<void>;
}

function text(...values: unknown[]): string {
  for (const v of values) if (typeof v === "string") return v;
  return "";
}

/** One entry of the service's language list. */
export function mapLanguage(entry: Record<string, unknown>): Language {
  const code = text(entry.code, entry.id);
  const direction = entry.direction === "rtl" || entry.direction === "ltr" ? entry.direction : directionOf(code);
  return {
    code,
    name: text(entry.name),
    nativeName: text(entry.native_name, entry.nativeName, entry.name),
    direction,
  };
}

export const useLanguageStore = create<LanguageState>()(
  persist(
    (set, get) => {
      /** Switches the interface to a code, with whatever texts are loaded for it. */
      const apply = async (code: string) => {
        await i18n.changeLanguage(code);
        // i18next stays silent when the language does not change; the page must still match.
        applyDocumentLanguage(code);
        const direction = directionOf(code);
        storageAdapter.setItem(StorageKeys.LANGUAGE, code);
        set({ language: code, direction });
      };

      /** Fetches the service's table for a code and merges it; throws when there is none. */
      const loadTable = async (code: string) => {
        const table = await api.getLanguageBundle(code);
        if (!isRecord(table)) throw new Error("Message table is not an object");
        mergeMessages(code, table as MessageTable);
      };

      return {
        language: "en",
        direction: "ltr",
        availableLanguages: [],

        async fetchLanguages() {
          try {
            const reply = await api.getLanguages();
            const list = Array.isArray(reply) ? reply : isRecord(reply) ? reply.languages : undefined;
            if (!Array.isArray(list)) return;
            set({ availableLanguages: list.filter(isRecord).map(mapLanguage) });
          } catch {
            // the old list stays
          }
        },

        async setLanguage(code) {
          try {
            await loadTable(code);
            await apply(code);
          } catch {
            try {
              await apply(code);
            } catch {
              // nothing changes
            }
          }
        },

        async initializeLocale() {
          const stored = storageAdapter.getItem(StorageKeys.LANGUAGE);
          const code = (typeof stored === "string" && stored) || get().language;
          if (code && code !== "en") {
            // The built-in tables apply at once, so a slow or silent service never shows a
            // remembered right-to-left language in English first; its table updates the texts later.
            try {
              await apply(code);
            } catch {
              return;
            }
            void loadTable(code).catch(() => undefined);
            return;
          }
          await i18n.changeLanguage("en");
          applyDocumentLanguage("en");
          set({ language: "en", direction: "ltr" });
        },
      };
    },
    {
      name: "nembrook.i18n",
      version: 0,
      storage: envelopeStorage<Pick<LanguageState, "language" | "direction">>(),
      partialize: (s) => ({ language: s.language, direction: s.direction }),
      merge: mergeKnown<LanguageState>(["language", "direction"], (k, v) =>
        k === "language" ? typeof v === "string" && v !== "" : v === "ltr" || v === "rtl",
      ),
    },
  ),
);
