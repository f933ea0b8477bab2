import { describe, expect, it, vi } from "vitest";
import {
  extractVerificationToken,
  initialAuthState,
  isTokenExpiring,
  readTokenExpiry,
  shouldSuggestMfa,
  useAuthStore,
} from "../src/stores/auth";
import { signIn, useFakeService } from "./support/service";
import { REQUEST_TIMEOUT_MS, noteTokenReceived } from "../src/api";

const h = useFakeService();
const auth = () => useAuthStore.getState();

const LOGIN = "/api/v1/auth/login";
const REFRESH = "/api/v1/auth/refresh";
const ME = "/api/v1/auth/me";

const ADA = { email: "ada@example.com", password: "pw", displayName: "Ada" };

function jwt(claims: object): string {
  const part = (o: object) => Buffer.from(JSON.stringify(o)).toString("base64url");
  return `${part({ alg: "none" })}.${part(claims)}.sig`;
}

describe("token expiry", () => {
  it("reads exp in milliseconds, and nothing from what is not a three-part token with a numeric exp", () => {
    expect(readTokenExpiry(jwt({ exp: 1700000000 }))).toBe(1700000000000);
    expect(readTokenExpiry(jwt({ exp: "1700000000" }))).toBeNull();
    expect(readTokenExpiry("a.b")).toBeNull();
    expect(readTokenExpiry("a.!!!.c")).toBeNull();
    expect(readTokenExpiry(null)).toBeNull();
    // base64url alphabet and missing padding
    expect(readTokenExpiry(jwt({ exp: 1, n: "~~~??>" }))).toBe(1000);
  });

  it.each([
    [29, true],
    [31, false],
  ])("a token that expires in %i s is expiring: %s", (sec, expected) => {
    expect(isTokenExpiring(jwt({ exp: Math.floor(Date.now() / 1000) + sec }))).toBe(expected);
  });

  // With the desktop's clock `skew` ms away from the service's: a token issued now by the service,
  // judged `later` ms after it arrived.
  const MIN = 60_000;
  it.each([
    ["received, desktop 2 h ahead, just now", 2 * 60 * MIN, true, 0, false],
    ["received, desktop 2 h behind, just now", -2 * 60 * MIN, true, 0, false],
    ["received, desktop 2 h ahead, 14 min later", 2 * 60 * MIN, true, 14 * MIN, false],
    ["received, desktop 2 h ahead, 14 min 31 s later", 2 * 60 * MIN, true, 14 * MIN + 31_000, true],
    ["received, desktop 2 h behind, 14 min 31 s later", -2 * 60 * MIN, true, 14 * MIN + 31_000, true],
    ["kept from an earlier run, clocks agree", 0, false, 0, false],
    ["kept from an earlier run, issued 2 h in this desktop's future", -2 * 60 * MIN, false, 0, true],
    ["kept from an earlier run, expired by this desktop's clock", 2 * 60 * MIN, false, 0, true],
  ])("a 15-minute token %s: expiring %s", (_name, skew, received, later, expected) => {
    const serviceNow = Math.floor((Date.now() - skew) / 1000);
    const token = jwt({ iat: serviceNow, exp: serviceNow + 900, n: Math.random() });
    const mono = performance.now();
    const clock = vi.spyOn(performance, "now").mockReturnValue(mono);
    try {
      if (received) noteTokenReceived(token);
      clock.mockReturnValue(mono + later);
      expect(isTokenExpiring(token)).toBe(expected);
    } finally {
      clock.mockRestore();
    }
  });

  it("a received token whose lifetime is shorter than the margin is used once, not refreshed at once", () => {
    const now = Math.floor(Date.now() / 1000);
    const token = jwt({ iat: now, exp: now + 20 });
    expect(isTokenExpiring(token)).toBe(true); // unknown arrival: 20 s left by this clock
    noteTokenReceived(token);
    expect(isTokenExpiring(token)).toBe(false);
  });

  it("a token without a readable expiry is not expiring", () => {
    expect(isTokenExpiring("two.parts")).toBe(false);
  });
});

