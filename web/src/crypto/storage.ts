// Where keys live: private halves in the desktop secret store, public halves and
// bookkeeping in the web view's local storage.
import { secrets } from "../bridge/index";

/** read yields null only when the store reports the entry absent; it rejects on any failure. */
export interface SecretStore {
  read(name: string): Promise<string | null>;
  write(name: string, value: string): Promise<unknown>;
  remove(name: string): Promise<unknown>;
}

/** Local storage as this module uses it: a failed read is an absent entry, a failed write is ignored. */
export interface LocalStore {
  get(name: string): string | null;
  set(name: string, value: string): void;
}

export const bridgeSecretStore: SecretStore = {
  read: async (name) => {
    const v = await secrets.read(name);
    // Anything but a text or an explicit "absent" is a broken store, not a missing entry.
    if (v === null || typeof v === "string") return v;
    throw new Error(`secret store returned an unexpected value for ${name}`);
  },
  write: (name, value) => secrets.write(name, value),
  remove: (name) => secrets.remove(name),
};

export const browserLocalStore: LocalStore = {
  get(name) {
    try {
      return globalThis.localStorage?.getItem(name) ?? null;
    } catch {
      return null;
    }
  },
  set(name, value) {
    try {
      globalThis.localStorage?.setItem(name, value);
    } catch {
      // Quota or privacy mode: the value is only a convenience.
    }
  },
};

/** Secret stores reject with texts or errors; this turns either into an Error. */
export function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(typeof e === "string" ? e : String(e));
}
