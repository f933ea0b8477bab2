// The user's usage of the service's file storage. Memory only.
import { create } from "zustand";
import { api } from "../api/client";
import { ApiError } from "../api/errors";
import { BadPathIdError } from "../lib/path";

/** Total the service keeps for the user (bytes), shown against the usage. */
export const CLOUD_STORAGE_LIMIT = 5 * 1024 * 1024 * 1024;

export interface StorageUsage {
  usedBytes: number;
  fileCount: number;
}

export interface StorageState {
  storageUsage: StorageUsage | null;
  /** Never rejects: a failed fetch keeps the last known usage. */
  fetchStorageUsage(): Promise<void>;
  /**
   * Never rejects. Resolves true once the service no longer holds the file (deleted now, or
   * already gone), false when it refused or could not be reached.
   */
  deleteFile(fileId: string): Promise<boolean>;
}

function count(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : 0;
}

export function usageFromReply(reply: unknown): StorageUsage {
  const r = reply && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  return { usedBytes: count(r.used_bytes), fileCount: count(r.file_count) };
}

export function initialStorageState() {
  return { storageUsage: null as StorageUsage | null };
}

export const useStorageStore = create<StorageState>()((set, get) => ({
  ...initialStorageState(),

  async fetchStorageUsage() {
    try {
      set({ storageUsage: usageFromReply(await api.getStorageUsage()) });
    } catch {
      // the figures stay as they were
    }
  },

  async deleteFile(fileId) {
    try {
      await api.deleteFile(fileId);
    } catch (e) {
      // An id that cannot name a file was never the service's to hold.
      if (e instanceof BadPathIdError) return true;
      // Already gone is as good as deleted; anything else leaves the file on the service.
      if (!(e instanceof ApiError && e.status === 404)) return false;
    }
    void get().fetchStorageUsage();
    return true;
  },
}));
