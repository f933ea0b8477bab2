// In-app keyboard shortcuts, seen on the window before any element gets the key.
import { useEffect, useRef } from "react";

export type ShortcutMap = Record<string, () => void>;

const NAMED_KEYS = new Set([
  "Escape",
  "Enter",
  "Backspace",
  "Delete",
  "Tab",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
]);
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target.isContentEditable) return true;
  if (target instanceof HTMLInputElement) {
    // Buttons, boxes and sliders take no text; only typing fields are left alone.
    return !["button", "submit", "reset", "checkbox", "radio", "range", "color", "file", "image"].includes(target.type);
  }
  // jsdom and some older engines leave isContentEditable unset; the attribute still tells.
  const editable = target.closest("[contenteditable]")?.getAttribute("contenteditable");
  return editable != null && editable !== "false";
}

/** The combination text of a key press ("Ctrl+Shift+K"), or null for a lone modifier. */
export function comboOf(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): string | null {
  const key = e.key;
  if (!key || MODIFIER_KEYS.has(key)) return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push("Ctrl");
  if (e.shiftKey) parts.push("Shift");
  if (e.altKey) parts.push("Alt");
  if (key === " ") parts.push("Space");
  else if (NAMED_KEYS.has(key)) parts.push(key);
  else if (key.length === 1) parts.push(key.toUpperCase());
  else parts.push(key);
  return parts.join("+");
}

/** Runs the action mapped to each key combination; the latest map given is the one used. */
export function useShortcuts(shortcuts: ShortcutMap): void {
  const latest = useRef(shortcuts);
  latest.current = shortcuts;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTypingTarget(e.target) && !e.ctrlKey && !e.altKey && !e.metaKey) return;
      const combo = comboOf(e);
      if (!combo) return;
      const action = latest.current[combo];
      if (!action) return;
      e.preventDefault();
      e.stopPropagation();
      action();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}
