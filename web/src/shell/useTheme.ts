// The light, dark or system look: a class on the document element that the stylesheet keys on.
import { useEffect, useState } from "react";
import { useSettingsStore, type Theme } from "../stores/settings";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  try {
    return window.matchMedia(DARK_QUERY);
  } catch {
    return null;
  }
}

function applyClasses(dark: boolean): void {
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.classList.toggle("light", !dark);
}

/** Applies the theme setting to the page; returns the setting and whether the page is dark. */
export function useTheme(): { theme: Theme; isDark: boolean } {
  const theme = useSettingsStore((s) => s.theme);
  const [systemDark, setSystemDark] = useState(() => darkQuery()?.matches ?? false);

  useEffect(() => {
    if (theme !== "system") {
      applyClasses(theme === "dark");
      return;
    }
    const query = darkQuery();
    const follow = () => {
      const dark = query?.matches ?? false;
      setSystemDark(dark);
      applyClasses(dark);
    };
    follow();
    if (!query) return;
    // Older engines only know the listener form of the query API.
    if (typeof query.addEventListener === "function") {
      query.addEventListener("change", follow);
      return () => query.removeEventListener("change", follow);
    }
    query.addListener(follow);
    return () => query.removeListener(follow);
  }, [theme]);

  return { theme, isDark: theme === "dark" || (theme === "system" && systemDark) };
}
