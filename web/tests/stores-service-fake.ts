// A stand-in service behind the real REST client: requests travel api -> bridge -> here.
import { installFakeBridge } from "../src/bridge/fake";

export interface Reply {
  status: number;
  body?: unknown;
}

/** An answer with a status other than 200. */
export const reply = (status: number, body: unknown = {}): Reply => ({ status, body });

const REASONS: Record<number, string> = { 200: "OK", 204: "No Content", 403: "Forbidden", 404: "Not Found", 500: "Internal Server Error" };

/**
 * Routes every REST request to `handler`, which yields a `reply(...)`, a plain value (200 with it
 * as JSON), or throws (the service cannot be reached). Returns the "METHOD /path" of each call.
 */
export function serve(handler: (method: string, path: string) => unknown | Promise<unknown>): string[] {
  const calls: string[] = [];
  const fake = installFakeBridge();
  fake.on("plugin:http|fetch", async ({ method, url }) => {
    const u = new URL(url);
    const path = u.pathname + u.search;
    calls.push(`${method} ${path}`);
    const out = await handler(method, path);
    const r: Reply =
      out && typeof out === "object" && "status" in out && typeof (out as Reply).status === "number"
        ? (out as Reply)
        : { status: 200, body: out };
    const text = r.status === 204 || r.body === undefined ? "" : JSON.stringify(r.body);
    return {
      status: r.status,
      statusText: REASONS[r.status] ?? "",
      url,
      headers: [["content-type", "application/json"]],
      body: Buffer.from(text).toString("base64"),
    };
  });
  return calls;
}

/** The service cannot be reached at all. */
export function serveNothing(): string[] {
  return serve(() => {
    throw "error sending request: connection refused";
  });
}
