import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError, REQUEST_TIMEOUT_MS, RequestTimeoutError, api, apiRequest, normalizeError, saveTokens } from "../src/api";
import { BadPathIdError, pathSegment } from "../src/lib/path";
import { useAuthStore } from "../src/stores/auth";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();

const ME = "/api/v1/auth/me";
const REFRESH = "/api/v1/auth/refresh";
const LOGOUT = "/api/v1/auth/logout";

function user() {
  return h.service.addUser({ email: "ada@example.com", password: "pw" });
}

/** A session whose access token the service no longer accepts, with a good refresh token. */
function staleSession() {
  const u = user();
  signIn(h, { access_token: h.service.signAccessToken(u, { expiresInSec: -10 }), refresh_token: h.service.issueRefreshToken(u) });
  return u;
}

async function failure(p: Promise<unknown>): Promise<any> {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error("expected the request to fail");
}

describe("normalizeError", () => {
  const api401 = (body: unknown) => new ApiError(401, "Unauthorized", body);
  it.each([
    [
      "error object wins over the body's own message",
      api401({ message: "outer", error: { code: "EMAIL_NOT_VERIFIED", message: "Verify first" } }),
      { message: "Verify first", code: "EMAIL_NOT_VERIFIED", status: 401 },
    ],
    ["body message and code", api401({ message: "Bad code", code: "X" }), { message: "Bad code", code: "X", status: 401 }],
    ["empty text counts as present", api401({ error: { message: "" }, message: "outer" }), { message: "", code: undefined, status: 401 }],
    ["null falls through", api401({ error: { message: null, code: null }, message: null, code: "C" }), { message: "Unauthorized", code: "C", status: 401 }],
    ["a string error field is not an error object", api401({ error: "invalid_grant" }), { message: "Unauthorized", code: undefined, status: 401 }],
    ["plain error", new TypeError("fetch failed"), { message: "fetch failed", code: undefined, status: undefined }],
    ["error with own code", Object.assign(new Error("boom"), { code: "E1" }), { message: "boom", code: "E1", status: undefined }],
    ["string rejection of a command", "Secret store error: locked", { message: "Secret store error: locked", code: undefined, status: undefined }],
    ["nothing usable", { status: 500 }, { message: "Something went wrong", code: undefined, status: 500 }],
    ["null", null, { message: "Something went wrong", code: undefined, status: undefined }],
  ])("%s", (_name, error, expected) => {
    expect(normalizeError(error)).toEqual(expected);
  });
});

describe("apiRequest replies", () => {
  it("builds ApiError from JSON and non-JSON error replies", async () => {
    h.service.inject({ path: "/api/v1/x", status: 409, body: { message: "Taken", error: { code: "DUP" } } });
    const e1 = await failure(api.get("/api/v1/x"));
    expect(e1).toBeInstanceOf(ApiError);
    expect(e1).toMatchObject({ name: "ApiError", status: 409, message: "Taken", body: { message: "Taken", error: { code: "DUP" } } });

    h.service.inject({ path: "/api/v1/x", status: 502, raw: "<html>bad gateway</html>" });
    const e2 = await failure(api.get("/api/v1/x"));
    expect(e2).toMatchObject({ status: 502, message: "Bad Gateway", body: {} });
  });

  it("yields nothing for 204, first time and on the retry", async () => {
    h.service.inject({ path: "/api/v1/y", status: 204 });
    expect(await api.post("/api/v1/y")).toBeUndefined();
    staleSession();
    h.service.inject({ path: "/api/v1/y", status: 401 });
    h.service.inject({ path: "/api/v1/y", status: 204 });
    expect(await api.post("/api/v1/y", { a: 1 })).toBeUndefined();
    expect(h.service.requestsTo("/api/v1/y").map((r) => r.body)).toEqual([undefined, { a: 1 }, { a: 1 }]);
  });

  it("fails a 2xx reply that is not JSON with the parser's error", async () => {
    h.service.inject({ path: "/api/v1/z", status: 200, raw: "not json" });
    const e = await failure(api.get("/api/v1/z"));
    expect(e).toBeInstanceOf(SyntaxError);
  });

  it("sends JSON headers, the bearer token only when held, and lets the caller's headers win", async () => {
    await failure(api.get("/api/v1/h1"));
    useAuthStore.setState({ accessToken: "tok" });
    await failure(api.get("/api/v1/h2", { headers: { accept: "text/plain", "X-Extra": "1" } }));
    await failure(api.get("/api/v1/h3", { noAuth: true }));
    const [a, b, c] = h.service.requests;
    expect(a.headers["content-type"]).toBe("application/json");
    expect(a.headers.accept).toBe("application/json");
    expect(a.authorization).toBeNull();
    expect(b.authorization).toBe("Bearer tok");
    expect(b.headers.accept).toBe("text/plain");
    expect(b.headers["x-extra"]).toBe("1");
    expect(c.authorization).toBeNull();
  });
});

