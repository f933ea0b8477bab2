// A stand-in for the sync service, for tests: REST under /api/v1 and the sync WebSocket, on
// loopback only. Start it in-process with startFakeService() or as a process:
//   node tests/fake-service/server.mjs --port 8787
// Tests steer it through the returned object; a separate process is steered over HTTP with
// POST /__control/<method> and a JSON array (or object) of arguments.
import http from "node:http";
import crypto from "node:crypto";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { installRoutes } from "./routes.mjs";
import { installHistoryRoutes } from "./history-routes.mjs";
import { installFileRoutes } from "./files-routes.mjs";
import { installSyncRoutes } from "./sync-routes.mjs";
import { installVaultRoutes } from "./vault-routes.mjs";

// `ws` is installed with the front end's packages. Paths, not URL objects: under jsdom the
// global URL is not Node's.
const here = path.dirname(fileURLToPath(import.meta.url));
const requireFromWeb = createRequire(path.join(here, "../../web/package.json"));
const { WebSocketServer } = requireFromWeb("ws");

const API = "/api/v1";
const b64url = (buf) => Buffer.from(buf).toString("base64url");

export function errorBody(code, message) {
  return { error: { code, message } };
}

/** A reply a handler can return: status, JSON body (or raw text) and headers. */
export function reply(status, body, headers = {}) {
  return { __reply: true, status, body, headers };
}

/** The user's device of that id, or null. */
export function ownDevice(service, user, id) {
  const d = service.devices.get(id);
  return d && d.user_id === user.id ? d : null;
}

function compile(pattern) {
  if (pattern instanceof RegExp) return { test: (p) => (pattern.test(p) ? {} : null) };
  const names = [];
  const re = new RegExp(
    "^" +
      pattern.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/:(\w+)/g, (_, n) => {
        names.push(n);
        return "([^/]+)";
      }) +
      "$",
  );
  return {
    test(p) {
      const m = re.exec(p);
      if (!m) return null;
      const params = {};
      names.forEach((n, i) => (params[n] = decodeURIComponent(m[i + 1])));
      return params;
    },
  };
}

export class FakeService {
  constructor(options = {}) {
    this.host = options.host ?? "127.0.0.1";
    this.wantedPort = options.port ?? 0;
    this.secret = crypto.randomBytes(32);
    this.routes = [];
    this.sockets = new Set();
    this.reset();
    installRoutes(this);
    installHistoryRoutes(this);
    installFileRoutes(this);
    installSyncRoutes(this);
    installVaultRoutes(this);
  }

  // ---- lifecycle

  async start() {
    this.server = http.createServer((req, res) => this.#handle(req, res));
    this.server.on("connection", (s) => {
      this.sockets.add(s);
      s.on("close", () => this.sockets.delete(s));
    });
    this.wss = new WebSocketServer({ noServer: true });
    this.server.on("upgrade", (req, socket, head) => this.#upgrade(req, socket, head));
    await new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(this.wantedPort, this.host, resolve);
    });
    this.port = this.server.address().port;
    this.url = `http://${this.host}:${this.port}`;
    this.wsUrl = `ws://${this.host}:${this.port}${API}/sync/ws`;
    return this;
  }

  async close() {
    for (const rule of this.rules) rule.release?.();
    for (const c of this.wsClients) c.ws.terminate();
    this.wss?.close();
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }

  /** Forgets every user, token, rule and log entry; the address stays. */
  reset() {
    for (const rule of this.rules ?? []) rule.release?.();
    for (const c of this.wsClients ?? []) c.ws.terminate();
    this.users = new Map(); // id -> user
    this.refreshTokens = new Map(); // token -> { userId, valid }
    this.revokedJti = new Set();
    this.tokenGeneration = 1;
    this.minGeneration = 1;
    this.accessTtlSec = 900;
    this.clockOffsetMs = 0;
    this.refusal = null; // reply given to every refresh while set
    this.rotateRefreshTokens = true;
    this.requireEmailVerification = false;
    this.mfaTokens = new Map(); // mfa token -> userId
    this.verifyTokens = new Map(); // e-mail token -> userId
    this.devices = new Map(); // id -> device record (with user_id)
    this.notifications = new Map(); // userId -> list
    this.files = new Map();
    this.shares = new Map();
    this.pins = new Set();
    this.rules = [];
    this.requests = [];
    this.wsClients = [];
    this.wsReceived = [];
    this.wsHandlers = [];
    this.wsConnectHandlers = [];
    this.offline = false;
    this.nextId = 1;
  }

  // ---- users and tokens

  now() {
    return Date.now() + this.clockOffsetMs;
  }

  /** Moves the service's clock; tokens expire by it. */
  advanceClock(ms) {
    this.clockOffsetMs += ms;
  }