describe("pure rules", () => {
  it.each([
    [1, false, true],
    [2, false, false],
    [4, false, false],
    [5, false, true],
    [6, false, false],
    [10, false, true],
    [15, false, true],
    [1, true, false],
    [5, true, false],
  ])("shouldSuggestMfa(%i, %s) = %s", (count, enabled, expected) => {
    expect(shouldSuggestMfa(count, enabled)).toBe(expected);
  });

  it.each([
    ["https://app.example/verify?token=abc%20def&x=1", "abc def"],
    ["https://app.example/verify?x=1&token=t0k", "t0k"],
    ["https://app.example/verify?token=%E0%A4%A", "%E0%A4%A"],
    ["HTTPS://app.example/verify", ""],
    ["http://app.example/verify?token=", ""],
    ["  123456 \n", "123456"],
    ["token=abc", "token=abc"],
    ["", ""],
  ])("extractVerificationToken(%j) = %j", (input, expected) => {
    expect(extractVerificationToken(input)).toBe(expected);
  });
});

describe("login", () => {
  it("signs in, keeps the tokens in the secret store and counts the sign-in", async () => {
    h.service.addUser(ADA);
    await auth().login(ADA.email, ADA.password);
    const s = auth();
    expect(s).toMatchObject({ isAuthenticated: true, isLoading: false, error: null, loginCount: 1, showMfaSuggestion: true });
    expect(s.user).toMatchObject({ email: ADA.email, displayName: "Ada" });
    expect(h.bridge.secrets.get("nembrook.access_token")).toBe(s.accessToken);
    expect(h.bridge.secrets.get("nembrook.refresh_token")).toBe(s.refreshToken);
    expect(h.service.verifyAccessToken(s.accessToken!).error).toBeUndefined();
  });

  it("says once, at sign-in, when the secret store cannot keep the session, and stays signed in", async () => {
    const unusable = "Secret store error: no keyring is available to keep your sign-in.";
    h.bridge.on("secret_write", () => {
      throw unusable;
    });
    h.bridge.on("send_notification", () => null);
    h.service.addUser(ADA);
    await auth().login(ADA.email, ADA.password);
    expect(auth()).toMatchObject({ isAuthenticated: true, error: null });
    await auth().logout();
    await auth().login(ADA.email, ADA.password);
    const told = h.bridge.calls.filter((c) => c.cmd === "send_notification");
    expect(told).toHaveLength(1);
    expect(told[0].args.body).toBe(`${unusable} You stay signed in until Nembrook quits.`);
  });

  it("uses the stored two-factor flag for the suggestion, then takes the reply's", async () => {
    h.service.addUser(ADA);
    useAuthStore.setState({ loginCount: 4, mfaEnabled: false });
    h.service.inject({
      path: LOGIN,
      status: 200,
      body: { ...h.service.issueTokens(ADA.email), user_id: "u1", mfa_enabled: true },
    });
    await auth().login(ADA.email, ADA.password);
    expect(auth()).toMatchObject({ loginCount: 5, showMfaSuggestion: true, mfaEnabled: true });
    expect(auth().user).toEqual({ id: "u1", email: ADA.email, displayName: "" });
  });

  it("stops at the two-factor challenge, keeps it through a wrong code, then signs in remembering the device", async () => {
    h.service.addUser({ ...ADA, mfa: true, mfaCode: "424242" });
    await auth().login(ADA.email, ADA.password);
    expect(auth()).toMatchObject({ isAuthenticated: false, mfaRequired: true, accessToken: null, isLoading: false });
    expect(auth().mfaToken).toMatch(/^mfa_/);
    expect(h.bridge.secrets.size).toBe(0);

    await auth().verifyMfa("000000");
    expect(auth()).toMatchObject({ isAuthenticated: false, mfaRequired: true, error: "Invalid verification code" });

    const challenge = auth().mfaToken;
    await auth().verifyMfa("424242", true);
    expect(auth()).toMatchObject({
      isAuthenticated: true,
      mfaRequired: false,
      mfaToken: null,
      mfaEnabled: true,
      loginCount: 1,
      showMfaSuggestion: false,
      error: null,
    });
    const sent = h.service.requestsTo("/api/v1/auth/mfa/verify").map((r) => r.body);
    expect(sent).toEqual([
      { mfa_token: challenge, code: "000000", remember_device: false },
      { mfa_token: challenge, code: "424242", remember_device: true },
    ]);
    expect(h.bridge.secrets.get("nembrook.access_token")).toBe(auth().accessToken);
  });

  it.each([
    { name: "403 with any code", status: 403, body: { error: { code: "OTHER", message: "Verify your address" } } },
    { name: "EMAIL_NOT_VERIFIED with another status", status: 400, body: { code: "EMAIL_NOT_VERIFIED", message: "Verify your address" } },
  ])("moves to the pending verification on $name", async ({ status, body }) => {
    h.service.inject({ path: LOGIN, status, body });
    await auth().login(ADA.email, "pw");
    expect(auth()).toMatchObject({
      isAuthenticated: false,
      isLoading: false,
      error: "Verify your address",
      pendingEmailVerification: { email: ADA.email, message: "Verify your address" },
    });
  });

  it("reports a wrong password without signing in", async () => {
    h.service.addUser(ADA);
    await auth().login(ADA.email, "nope");
    expect(auth()).toMatchObject({ isAuthenticated: false, error: "Invalid email or password", pendingEmailVerification: null });
    expect(h.service.requestsTo(REFRESH)).toHaveLength(0);
  });

  it("does not count a reply without tokens as a session", async () => {
    h.service.inject({ path: LOGIN, status: 200, body: { user_id: "u1", email: ADA.email } });
    await auth().login(ADA.email, "pw");
    expect(auth()).toMatchObject({ isAuthenticated: false, isLoading: false, accessToken: null, loginCount: 0 });
    expect(auth().error).toBe("Something went wrong");
    expect(h.bridge.secrets.size).toBe(0);
  });
});

