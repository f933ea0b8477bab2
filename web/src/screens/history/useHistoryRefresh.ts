// Keeps the history fresh: once on mount, on a timer and whenever the window gains focus.
import { useEffect } from "react";
import { appWindow, type UnlistenFn } from "../../bridge";
import { useClipboardStore } from "../../stores/clipboard";
import { useSensitivityStore } from "../../stores/sensitivity";
import { useSettingsStore } from "../../stores/settings";
import { useVaultStore } from "./vaultStore";

export const REFRESH_INTERVAL_MS = 20_000;

function lanOnly(): boolean {
  const s = useSettingsStore.getState();
  return Boolean(s.lanEnabled && s.lanOnlyMode);
}

// An unchanged answer leaves the store's list as it is, so a refresh that brings nothing re-renders nothing.
function refreshFromService(): void {
  if (!lanOnly()) void useClipboardStore.getState().fetchFromServer();
}

/** Loads pins, rules, tags and vaults once, and refreshes the history for as long as the caller is mounted. */
export function useHistoryRefresh(): void {
  useEffect(() => {
    const vault = useVaultStore.getState();
    void vault.fetchPinnedItems();
    refreshFromService();
    void useSensitivityStore.getState().fetchRules();
    void vault.fetchTags();
    void vault.fetchVaults();

    const timer = setInterval(refreshFromService, REFRESH_INTERVAL_MS);
    let gone = false;
    let stopFocus: UnlistenFn | null = null;
    appWindow
      .onFocusChanged((focused) => {
        if (focused) refreshFromService();
      })
      .then((stop) => {
        if (gone) stop();
        else stopFocus = stop;
      })
      .catch(() => {
        // without focus events the timer still keeps the list fresh
      });
    return () => {
      gone = true;
      clearInterval(timer);
      stopFocus?.();
    };
  }, []);
}
