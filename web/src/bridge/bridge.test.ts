import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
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

describe("httpFetch with an AbortSignal", () => {
  let fake = installFakeBridge();
  let server: http.Server;
  let base = "";
  const open = new Set<http.ServerResponse>();
  beforeAll(async () => {
    // "/silent" accepts and never answers, like a hung back end.
    server = http.createServer((req, res) => {
      if (req.url === "/silent") {
        open.add(res);
        req.on("close", () => open.delete(res));
        return;
      }
      res.end("ok");
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as any).port}`;
  });
  afterAll(async () => {
    for (const res of open) res.destroy();
    await new Promise((r) => server.close(r));
  });
  afterEach(() => {
    fake.uninstall();
    fake = installFakeBridge();
  });

  // The test environment's abort signals may come from another realm than its DOMException.
  const abortError = (e: any) => e?.constructor?.name === "DOMException" && e.name === "AbortError";

  it.each([
    ["before the call", true],
    ["while the call waits", false],
  ])("aborted %s: rejects with an AbortError and cancels the native call", async (_label, early) => {
    const controller = new AbortController();
    if (early) controller.abort();
    const pending = httpFetch(`${base}/silent`, { signal: controller.signal });
    if (!early) {
      await vi.waitFor(() => expect(open.size).toBe(1), { timeout: 10_000 });
      controller.abort();
    }
    const err = await pending.catch((e) => e);
    expect(abortError(err)).toBe(true);
    const fetches = fake.calls.filter((c) => c.cmd === "plugin:http|fetch");
    if (early) {
      expect(fetches).toHaveLength(0);
    } else {
      const cancels = fake.calls.filter((c) => c.cmd === "plugin:http|fetch_cancel");
      expect(cancels.map((c) => c.args.rid)).toEqual([fetches[0].args.rid]);
      // The server sees the connection go away: the request really ended.
      await vi.waitFor(() => expect(open.size).toBe(0), { timeout: 10_000 });
    }
  });

  it("rejects with the signal's own reason, as the browser does", async () => {
    const controller = new AbortController();
    const reason = new DOMException("gave up", "TimeoutError");
    const pending = httpFetch(`${base}/silent`, { signal: controller.signal });
    await vi.waitFor(() => expect(open.size).toBe(1), { timeout: 10_000 });
    controller.abort(reason);
    await expect(pending).rejects.toBe(reason);
  });

  it("a signal that never fires changes nothing; each call has its own id", async () => {
    const controller = new AbortController();
    const [a, b] = await Promise.all([
      httpFetch(`${base}/a`, { signal: controller.signal }),
      httpFetch(`${base}/b`, { signal: controller.signal }),
    ]);
    expect([await a.text(), await b.text()]).toEqual(["ok", "ok"]);
    const rids = fake.calls.filter((c) => c.cmd === "plugin:http|fetch").map((c) => c.args.rid);
    expect(new Set(rids).size).toBe(2);
    controller.abort();
    expect(fake.calls.some((c) => c.cmd === "plugin:http|fetch_cancel")).toBe(false);
  });
});