describe("registration and e-mail verification", () => {
  it("leads to the pending verification when the service asks for it, even with tokens in the reply", async () => {
    h.service.inject({
      path: "/api/v1/auth/register",
      status: 201,
      body: { access_token: "a", refresh_token: "r", email_verification_required: true },
    });
    await auth().register(ADA.email, "pw", "Ada");
    expect(auth()).toMatchObject({
      isAuthenticated: false,
      pendingEmailVerification: {
        email: ADA.email,
        message: "Account created. Check your email to verify your address, then sign in.",
      },
    });
    expect(h.bridge.secrets.size).toBe(0);
    expect(h.service.requests[0].body).toEqual({ email: ADA.email, password: "pw", display_name: "Ada" });
  });

  it("signs in straight away when the reply carries tokens", async () => {
    useAuthStore.setState({ loginCount: 7 });
    await auth().register(ADA.email, "pw", "Ada", "REF-1");
    expect(auth()).toMatchObject({ isAuthenticated: true, loginCount: 1, user: { email: ADA.email, displayName: "Ada" } });
    expect(h.service.requests[0].body.referral_code).toBe("REF-1");
    expect(h.bridge.secrets.get("nembrook.refresh_token")).toBe(auth().refreshToken);
  });

  it("sends one resend at a time and yields the pending message to the second caller", async () => {
    useAuthStore.setState({ pendingEmailVerification: { email: ADA.email, message: "Pending" } });
    const held = h.service.inject({ path: "/api/v1/auth/resend-verification", hold: true });
    const first = auth().resendVerification();
    await h.service.waitFor(() => held.hits === 1);
    expect(await auth().resendVerification()).toBe("Pending");
    held.release();
    expect(await first).toBe("Verification email sent.");
    expect(h.service.requestsTo("/api/v1/auth/resend-verification")).toHaveLength(1);
    expect(auth().resendingVerification).toBe(false);
  });

  it("fails a resend without an address, and reports a refused one in error", async () => {
    await expect(auth().resendVerification()).rejects.toThrow("No email address to resend verification to");
    h.service.inject({ path: "/api/v1/auth/resend-verification", status: 429, body: { message: "Slow down" } });
    await expect(auth().resendVerification(ADA.email)).rejects.toThrow("Slow down");
    expect(auth()).toMatchObject({ error: "Slow down", resendingVerification: false });
  });

  it("verifies a pasted link's token, and refuses a link without one before sending", async () => {
    h.service.setOptions({ requireEmailVerification: true });
    await auth().register(ADA.email, "pw", "Ada");
    const token = h.service.userByEmail(ADA.email)!.verifyToken!;
    await expect(auth().verifyEmailToken("https://app.example/verify")).rejects.toThrow(
      "Enter a valid verification code or link",
    );
    expect(h.service.requestsTo("/api/v1/auth/verify-email")).toHaveLength(0);
    expect(await auth().verifyEmailToken(` https://app.example/verify?token=${token} `)).toBe("Email verified.");
    await expect(auth().verifyEmailToken(token)).rejects.toThrow("This verification link is invalid or has expired");
    await auth().login(ADA.email, "pw");
    expect(auth().isAuthenticated).toBe(true);
  });
});

