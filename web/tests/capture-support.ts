// Native commands of the capture and file roads, answered by the fake bridge the way the native
// side answers them: real files on disk, real uploads to the fake service on loopback.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll } from "vitest";
import type { FakeBridge } from "../src/bridge/fake";
import { reasonPhrase } from "../src/api/errors";

/** A temporary folder for a test file, removed when its tests end. */
export function useTempDir(): () => string {
  let dir: string | null = null;
  afterAll(() => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });
  return () => (dir ??= fs.mkdtempSync(path.join(os.tmpdir(), "nb-capture-")));
}

export function writeFile(dir: string, name: string, content: string): string {
  const p = path.join(dir, name);
  fs.writeFileSync(p, content);
  return p;
}

/**
 * get_file_size and upload_file_from_path as the native side does them: the size from the file
 * system, the file read in two halves with a progress event after each, then a PUT; 95 after a
 * 2xx reply, else the "Upload returned status" rejection.
 */
export function installFileCommands(bridge: FakeBridge) {
  bridge.on("get_file_size", ({ path: p }) => {
    try {
      return fs.statSync(p).size;
    } catch (e) {
      throw `Failed to get file metadata: ${(e as Error).message}`;
    }
  });
  bridge.on("upload_file_from_path", async ({ itemId, path: p, url, contentType }) => {
    let bytes: Buffer;
    try {
      bytes = fs.readFileSync(p);
    } catch (e) {
      throw `Failed to open file: ${(e as Error).message}`;
    }
    if (bytes.length > 0) {
      bridge.emit("upload-progress", { item_id: itemId, progress: 55 });
      bridge.emit("upload-progress", { item_id: itemId, progress: 90 });
    }
    let res: Response;
    try {
      res = await fetch(url, {
        method: "PUT",
        headers: { "Content-Type": contentType, "Content-Length": String(bytes.length) },
        body: new Uint8Array(bytes),
      });
    } catch (e) {
      throw `Upload failed: ${(e as Error).message}`;
    }
    await res.arrayBuffer();
    if (res.status < 200 || res.status > 299) throw `Upload returned status: ${res.status} ${reasonPhrase(res.status)}`;
    bridge.emit("upload-progress", { item_id: itemId, progress: 95 });
    return null;
  });
  bridge.on("register_lan_file", () => null);
}

/** Lets pending promise callbacks and bridge round trips run. */
export const settle = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
};
