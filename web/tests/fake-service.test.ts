// The fake service itself: what later tests build on must hold.
import { spawn } from "node:child_process";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { useFakeService } from "./support/service";

const h = useFakeService();

function open(url: string): Promise<WebSocket> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.once("open", () => resolve(ws));
    ws.once("error", reject);
  });
}

function nextMessage(ws: WebSocket): Promise<any> {
  return new Promise((resolve) => ws.once("message", (d) => resolve(JSON.parse(String(d)))));
}

function closed(ws: WebSocket): Promise<void> {
  return new Promise((resolve) => (ws.readyState === WebSocket.CLOSED ? resolve() : ws.once("close", () => resolve())));
}

describe("sync WebSocket skeleton", () => {
  it("accepts a valid token and device, answers ping, delivers pushed messages and announces presence", async () => {
    const u = h.service.addUser({ email: "ada@example.com" });
    const token = h.service.signAccessToken(u);
    const a = await open(`${h.service.wsUrl}?token=${token}&device_id=dev-a`);
    a.send(JSON.stringify({ type: "ping", timestamp: 1 }));
    expect(await nextMessage(a)).toMatchObject({ type: "pong" });
    expect(h.service.wsReceived[0]).toMatchObject({ deviceId: "dev-a", message: { type: "ping" } });

    const online = nextMessage(a);
    const b = await open(`${h.service.wsUrl}?token=${token}&device_id=dev-b`);
    expect(await online).toEqual({ type: "device_online", device_id: "dev-b", is_lan: false });

    const pushed = nextMessage(b);
    expect(h.service.sendWs("dev-b", { type: "notification_delivery" })).toBe(1);
    expect(await pushed).toEqual({ type: "notification_delivery" });

    const offline = nextMessage(a);
    b.close();
    expect(await offline).toEqual({ type: "device_offline", device_id: "dev-b" });
    a.close();
    await Promise.all([closed(a), closed(b)]);
  });

  it.each([
    ["an expired token", (t: { expired: string }) => `token=${t.expired}&device_id=d`],
    ["no device id", (t: { valid: string }) => `token=${t.valid}`],
    ["no token", () => "device_id=d"],
  ])("refuses %s", async (_name, query) => {
    const u = h.service.addUser({ email: "ada@example.com" });
    const tokens = { valid: h.service.signAccessToken(u), expired: h.service.signAccessToken(u, { expiresInSec: -1 }) };
    const ws = new WebSocket(`${h.service.wsUrl}?${query(tokens as any)}`);
    ws.on("error", () => undefined); // the refusal also surfaces as an error
    const status = await new Promise<number>((resolve) => ws.once("unexpected-response", (_req, res) => resolve(res.statusCode ?? 0)));
    ws.terminate();
    expect(status).toBe(401);
  });
});

describe("control over HTTP", () => {
  it("adds users and injects faults for another process", async () => {
    const post = (name: string, body: unknown) =>
      fetch(`${h.service.url}/__control/${name}`, { method: "POST", body: JSON.stringify(body) });
    expect((await post("addUser", [{ email: "bo@example.com", password: "x" }])).status).toBe(200);
    expect((await post("inject", { path: "/api/v1/auth/login", status: 503, body: { message: "down" } })).status).toBe(204);
    const login = () =>
      fetch(`${h.service.url}/api/v1/auth/login`, { method: "POST", body: JSON.stringify({ email: "bo@example.com", password: "x" }) });
    expect((await login()).status).toBe(503);
    expect((await login()).status).toBe(200);
    const log = await (await fetch(`${h.service.url}/__control/requests`, { method: "POST" })).json();
    expect(log.map((r: any) => r.status)).toEqual([503, 200]);
  });
});

describe("as a program", () => {
  it("serves on the given port until it is told to stop", async () => {
    const script = path.resolve(__dirname, "../../tests/fake-service/server.mjs");
    const child = spawn(process.execPath, [script, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
    const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
    try {
      const url = await new Promise<string>((resolve, reject) => {
        let out = "";
        child.stdout!.on("data", (d) => {
          out += d;
          const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
          if (m) resolve(m[1]);
        });
        child.once("exit", () => reject(new Error(`exited early: ${out}`)));
      });
      const res = await fetch(`${url}/api/v1/auth/me`);
      expect(res.status).toBe(401);
    } finally {
      child.kill("SIGTERM");
      expect(await exited).toBe(0);
    }
  });
});