  addUser({
    email,
    password = "password",
    displayName = "Test User",
    mfa = false,
    mfaCode = "123456",
    emailVerified = true,
    id,
  } = {}) {
    const user = {
      id: id ?? `user-${this.nextId++}`,
      email,
      password,
      displayName,
      mfa,
      mfaCode,
      emailVerified,
    };
    this.users.set(user.id, user);
    return user;
  }

  userByEmail(email) {
    for (const u of this.users.values()) if (u.email.toLowerCase() === String(email).toLowerCase()) return u;
    return null;
  }

  /** A user by object, id or e-mail; null for none. */
  userOf(ref) {
    if (!ref) return null;
    if (typeof ref === "object") return this.users.get(ref.id) ?? null;
    return this.users.get(ref) ?? this.userByEmail(ref);
  }

  /** A signed access token; `expiresInSec` may be negative for one that has already expired. */
  signAccessToken(userRef, { expiresInSec = this.accessTtlSec } = {}) {
    const user = this.userOf(userRef);
    if (!user) throw new Error(`no such user: ${userRef}`);
    const iat = Math.floor(this.now() / 1000);
    const header = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
    const payload = b64url(
      JSON.stringify({
        sub: user.id,
        email: user.email,
        typ: "access",
        iat,
        exp: iat + expiresInSec,
        gen: this.tokenGeneration,
        jti: crypto.randomUUID(),
      }),
    );
    const sig = b64url(crypto.createHmac("sha256", this.secret).update(`${header}.${payload}`).digest());
    return `${header}.${payload}.${sig}`;
  }

  issueRefreshToken(userRef) {
    const user = this.userOf(userRef);
    if (!user) throw new Error(`no such user: ${userRef}`);
    const token = `rt_${crypto.randomBytes(24).toString("hex")}`;
    this.refreshTokens.set(token, { userId: user.id, valid: true });
    return token;
  }

  issueTokens(userRef, opts = {}) {
    return { access_token: this.signAccessToken(userRef, opts), refresh_token: this.issueRefreshToken(userRef) };
  }

  /** Claims of a valid access token, or the reason it is refused. */
  verifyAccessToken(token) {
    const parts = String(token ?? "").split(".");
    if (parts.length !== 3) return { error: "malformed" };
    const sig = b64url(crypto.createHmac("sha256", this.secret).update(`${parts[0]}.${parts[1]}`).digest());
    if (sig !== parts[2]) return { error: "bad signature" };
    let claims;
    try {
      claims = JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8"));
    } catch {
      return { error: "malformed" };
    }
    if (claims.typ !== "access") return { error: "wrong type" };
    if (claims.exp * 1000 <= this.now()) return { error: "expired" };
    if (claims.gen < this.minGeneration || this.revokedJti.has(claims.jti)) return { error: "revoked" };
    const user = this.users.get(claims.sub);
    if (!user) return { error: "unknown user" };
    return { claims, user };
  }

  /** Every access token issued so far is refused from now on. */
  revokeAccessTokens() {
    this.tokenGeneration++;
    this.minGeneration = this.tokenGeneration;
  }

  /** Every refresh token issued so far is refused from now on. */
  revokeRefreshTokens() {
    for (const entry of this.refreshTokens.values()) entry.valid = false;
  }

  /** While set, every refresh is answered with this status and body (default 401). */
  refuseRefresh(on = true, { status = 401, body = errorBody("INVALID_REFRESH_TOKEN", "Refresh token is invalid or expired") } = {}) {
    this.refusal = on ? { status, body } : null;
  }

  setAccessTtl(seconds) {
    this.accessTtlSec = seconds;
  }

  setOptions(opts = {}) {
    if ("requireEmailVerification" in opts) this.requireEmailVerification = Boolean(opts.requireEmailVerification);
    if ("rotateRefreshTokens" in opts) this.rotateRefreshTokens = Boolean(opts.rotateRefreshTokens);
    if ("accessTtlSec" in opts) this.accessTtlSec = opts.accessTtlSec;
  }

  // ---- faults

  /**
   * Adds a rule for matching requests, checked before the real handler, `times` times
   * (default 1; Infinity for always). Effects, in order: `hold` (wait for release()),
   * `delayMs`, then `destroy` (drop the connection: a transport failure), `status` with `body`
   * (JSON) or `raw` (text). A rule with only a delay or hold lets the real handler answer.
   * Returns the rule: `hits` counts matches, `release()` frees held requests, `remove()`.
   */
  inject({ method, path, times = 1, status, body, raw, headers, delayMs, destroy = false, hold = false }) {
    const match = path instanceof RegExp ? (p) => path.test(p) : (p) => p === path;
    const rule = {
      method: method?.toUpperCase(),
      match,
      left: times,
      status,
      body,
      raw,
      headers,
      delayMs,
      destroy,
      hits: 0,
      waiting: [],
      held: hold,
      release: () => {
        rule.held = false;
        for (const w of rule.waiting.splice(0)) w();
      },
      remove: () => {
        this.rules = this.rules.filter((r) => r !== rule);
        rule.release();
      },
    };
    this.rules.push(rule);
    return rule;
  }

