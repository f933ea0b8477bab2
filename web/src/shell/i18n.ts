// The message system: i18next with the built-in English and Arabic tables. Importing this
// module sets it up, so import it before rendering the root.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { ar } from "./messages/ar";
import { en } from "./messages/en";

export const NAMESPACE = "translation";

export type Direction = "ltr" | "rtl";

/** A message table: sections of texts, possibly nested deeper in tables fetched from the service. */
export interface MessageTable {
  [key: string]: string | MessageTable;
}

export const RTL_LANGUAGES: readonly string[] = ["ar", "he", "fa", "ur"];

export function directionOf(code: string): Direction {
  return RTL_LANGUAGES.includes(code) ? "rtl" : "ltr";
}

/** Sets the document's `dir` and `lang` for a language code. */
export function applyDocumentLanguage(code: string): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.setAttribute("dir", directionOf(code));
  root.setAttribute("lang", code);
}

export const i18n = i18next;

i18n.use(initReactI18next);
void i18n.init({
  lng: "en",
  fallbackLng: "en",
  ns: [NAMESPACE],
  defaultNS: NAMESPACE,
  initAsync: false,
  // React escapes what it renders; escaping here would show entities in the page.
  interpolation: { escapeValue: false },
  // Tables fetched after a switch also reach the screens already on show.
  react: { bindI18nStore: "added" },
  resources: {
    en: { [NAMESPACE]: en },
    ar: { [NAMESPACE]: ar },
  },
});

// Every change of language, from wherever it comes, is reflected in the page.
i18n.on("languageChanged", (code: string) => applyDocumentLanguage(code));
applyDocumentLanguage(i18n.language);

/** Deep-merges a table into a language's texts, overwriting texts already there. */
export function mergeMessages(code: string, table: MessageTable): void {
  i18n.addResourceBundle(code, NAMESPACE, table, true, true);
}

export default i18n;