describe("logout and refresh", () => {
  it("signs out locally whatever the service says, keeping the count and the two-factor flag", async () => {
    h.service.addUser(ADA);
    await auth().login(ADA.email, ADA.password);
    useAuthStore.setState({ mfaEnabled: true });
    const token = auth().accessToken;
    h.service.inject({ path: "/api/v1/auth/logout", status: 500 });
    await auth().logout();
    expect(auth()).toMatchObject({ ...initialAuthState(), loginCount: 1, mfaEnabled: true });
    expect(h.bridge.secrets.size).toBe(0);
    const [req] = h.service.requestsTo("/api/v1/auth/logout");
    expect(req.authorization).toBe(`Bearer ${token}`);
    expect(req.body).toBeUndefined();
  });

  it("ends the local session at once while the sign-out request is slow", async () => {
    h.service.addUser(ADA);
    await auth().login(ADA.email, ADA.password);
    const held = h.service.inject({ path: "/api/v1/auth/logout", hold: true });
    const done = auth().logout();
    expect(auth().isAuthenticated).toBe(false);
    await h.service.waitFor(() => held.hits === 1);
    held.release();
    await done;
  });

  it("keeps the refresh token that was sent when the reply has none", async () => {
    const u = h.service.addUser(ADA);
    h.service.setOptions({ rotateRefreshTokens: false });
    const rt = h.service.issueRefreshToken(u);
    h.bridge.secrets.set("nembrook.refresh_token", rt); // taken from the secret store when the store has none
    await auth().refreshAccessToken();
    expect(auth().refreshToken).toBe(rt);
    expect(h.bridge.secrets.get("nembrook.refresh_token")).toBe(rt);
    expect(h.bridge.secrets.get("nembrook.access_token")).toBe(auth().accessToken);
    expect(h.service.requestsTo(REFRESH)[0]).toMatchObject({ authorization: null, body: { refresh_token: rt } });
  });

  it("fails a refresh without any refresh token with a plain error", async () => {
    const e = await auth().refreshAccessToken().catch((x) => x);
    expect(e.message).toBe("No refresh token");
    expect(e.name).toBe("Error");
    expect(h.service.requests).toHaveLength(0);
  });

  it("does not bring a session back when a refresh answers after sign-out", async () => {
    const u = h.service.addUser(ADA);
    signIn(h, h.service.issueTokens(u));
    const held = h.service.inject({ path: REFRESH, hold: true });
    const refresh = auth().refreshAccessToken().catch(() => undefined);
    await h.service.waitFor(() => held.hits === 1);
    await auth().logout();
    held.release();
    await refresh;
    expect(auth().accessToken).toBeNull();
    expect(h.bridge.secrets.size).toBe(0);
  });
});

describe("a refresh the service refuses", () => {
  it.each([
    [401, true],
    [403, true],
    [503, false],
    [429, false],
  ])("with %i ends the session: %s; the user stays signed in either way", async (status, ended) => {
    const u = h.service.addUser(ADA);
    signIn(h, h.service.issueTokens(u));
    h.service.refuseRefresh(true, { status });
    await expect(auth().refreshAccessToken()).rejects.toMatchObject({ status });
    for (let i = 0; i < 2; i++) await expect(auth().refreshAccessToken()).rejects.toHaveProperty("status");
    expect(auth().sessionEnded).toBe(ended);
    expect(auth().isAuthenticated).toBe(true);
    // An ended session is not asked about again; a refusal for now is.
    expect(h.service.requestsTo(REFRESH)).toHaveLength(ended ? 1 : 3);
    expect(h.bridge.calls.filter((c) => c.cmd === "send_notification")).toHaveLength(ended ? 1 : 0);
  });

  it("that ends the session is forgotten by signing in again or out", async () => {
    const u = h.service.addUser(ADA);
    signIn(h, h.service.issueTokens(u));
    h.service.refuseRefresh(true);
    await auth().refreshAccessToken().catch(() => undefined);
    expect(auth().sessionEnded).toBe(true);
    h.service.refuseRefresh(false);
    await auth().login(ADA.email, ADA.password);
    expect(auth().sessionEnded).toBe(false);
    await auth().refreshAccessToken();
    h.service.refuseRefresh(true);
    await auth().refreshAccessToken().catch(() => undefined);
    await auth().logout();
    expect(auth().sessionEnded).toBe(false);
  });
});

