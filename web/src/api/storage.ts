// Where state lives: non-secret store envelopes in local storage, tokens in the desktop's secret store.
import { createJSONStorage, type StateStorage } from "zustand/middleware";
import { secrets } from "../bridge";

export const StorageKeys = {
  ACCESS_TOKEN: "nembrook.access_token",
  REFRESH_TOKEN: "nembrook.refresh_token",
  SETTINGS: "nembrook.settings",
  LANGUAGE: "nembrook.language",
} as const;

function local(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null; // storage disabled in this view
  }
}

/** Whether an entry of this name is stored; looks at the names only, not the (large) values. */
export function hasStoredItem(name: string): boolean {
  try {
    const storage = local();
    if (!storage) return false;
    for (let i = 0; i < storage.length; i++) if (storage.key(i) === name) return true;
    return false;
  } catch {
    return false;
  }
}

/** Writes one entry; false when the storage refused it (full, or disabled in this view). */
export function tryWriteItem(name: string, value: string): boolean {
  try {
    const storage = local();
    if (!storage) return false;
    storage.setItem(name, value);
    return true;
  } catch (e) {
    console.warn(`Could not write ${name} to local storage:`, e instanceof Error ? e.name : String(e));
    return false;
  }
}

/** Plain local storage for non-secret state. A full or missing storage never breaks a store. */
export const storageAdapter: StateStorage = {
  getItem(name) {
    try {
      return local()?.getItem(name) ?? null;
    } catch {
      return null;
    }
  },
  setItem(name, value) {
    tryWriteItem(name, value);
  },
  removeItem(name) {
    try {
      local()?.removeItem(name);
    } catch {
      // nothing stored to lose
    }
  },
};

/**
 * The storage persisted stores hand to zustand's persist: JSON text of the envelope
 * {"state": ..., "version": 0}, an absent entry reading as nothing.
 */
export const persistedStorage = createJSONStorage(() => storageAdapter);

export interface StoredTokens {
  accessToken: string | null;
  refreshToken: string | null;
}

function saveOne(name: string, value: string | null | undefined): Promise<unknown> {
  return value ? secrets.write(name, value) : secrets.remove(name);
}

/** Writes each non-empty token to its secret-store entry and removes the entry of an empty one. */
export async function saveTokens(accessToken?: string | null, refreshToken?: string | null): Promise<void> {
  await Promise.all([
    saveOne(StorageKeys.ACCESS_TOKEN, accessToken),
    saveOne(StorageKeys.REFRESH_TOKEN, refreshToken),
  ]);
}

/** Both tokens from the secret store; rejects when the store fails (a failure is not "absent"). */
export async function loadTokens(): Promise<StoredTokens> {
  const [accessToken, refreshToken] = await Promise.all([
    secrets.read(StorageKeys.ACCESS_TOKEN),
    secrets.read(StorageKeys.REFRESH_TOKEN),
  ]);
  return { accessToken: accessToken || null, refreshToken: refreshToken || null };
}
