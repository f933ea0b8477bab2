// The envelope every persisted store keeps in local storage: {"state": ..., "version": 0}.
import type { PersistStorage, StorageValue } from "zustand/middleware";
import { hasStoredItem, storageAdapter } from "../api/storage";
import { isRecord } from "../lib/record";

export const STORE_VERSION = 0;

/**
 * Storage for zustand's persist. An entry that does not parse, is not an envelope, or carries
 * another version reads as absent, so the store keeps its defaults instead of half-reading it.
 */
export function envelopeStorage<S>(): PersistStorage<S> {
  const changes = writeOnChange<S>((name, value) =>
    storageAdapter.setItem(name, JSON.stringify({ state: value.state, version: STORE_VERSION })),
  );
  return {
    getItem(name) {
      const text = storageAdapter.getItem(name);
      if (typeof text !== "string") return null;
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch {
        return null;
      }
      if (!isRecord(parsed) || parsed.version !== STORE_VERSION || !isRecord(parsed.state)) return null;
      return { state: parsed.state as S, version: STORE_VERSION };
    },
    setItem: changes.setItem,
    removeItem(name) {
      changes.forget(name);
      storageAdapter.removeItem(name);
    },
  };
}

/**
 * Passes a write on only when the persisted fields changed since the last one: a change to a
 * field that is not stored (a search keystroke) rewrites nothing. An entry removed behind the
 * store's back is written again.
 */
export function writeOnChange<S>(write: (name: string, value: StorageValue<S>) => void) {
  const written = new Map<string, S>();
  return {
    setItem(name: string, value: StorageValue<S>) {
      const last = written.get(name);
      if (last !== undefined && sameFields(last, value.state) && hasStoredItem(name)) return;
      write(name, value);
      written.set(name, value.state);
    },
    forget(name: string) {
      written.delete(name);
    },
  };
}

/**
 * Lays the stored fields over the defaults, taking only fields the store knows and whose stored
 * value passes `accept`; anything else keeps its default.
 */
export function mergeKnown<T extends object>(
  keys: readonly (keyof T)[],
  accept: (key: keyof T, value: unknown) => boolean = () => true,
) {
  return (persisted: unknown, current: T): T => {
    if (!isRecord(persisted)) return current;
    const out = { ...current };
    for (const key of keys) {
      const value = persisted[key as string];
      if (value !== undefined && accept(key, value)) (out as Record<keyof T, unknown>)[key] = value;
    }
    return out;
  };
}

/** Both records hold the very same values under the same keys (store states are never mutated). */
function sameFields(a: unknown, b: unknown): boolean {
  if (!isRecord(a) || !isRecord(b)) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
}
