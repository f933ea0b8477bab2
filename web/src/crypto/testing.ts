// Deterministic stand-ins for tests and benchmarks: a seeded random source and in-memory stores.
import { sha256 } from "@noble/hashes/sha2.js";
import type { LocalStore, SecretStore } from "./storage";
import type { RandomSource } from "./primitives";

/** Bytes from SHA-256 in counter mode over the seed: reproducible, and fine for tests only. */
export function seededRandom(seed: string | number): RandomSource {
  const seedBytes = new TextEncoder().encode(String(seed));
  let counter = 0;
  let pool = new Uint8Array(0);
  return (n: number) => {
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      if (pool.length === 0) {
        const block = new Uint8Array(seedBytes.length + 4);
        block.set(seedBytes);
        new DataView(block.buffer).setUint32(seedBytes.length, counter++);
        pool = sha256(block);
      }
      const take = Math.min(pool.length, n - filled);
      out.set(pool.subarray(0, take), filled);
      pool = pool.subarray(take);
      filled += take;
    }
    return out;
  };
}

export interface MemorySecretStore extends SecretStore {
  entries: Map<string, string>;
  failReads: boolean;
  failWrites: boolean;
}

export function memorySecretStore(initial: Record<string, string> = {}): MemorySecretStore {
  const store: MemorySecretStore = {
    entries: new Map(Object.entries(initial)),
    failReads: false,
    failWrites: false,
    async read(name) {
      if (store.failReads) throw "Secret store error: locked";
      return store.entries.get(name) ?? null;
    },
    async write(name, value) {
      if (store.failWrites) throw "Secret store error: locked";
      store.entries.set(name, value);
      return null;
    },
    async remove(name) {
      store.entries.delete(name);
      return null;
    },
  };
  return store;
}

export interface MemoryLocalStore extends LocalStore {
  entries: Map<string, string>;
}

export function memoryLocalStore(initial: Record<string, string> = {}): MemoryLocalStore {
  const entries = new Map(Object.entries(initial));
  return { entries, get: (n) => entries.get(n) ?? null, set: (n, v) => void entries.set(n, v) };
}
