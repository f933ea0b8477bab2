import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "./fake";
import { httpFetch, invoke, listen } from "./index";
import http from "node:http";

describe("bridge", () => {
  let fake = installFakeBridge();
  afterEach(() => {
    fake.uninstall();
    fake = installFakeBridge();
  });

  it("rejects unknown commands with the shell's text", async () => {
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("delivers events until unlistened", async () => {
    const seen: unknown[] = [];
    const stop = await listen<number>("x", (e) => seen.push(e.payload));
    fake.emit("x", 1);
    stop();
    fake.emit("x", 2);
    expect(seen).toEqual([1]);
  });

  it("carries binary bodies through the native fetch", async () => {
    const server = http.createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => {
        res.setHeader("x-echo", req.method ?? "");
        res.end(Buffer.concat(chunks));
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    const port = (server.address() as any).port;
    const res = await httpFetch(`http://127.0.0.1:${port}/e`, { method: "post", body: new Uint8Array([0, 255, 1]) });
    expect(res.status).toBe(200);
    expect(res.headers.get("x-echo")).toBe("POST");
    expect([...new Uint8Array(await res.arrayBuffer())]).toEqual([0, 255, 1]);
    server.close();
  });
});