  clearInjections() {
    for (const r of this.rules) r.release();
    this.rules = [];
  }

  /** While offline every REST and WebSocket connection is dropped at once. */
  setOffline(on = true) {
    this.offline = on;
    if (on) for (const c of this.wsClients) c.ws.terminate();
  }

  /** Resolves when `predicate(requests)` holds, polling the request log. */
  async waitFor(predicate, { timeoutMs = 5000 } = {}) {
    const until = Date.now() + timeoutMs;
    while (!predicate(this.requests)) {
      if (Date.now() > until) throw new Error("waitFor: timed out");
      await new Promise((r) => setTimeout(r, 5));
    }
  }

  requestsTo(path, method) {
    return this.requests.filter((r) => r.path === path && (!method || r.method === method.toUpperCase()));
  }

  // ---- data

  addNotifications(userRef, list) {
    const user = this.userOf(userRef);
    const mine = this.notifications.get(user.id) ?? [];
    for (const n of list) {
      mine.push({
        id: n.id ?? `n-${this.nextId++}`,
        title: n.title ?? "Notice",
        body: n.body,
        message: n.message,
        type: n.type,
        read: n.read ?? false,
        created_at: n.created_at ?? new Date(this.now()).toISOString(),
      });
    }
    this.notifications.set(user.id, mine);
    return mine;
  }

  // ---- WebSocket

  /** Sends a message to every open socket of a device. */
  sendWs(deviceId, message) {
    let n = 0;
    for (const c of this.wsClients) {
      if (c.deviceId === deviceId && c.ws.readyState === 1) {
        c.ws.send(JSON.stringify(message));
        n++;
      }
    }
    return n;
  }

  /** Sends a message to every open socket of a user, except one device's. */
  broadcastWs(userRef, message, exceptDeviceId) {
    const user = this.userOf(userRef);
    for (const c of this.wsClients) {
      if (c.userId === user.id && c.deviceId !== exceptDeviceId && c.ws.readyState === 1) c.ws.send(JSON.stringify(message));
    }
  }

  /** Handles incoming sync messages of a type ("*" for all): handler(message, client, service). */
  onWsMessage(type, handler) {
    this.wsHandlers.push({ type, handler });
  }

  /** Calls handler(client, service) for every socket once it is open. */
  onWsConnect(handler) {
    this.wsConnectHandlers.push(handler);
  }

  /** Adds (ahead of the built-in ones) a REST route: handler(ctx) returns a body, reply(), or nothing for 204. */
  route(method, pattern, handler, { auth = true } = {}) {
    this.routes.unshift({ method: method.toUpperCase(), pattern: compile(pattern), handler, auth });
  }

