// The history's items as the screen draws them: live while the page is visible, held while it is
// hidden (the window closed to the tray), so copies made meanwhile cost no render, layout or
// rating of rows nobody sees. Showing the page again draws the current items at once.
import { useCallback, useRef, useSyncExternalStore } from "react";
import { useClipboardStore, type ClipboardItem } from "../../stores/clipboard";

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

export function useItemsWhileShown(): ClipboardItem[] {
  const held = useRef<ClipboardItem[] | null>(null);
  const subscribe = useCallback((notify: () => void) => {
    const stop = useClipboardStore.subscribe(notify);
    document.addEventListener("visibilitychange", notify);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", notify);
    };
  }, []);
  const snapshot = useCallback(() => {
    const live = useClipboardStore.getState().items;
    if (!pageHidden() || held.current === null) held.current = live;
    return held.current;
  }, []);
  return useSyncExternalStore(subscribe, snapshot);
}
