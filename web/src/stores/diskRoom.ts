// The room left on the disk that holds local storage. The web engine writes local storage later,
// in its own process, so a write the full disk refused never reaches the page as an error: the
// page reads the data folder's free space from the native side where it writes.
import { call } from "../bridge";

/** A reading younger than this decides a write by itself; an older one is read again after the write. */
export const ROOM_FRESH_MS = 2000;
/** How long a reading may take; past it the write is judged without one. */
export const ROOM_ASK_LIMIT_MS = 2000;
/** Room beyond a write's need that lets a fresh reading vouch for it; closer to full, each write is read after. */
export const ROOM_AMPLE_BYTES = 64 * 1024 * 1024;
/** What the engine's store needs beside the text's own copies: page headers, the other entries. */
export const STORE_SLACK_BYTES = 1 << 20;

/**
 * The disk room a write of `chars` UTF-16 units into one entry needs. The engine keeps the text
 * as UTF-16 in an SQLite store with a write-ahead log: an update of a 4 MB value grew its files
 * by 8 MB (the value's copy in the log, and its new pages beside the old until they are freed).
 */
export function bytesNeeded(chars: number): number {
  return chars * 4 + STORE_SLACK_BYTES;
}

export interface RoomReading {
  free: number;
  /** Date.now() when it was read. */
  at: number;
}

export interface DiskRoom {
  /** The last reading; null before the first one, or where the native side cannot give one. */
  last(): RoomReading | null;
  /** Reads again (one reading at a time); settles with the new reading, or null without one. */
  read(): Promise<RoomReading | null>;
}

/** A reading is fresh while it is younger than ROOM_FRESH_MS; one dated ahead of the clock is not. */
export function isFresh(reading: RoomReading | null, now = Date.now()): boolean {
  return reading !== null && now >= reading.at && now - reading.at <= ROOM_FRESH_MS;
}

/** The data folder's room as the native side reads it. A side that cannot answer is not asked again. */
export function nativeDiskRoom(ask: () => Promise<unknown> = () => call("data_folder_free_bytes")): DiskRoom {
  let reading: RoomReading | null = null;
  let asking: Promise<RoomReading | null> | null = null;
  let unavailable = false;
  return {
    last: () => reading,
    read() {
      if (unavailable) return Promise.resolve(null);
      asking ??= (async () => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const limit = new Promise<"late">((resolve) => (timer = setTimeout(() => resolve("late"), ROOM_ASK_LIMIT_MS)));
        try {
          const free = await Promise.race([ask(), limit]);
          if (typeof free === "number" && Number.isFinite(free) && free >= 0) reading = { free, at: Date.now() };
          else if (free !== "late") unavailable = true;
        } catch (e) {
          // No native side (a browser preview) or a program without the command: writes go ahead.
          if (typeof e !== "string" || /not (found|available)/.test(e)) unavailable = true;
        } finally {
          clearTimeout(timer);
          asking = null;
        }
        return reading;
      })();
      return asking;
    },
  };
}