describe("the 401 rule", () => {
  it("shares one refresh between concurrent 401s and retries each with the new token", async () => {
    staleSession();
    const held = h.service.inject({ path: REFRESH, hold: true });
    const both = Promise.all([api.get(ME), api.getUnreadCount()]);
    // Both first attempts are refused before the refresh is let through.
    await h.service.waitFor((rs) => rs.filter((r) => r.status === 401).length === 2 && held.hits === 1);
    held.release();
    const [me, count] = await both;
    expect(me.email).toBe("ada@example.com");
    expect(count).toEqual({ count: 0 });

    expect(h.service.requestsTo(REFRESH)).toHaveLength(1);
    const fresh = useAuthStore.getState().accessToken!;
    const retries = h.service.requests.filter((r) => r.path !== REFRESH && r.status === 200);
    expect(retries.map((r) => r.authorization)).toEqual([`Bearer ${fresh}`, `Bearer ${fresh}`]);
    expect(h.bridge.secrets.get("nembrook.access_token")).toBe(fresh);
  });

  it("retries once: a second 401 is the caller's error", async () => {
    staleSession();
    h.service.inject({ path: ME, status: 401, times: 2, body: { error: { code: "NOPE", message: "Still no" } } });
    const e = await failure(api.get(ME));
    expect(e).toMatchObject({ status: 401, message: "Unauthorized", body: { error: { message: "Still no" } } });
    expect(h.service.requestsTo(ME)).toHaveLength(2);
    expect(h.service.requestsTo(REFRESH)).toHaveLength(1);
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });

  it("never refreshes a noAuth request", async () => {
    user();
    const e = await failure(api.login("ada@example.com", "wrong"));
    expect(e).toMatchObject({ status: 401, message: "Unauthorized" });
    expect(h.service.requestsTo(REFRESH)).toHaveLength(0);
  });

  // Only a missing refresh token ends the session here; the service's refusals and an
  // unreachable service leave it to the caller, and the tokens stay.
  it.each([
    {
      name: "refresh refused by the service",
      setup: () => h.service.refuseRefresh(true),
      expected: { status: 401, message: "Unauthorized" },
      normalized: "Refresh token is invalid or expired",
    },
    {
      name: "retry refused with 403",
      setup: () => h.service.inject({ path: ME, status: 403, body: { message: "Forbidden here" } }),
      expected: { status: 403, message: "Forbidden here" },
      normalized: "Forbidden here",
    },
    {
      name: "refresh cannot reach the service",
      setup: () => h.service.inject({ path: REFRESH, destroy: true }),
      expected: { name: "TypeError" },
      normalized: undefined,
    },
    {
      name: "retry cannot reach the service",
      setup: () => h.service.inject({ path: ME, destroy: true }),
      expected: { name: "TypeError" },
      normalized: undefined,
    },
  ])("$name: the caller gets that error and stays signed in", async ({ setup, expected, normalized }) => {
    staleSession();
    h.service.inject({ path: ME, status: 401 });
    setup();
    const e = await failure(api.get(ME));
    expect(e).toMatchObject(expected);
    if (normalized) expect(normalizeError(e).message).toBe(normalized);
    const s = useAuthStore.getState();
    expect(s.isAuthenticated).toBe(true);
    expect(s.refreshToken).toBeTruthy();
    expect(h.bridge.secrets.get("nembrook.refresh_token")).toBe(s.refreshToken);
    expect(h.service.requestsTo(LOGOUT)).toHaveLength(0);
  });

  it("without a refresh token yields 'Session expired' and signs out, whose own 401 is not refreshed", async () => {
    const u = user();
    signIn(h, { access_token: h.service.signAccessToken(u, { expiresInSec: -10 }) });
    const e = await failure(api.get(ME));
    expect(e).toBeInstanceOf(ApiError);
    expect(e.status).toBe(401);
    expect(e.message).toBe("Session expired");
    expect("body" in e).toBe(false);
    await h.service.waitFor(() => h.service.requestsTo(LOGOUT).length === 1);
    await vi.waitFor(() => expect(h.bridge.secrets.size).toBe(0));
    expect(h.service.requestsTo(LOGOUT)[0].status).toBe(401);
    expect(h.service.requestsTo(REFRESH)).toHaveLength(0);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  it("sign-out requests never refresh, even on 401", async () => {
    const u = user();
    signIn(h, h.service.issueTokens(u));
    h.service.inject({ path: LOGOUT, status: 401 });
    await useAuthStore.getState().logout();
    h.service.inject({ path: LOGOUT, status: 401 });
    await failure(api.post(LOGOUT, { refresh_token: "x" }, { headers: { Authorization: "Bearer old" } }));
    expect(h.service.requestsTo(LOGOUT)).toHaveLength(2);
    expect(h.service.requestsTo(REFRESH)).toHaveLength(0);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  it("a transport failure on the first attempt reaches the caller unchanged, without a refresh", async () => {
    staleSession();
    h.service.inject({ path: ME, destroy: true });
    const e = await failure(apiRequest(ME));
    expect(e).toBeInstanceOf(TypeError);
    expect(e).not.toBeInstanceOf(ApiError);
    expect(h.service.requestsTo(REFRESH)).toHaveLength(0);
  });
});

describe("endpoint functions", () => {
  it.each([
    { call: () => api.listNotifications({}), method: "GET", url: "/api/v1/admin/me/notifications", auth: true },
    { call: () => api.listNotifications({ page: 2 }), method: "GET", url: "/api/v1/admin/me/notifications?page=2", auth: true },
    { call: () => api.listNotifications({ page: 3, limit: 20 }), method: "GET", url: "/api/v1/admin/me/notifications?page=3&limit=20", auth: true },
    { call: () => api.markNotificationRead("n 1"), method: "POST", url: "/api/v1/admin/me/notifications/n 1/read", auth: true, body: undefined },
    { call: () => api.removeTag("c1", "a b/c"), method: "DELETE", url: "/api/v1/sync/clips/c1/tags/a%20b%2Fc", auth: true },
    { call: () => api.searchByTag("x&y"), method: "GET", url: "/api/v1/sync/tags/x%26y/clips", auth: true },
    { call: () => api.getWaitlistStatus("a+b@x.io"), method: "GET", url: "/api/v1/auth/waitlist/status?email=a%2Bb%40x.io", auth: false },
    { call: () => api.ssoCheckDomain("a@x.io"), method: "POST", url: "/api/v1/auth/sso/check-domain", auth: false, body: { email: "a@x.io" } },
    { call: () => api.register("a@x.io", "pw", "A"), method: "POST", url: "/api/v1/auth/register", auth: false, body: { email: "a@x.io", password: "pw", display_name: "A" } },
    {
      call: () => api.register("a@x.io", "pw", "A", "R1"),
      method: "POST",
      url: "/api/v1/auth/register",
      auth: false,
      body: { email: "a@x.io", password: "pw", display_name: "A", referral_code: "R1" },
    },
    { call: () => api.requestUpload({ filename: "f.txt", size: 3, content_type: "text/plain" }), method: "POST", url: "/api/v1/files/request-upload", auth: true, body: { filename: "f.txt", size: 3, content_type: "text/plain" } },
    { call: () => api.mfaSetup(), method: "POST", url: "/api/v1/auth/mfa/setup", auth: true, body: undefined },
    { call: () => api.listClipboard({ limit: 200 }), method: "GET", url: "/api/v1/sync/history?limit=200", auth: true },
    { call: () => api.getLanguageBundle("pt-BR"), method: "GET", url: "/api/v1/i18n/bundles/pt-BR", auth: true },
    { call: () => api.replyToTicket("t1", "hi"), method: "POST", url: "/api/v1/admin/me/support/tickets/t1/replies", auth: true, body: { body: "hi" } },
  ])("$method $url", async ({ call, method, url, auth, ...rest }) => {
    useAuthStore.setState({ accessToken: "tok" });
    h.service.inject({ path: /.*/, status: 200, body: {} });
    await call();
    const [r] = h.service.requests;
    expect(r.method).toBe(method);
    expect(r.path + r.search).toBe(url.replace(/ /g, "%20"));
    expect(r.authorization).toBe(auth ? "Bearer tok" : null);
    if ("body" in rest) expect(r.body).toEqual(rest.body);
  });

  it("reads a share list that is not a list as empty", async () => {
    useAuthStore.setState({ accessToken: "tok" });
    h.service.inject({ path: "/api/v1/sync/share", status: 200, body: { shares: [1] } });
    expect(await api.getMyShares()).toEqual([]);
  });
});

describe("saveTokens", () => {
  it("writes non-empty tokens and removes the entry of an empty one", async () => {
    h.bridge.secrets.set("nembrook.access_token", "old");
    await saveTokens("", "r1");
    expect([...h.bridge.secrets]).toEqual([["nembrook.refresh_token", "r1"]]);
    await saveTokens("a2", null);
    expect([...h.bridge.secrets]).toEqual([["nembrook.access_token", "a2"]]);
  });
});

describe("a 401 that arrives after the refresh finished", () => {
  it("retries with the token that replaced the one it was sent with, without refreshing again", async () => {
    staleSession();
    const old = useAuthStore.getState().accessToken!;
    // The late request is refused with the old token, but its reply is held until after the refresh.
    const late = h.service.inject({ path: "/api/v1/admin/me/notifications/unread-count", status: 401, hold: true });
    const slow = api.getUnreadCount();
    await h.service.waitFor(() => late.hits === 1);
    expect((await api.get(ME)).email).toBe("ada@example.com");
    const fresh = useAuthStore.getState().accessToken!;
    expect(fresh).not.toBe(old);
    late.release();
    expect(await slow).toEqual({ count: 0 });

    expect(h.service.requestsTo(REFRESH)).toHaveLength(1);
    const counts = h.service.requestsTo("/api/v1/admin/me/notifications/unread-count");
    expect(counts.map((r) => r.authorization)).toEqual([`Bearer ${old}`, `Bearer ${fresh}`]);
  });

  it("is not resent once the session it was made in has ended, even with another account signed in", async () => {
    staleSession();
    const late = h.service.inject({ path: "/api/v1/admin/me/notifications/unread-count", status: 401, hold: true });
    const slow = failure(api.getUnreadCount());
    await h.service.waitFor(() => late.hits === 1);
    await useAuthStore.getState().logout();
    const other = h.service.addUser({ email: "bo@example.com", password: "pw" });
    signIn(h, h.service.issueTokens(other));
    late.release();
    expect(await slow).toMatchObject({ status: 401 });
    expect(h.service.requestsTo("/api/v1/admin/me/notifications/unread-count")).toHaveLength(1);
    expect(h.service.requestsTo(REFRESH)).toHaveLength(0);
  });

  it("twenty concurrent 401s on an expired token cause one refresh", async () => {
    staleSession();
    const replies = await Promise.all(Array.from({ length: 20 }, () => api.getUnreadCount()));
    expect(replies).toEqual(Array.from({ length: 20 }, () => ({ count: 0 })));
    expect(h.service.requestsTo(REFRESH)).toHaveLength(1);
  });
});

describe("the request time-out", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("ends a request the service never answers with a time-out error", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    h.bridge.on("plugin:http|fetch", () => new Promise(() => {}));
    let settled: unknown = "pending";
    const request = api.get("/api/v1/devices").then(
      () => (settled = "answered"),
      (e) => (settled = e),
    );
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1000);
    expect(settled).toBe("pending");
    await vi.advanceTimersByTimeAsync(2000);
    await request;
    expect(settled).toBeInstanceOf(RequestTimeoutError);
    expect(normalizeError(settled).message).toBe("The service did not answer in time");
  });

  it("a caller's own signal still cancels, and a prompt reply clears the timer", async () => {
    const controller = new AbortController();
    h.bridge.on("plugin:http|fetch", () => new Promise(() => {}));
    const request = failure(api.get("/api/v1/devices", { signal: controller.signal }));
    controller.abort(new Error("left the screen"));
    expect((await request).message).toBe("left the screen");

    h.bridge.uninstall();
    const fake = (await import("../src/bridge/fake")).installFakeBridge();
    fake.on("plugin:http|fetch", () => ({ status: 200, statusText: "OK", url: "", headers: [], body: btoa("[]") }));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    expect(await api.get("/api/v1/devices")).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("ids in request paths", () => {
  it.each([
    ["plain", "abc-123", "abc-123"],
    ["number", 42, "42"],
    ["slash", "/home/ada/plans.pdf", "%2Fhome%2Fada%2Fplans.pdf"],
    ["dot segments inside", "../sync/clips", "..%2Fsync%2Fclips"],
    ["query and fragment", "a?b#c", "a%3Fb%23c"],
    ["three dots", "...", "..."],
  ])("%s becomes one segment", (_n, id, out) => {
    expect(pathSegment(id)).toBe(out);
  });

  it.each([["empty", ""], ["dot", "."], ["dot dot", ".."], ["null", null], ["object", { id: 1 }], ["NaN", NaN], ["lone surrogate", "\ud800"]])(
    "%s is refused",
    (_n, id) => {
      expect(() => pathSegment(id)).toThrow(BadPathIdError);
    },
  );

  it("an endpoint with a refused id rejects and sends nothing", async () => {
    useAuthStore.setState({ accessToken: "tok" });
    for (const call of [() => api.deleteFile(".."), () => api.removeDevice(""), () => api.unpinItem(".")]) {
      expect(await failure(call())).toBeInstanceOf(BadPathIdError);
    }
    expect(h.service.requests).toEqual([]);
  });
});