describe("restoreSession", () => {
  type Stored = { access: "valid" | "expired" | "none"; refresh: boolean };
  function store(stored: Stored) {
    const u = h.service.addUser(ADA);
    if (stored.access !== "none") {
      const access = h.service.signAccessToken(u, { expiresInSec: stored.access === "valid" ? 600 : -10 });
      h.bridge.secrets.set("nembrook.access_token", access);
    }
    if (stored.refresh) h.bridge.secrets.set("nembrook.refresh_token", h.service.issueRefreshToken(u));
    useAuthStore.setState({ user: { id: u.id, email: ADA.email, displayName: "Ada" } });
  }

  it.each([
    { name: "valid token", stored: { access: "valid", refresh: true }, refreshes: 0 },
    { name: "expired token, refreshable", stored: { access: "expired", refresh: true }, refreshes: 1 },
    { name: "only a refresh token", stored: { access: "none", refresh: true }, refreshes: 1 },
  ] as const)("signs in with $name", async ({ stored, refreshes }) => {
    store(stored);
    await auth().restoreSession();
    expect(auth()).toMatchObject({ isAuthenticated: true, isLoading: false, user: { email: ADA.email, displayName: "Ada" } });
    expect(h.service.requestsTo(REFRESH)).toHaveLength(refreshes);
    expect(h.bridge.secrets.get("nembrook.access_token")).toBe(auth().accessToken);
    if (stored.access === "none") expect(h.service.requestsTo(ME)[0].authorization).toBeNull();
  });

  it.each([
    { name: "the refresh is refused", stored: { access: "expired", refresh: true }, setup: () => h.service.refuseRefresh(true) },
    { name: "no refresh token is stored", stored: { access: "expired", refresh: false }, setup: () => {} },
    {
      name: "the session is reported invalid",
      stored: { access: "valid", refresh: true },
      setup: () => h.service.inject({ path: ME, status: 401, times: Infinity }),
    },
  ] as const)("signs out and forgets the tokens when $name", async ({ stored, setup }) => {
    store(stored);
    setup();
    await auth().restoreSession();
    await vi.waitFor(() => expect(h.bridge.secrets.size).toBe(0));
    expect(auth()).toMatchObject({ isAuthenticated: false, isLoading: false, user: null, accessToken: null, refreshToken: null });
  });

  it.each([
    {
      name: "the service is unreachable",
      stored: { access: "valid", refresh: true },
      setup: () => h.service.setOffline(true),
      authenticated: true,
      offlineStart: true,
    },
    {
      name: "the refresh cannot reach the service",
      stored: { access: "expired", refresh: true },
      setup: () => h.service.inject({ path: REFRESH, destroy: true, times: Infinity }),
      authenticated: true,
      offlineStart: true,
    },
    {
      name: "a gateway says the service is unavailable",
      stored: { access: "valid", refresh: true },
      setup: () => h.service.inject({ path: ME, status: 503, times: Infinity }),
      authenticated: true,
      offlineStart: true,
    },
    {
      // It answered, so it was reached.
      name: "the service fails inside",
      stored: { access: "valid", refresh: true },
      setup: () => h.service.inject({ path: ME, status: 500, times: Infinity }),
      authenticated: true,
      offlineStart: false,
    },
    {
      name: "offline with only a refresh token",
      stored: { access: "none", refresh: true },
      setup: () => h.service.setOffline(true),
      authenticated: false,
      offlineStart: false,
    },
  ] as const)("keeps the stored session when $name", async ({ stored, setup, authenticated, offlineStart }) => {
    store(stored);
    const before = new Map(h.bridge.secrets);
    setup();
    await auth().restoreSession();
    expect(auth()).toMatchObject({ isAuthenticated: authenticated, isLoading: false, offlineStart, user: { email: ADA.email } });
    expect(auth().error).toBeTruthy();
    expect(new Map(h.bridge.secrets)).toEqual(before);
    expect(auth().refreshToken).toBe(before.get("nembrook.refresh_token"));
    // Never carried into the next session.
    await auth().logout();
    expect(auth().offlineStart).toBe(false);
  });

  it("does nothing without stored tokens, and nothing destructive when the secret store fails", async () => {
    await auth().restoreSession();
    expect(auth()).toMatchObject({ isAuthenticated: false, isLoading: false, error: null });
    expect(h.service.requests).toHaveLength(0);

    store({ access: "valid", refresh: true });
    h.bridge.failSecretReads = true;
    await auth().restoreSession();
    // Nothing to show at start: a sign-in says what is wrong if the store still fails then.
    expect(auth()).toMatchObject({ isAuthenticated: false, isLoading: false, error: null });
    expect(h.bridge.secrets.size).toBe(2);
  });

  it("a service that accepts the check and never answers ends as an offline start", async () => {
    store({ access: "valid", refresh: true });
    const before = new Map(h.bridge.secrets);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      h.bridge.on("plugin:http|fetch", () => new Promise(() => {}));
      const done = auth().restoreSession();
      await vi.advanceTimersByTimeAsync(0);
      expect(auth().isLoading).toBe(true);
      await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
      await done;
    } finally {
      vi.useRealTimers();
    }
    expect(auth()).toMatchObject({ isAuthenticated: true, isLoading: false, offlineStart: true, user: { email: ADA.email } });
    expect(auth().error).toBe("The service did not answer in time");
    // Over once the service is reached.
    auth().markServiceReached();
    expect(auth().offlineStart).toBe(false);
    expect(new Map(h.bridge.secrets)).toEqual(before);
  });

  it("shows the splash while it checks", async () => {
    store({ access: "valid", refresh: true });
    const held = h.service.inject({ path: ME, hold: true });
    const done = auth().restoreSession();
    await h.service.waitFor(() => held.hits === 1);
    expect(auth().isLoading).toBe(true);
    held.release();
    await done;
    expect(auth().isLoading).toBe(false);
  });
});