  #upgrade(req, socket, head) {
    const url = new URL(req.url, "http://x");
    if (this.offline || url.pathname !== `${API}/sync/ws`) {
      socket.destroy();
      return;
    }
    const check = this.verifyAccessToken(url.searchParams.get("token"));
    const deviceId = url.searchParams.get("device_id");
    if (check.error || !deviceId) {
      socket.end("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const client = { ws, userId: check.user.id, deviceId, openedAt: this.now() };
      this.wsClients.push(client);
      const device = this.devices.get(deviceId);
      this.broadcastWs(check.user, { type: "device_online", device_id: deviceId, is_lan: false }, deviceId);
      for (const h of this.wsConnectHandlers) h(client, this);
      // A frame over the size limit: ws closes the socket with 1009, as a service would; the
      // error it reports besides must not end this process.
      ws.on("error", () => undefined);
      ws.on("message", (data) => {
        let msg;
        try {
          msg = JSON.parse(String(data));
        } catch {
          return;
        }
        this.wsReceived.push({ deviceId, userId: client.userId, message: msg });
        if (msg?.type === "ping") ws.send(JSON.stringify({ type: "pong", timestamp: this.now() }));
        for (const h of this.wsHandlers) if (h.type === "*" || h.type === msg?.type) h.handler(msg, client, this);
      });
      ws.on("close", () => {
        this.wsClients = this.wsClients.filter((c) => c !== client);
        if (device) device.last_seen_at = new Date(this.now()).toISOString();
        if (!this.wsClients.some((c) => c.deviceId === deviceId)) {
          this.broadcastWs(check.user, { type: "device_offline", device_id: deviceId }, deviceId);
        }
      });
    });
  }

  // ---- HTTP plumbing

  async #handle(req, res) {
    const url = new URL(req.url, "http://x");
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const rawBody = Buffer.concat(chunks).toString("utf8");

    if (url.pathname.startsWith("/__control/")) return this.#control(url.pathname.slice(11), rawBody, res);
    if (this.offline) return req.socket.destroy();

    let body;
    try {
      body = rawBody ? JSON.parse(rawBody) : undefined;
    } catch {
      body = rawBody;
    }
    const entry = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      search: url.search,
      authorization: req.headers.authorization ?? null,
      headers: req.headers,
      body,
      at: this.now(),
    };
    this.requests.push(entry);

    for (const rule of this.rules) {
      if (rule.left <= 0 || (rule.method && rule.method !== req.method) || !rule.match(url.pathname)) continue;
      rule.left--;
      rule.hits++;
      if (rule.held) await new Promise((r) => rule.waiting.push(r));
      if (rule.delayMs) await new Promise((r) => setTimeout(r, rule.delayMs));
      if (rule.destroy) return req.socket.destroy();
      if (rule.status !== undefined) {
        entry.status = rule.status;
        return this.#send(res, rule.status, rule.raw ?? rule.body, rule.headers, rule.raw !== undefined);
      }
      break;
    }

    const out = await this.#dispatch(req.method, url, body, entry).catch((e) =>
      reply(500, errorBody("INTERNAL", e instanceof Error ? e.message : String(e))),
    );
    entry.status = out.status;
    this.#send(res, out.status, out.body, out.headers, typeof out.body === "string");
  }

  #send(res, status, body, headers = {}, raw = false) {
    if (res.destroyed) return;
    if (status === 204 || body === undefined) {
      res.writeHead(status, headers);
      return res.end();
    }
    const text = raw ? String(body) : JSON.stringify(body);
    res.writeHead(status, { "Content-Type": raw ? "text/plain" : "application/json", ...headers });
    res.end(text);
  }

  async #dispatch(method, url, body, entry) {
    for (const route of this.routes) {
      if (route.method !== method) continue;
      const params = route.pattern.test(url.pathname);
      if (!params) continue;
      let user = null;
      let claims = null;
      if (route.auth) {
        const m = /^Bearer (.+)$/.exec(entry.authorization ?? "");
        const check = m ? this.verifyAccessToken(m[1]) : { error: "missing" };
        if (check.error) {
          const code = check.error === "expired" ? "TOKEN_EXPIRED" : "UNAUTHORIZED";
          return reply(401, errorBody(code, check.error === "expired" ? "Token expired" : "Unauthorized"));
        }
        user = check.user;
        claims = check.claims;
      }
      const result = await route.handler({ params, query: Object.fromEntries(url.searchParams), body: body ?? {}, user, claims, entry, service: this });
      if (result === undefined) return reply(204);
      if (result && result.__reply) return result;
      return reply(200, result);
    }
    return reply(404, errorBody("NOT_FOUND", "Not found"));
  }

  async #control(name, rawBody, res) {
    const allowed = new Set([
      "addUser", "issueTokens", "signAccessToken", "revokeAccessTokens", "revokeRefreshTokens", "refuseRefresh",
      "setAccessTtl", "setOptions", "advanceClock", "clearInjections", "setOffline", "addNotifications",
      "sendWs", "broadcastWs", "reset",
    ]);
    try {
      if (name === "requests") return this.#send(res, 200, this.requests.map(({ headers, ...r }) => r));
      if (name === "wsReceived") return this.#send(res, 200, this.wsReceived);
      if (name === "inject") {
        const rule = JSON.parse(rawBody || "{}");
        if (rule.pathRegex) rule.path = new RegExp(rule.pathRegex);
        if (rule.times === null) rule.times = Infinity;
        delete rule.hold; // a held request cannot be released from another process
        this.inject(rule);
        return this.#send(res, 204);
      }
      if (!allowed.has(name)) return this.#send(res, 404, errorBody("NOT_FOUND", `no control ${name}`));
      const parsed = rawBody ? JSON.parse(rawBody) : [];
      const result = await this[name](...(Array.isArray(parsed) ? parsed : [parsed]));
      return this.#send(res, 200, result ?? null);
    } catch (e) {
      return this.#send(res, 400, errorBody("BAD_CONTROL", e instanceof Error ? e.message : String(e)));
    }
  }
}

/** Starts a fake service on loopback (port 0: any free port). */
export async function startFakeService(options = {}) {
  return new FakeService(options).start();
}

// Run as a program.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const i = process.argv.indexOf("--port");
  const port = i > 0 ? Number(process.argv[i + 1]) : 0;
  const service = await startFakeService({ port });
  process.stdout.write(`fake service listening on ${service.url}\n`);
  const stop = async () => {
    await service.close();
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}
