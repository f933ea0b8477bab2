// Selection mode of the history: which items are picked, and deleting them together.
import { useCallback, useState } from "react";
import { PartialDeleteError, useClipboardStore } from "../../stores/clipboard";

export interface Selection {
  mode: boolean;
  selected: ReadonlySet<string>;
  /** Enters or leaves selection mode, starting from nothing picked. */
  toggleMode(): void;
  /** Leaves selection mode and drops what was picked. */
  exit(): void;
  toggle(id: string): void;
  /** Forgets one id, e.g. once its item is deleted. */
  forget(id: string): void;
  /** Picks exactly these ids. */
  pick(ids: Iterable<string>): void;
  /**
   * Deletes the picked items. When all went, tells `onDeleted` how many and leaves selection
   * mode; otherwise keeps the mode with the items the service kept still picked, and rejects.
   */
  deleteSelected(onDeleted: (count: number) => void): Promise<void>;
}

export function useSelection(): Selection {
  const [mode, setMode] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());

  // Stable identities: the row actions hold these and must not change.
  const toggleMode = useCallback(() => {
    setMode((on) => !on);
    setSelected(new Set());
  }, []);
  const exit = useCallback(() => {
    setMode(false);
    setSelected(new Set());
  }, []);
  const toggle = useCallback((id: string) => {
    setSelected((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);
  const forget = useCallback((id: string) => {
    setSelected((old) => {
      if (!old.has(id)) return old;
      const next = new Set(old);
      next.delete(id);
      return next;
    });
  }, []);
  const pick = useCallback((ids: Iterable<string>) => setSelected(new Set(ids)), []);

  const deleteSelected = async (onDeleted: (count: number) => void) => {
    const ids = [...selected];
    try {
      await useClipboardStore.getState().bulkDelete(ids);
    } catch (e) {
      if (e instanceof PartialDeleteError) setSelected(new Set(e.failed));
      throw e;
    }
    // in the same turn as the caller's own updates, so the box closes before the count resets
    onDeleted(ids.length);
    setSelected(new Set());
    setMode(false);
  };

  return { mode, selected, toggleMode, exit, toggle, forget, pick, deleteSelected };
}