describe("what is stored where", () => {
  it("persists only the user, the count, the two-factor flag and the biometric list, and reads them back", async () => {
    h.service.addUser(ADA);
    await auth().login(ADA.email, ADA.password);
    const envelope = JSON.parse(localStorage.getItem("nembrook.auth")!);
    expect(envelope).toEqual({
      state: { user: auth().user, loginCount: 1, mfaEnabled: false, biometricAccounts: [] },
      version: 0,
    });

    useAuthStore.setState(initialAuthState()); // writes its own envelope; replaced below
    localStorage.setItem(
      "nembrook.auth",
      JSON.stringify({
        state: { user: { id: "9", email: "z@x", displayName: "Z" }, loginCount: 9, mfaEnabled: true, biometricAccounts: ["b"] },
        version: 0,
      }),
    );
    await useAuthStore.persist.rehydrate();
    expect(auth()).toMatchObject({ loginCount: 9, mfaEnabled: true, biometricAccounts: ["b"], user: { id: "9" }, isAuthenticated: false });
  });

  it("never writes a token to local storage or a log line, through every flow", async () => {
    const writes: string[] = [];
    const lines: string[] = [];
    const realSet = Storage.prototype.setItem;
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, k: string, v: string) {
      writes.push(`${k}=${v}`);
      return realSet.call(this, k, v);
    });
    const logSpies = (["log", "info", "warn", "error", "debug"] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation((...args: unknown[]) => {
        lines.push(args.map(String).join(" "));
      }),
    );
    const tokens = new Set<string>();
    const note = () => {
      for (const t of [auth().accessToken, auth().refreshToken, auth().mfaToken, ...h.bridge.secrets.values()]) if (t) tokens.add(t);
    };
    try {
      h.service.addUser({ ...ADA, mfa: true });
      await auth().login(ADA.email, ADA.password);
      note();
      await auth().verifyMfa("123456", true);
      note();
      h.service.revokeAccessTokens();
      await auth().refreshAccessToken();
      note();
      h.bridge.secrets.set("nembrook.access_token", "broken"); // restore with a bad token, then refresh
      useAuthStore.setState({ accessToken: null, refreshToken: null });
      await auth().restoreSession();
      note();
      h.service.inject({ path: REFRESH, destroy: true });
      h.service.revokeAccessTokens();
      await auth().restoreSession().catch(() => undefined);
      note();
      await auth().logout();
    } finally {
      spy.mockRestore();
      logSpies.forEach((s) => s.mockRestore());
    }
    expect(tokens.size).toBeGreaterThanOrEqual(5);
    expect(writes.length).toBeGreaterThan(0);
    for (const t of tokens) {
      for (const w of writes) expect(w).not.toContain(t);
      for (const l of lines) expect(l).not.toContain(t);
    }
    for (let i = 0; i < localStorage.length; i++) expect(localStorage.key(i)).not.toMatch(/token/);
  });
});
