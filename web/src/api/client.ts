// The one request core every REST call of the front end goes through, and the `api` object.
import { httpFetch } from "../bridge";
import { Env } from "./env";
import { ApiError, errorFromReply } from "./errors";
import { NoRefreshTokenError, session } from "./session";
import { pathSegment } from "../lib/path";

export interface RequestOptions extends Omit<RequestInit, "headers" | "body" | "method"> {
  /** No Authorization header and no refresh on 401. */
  noAuth?: boolean;
  /** Laid over the default headers; a caller's header of the same name wins. */
  headers?: Record<string, string>;
}

interface FullOptions extends RequestOptions {
  method?: string;
  body?: unknown;
}

const SIGN_OUT_PATH = "/api/v1/auth/logout";

/** The longest one request to the service may take, whatever the transport does. */
export const REQUEST_TIMEOUT_MS = 30000;

/** A request the service did not answer within REQUEST_TIMEOUT_MS. */
export class RequestTimeoutError extends Error {
  override name = "TimeoutError";
  constructor() {
    super("The service did not answer in time");
  }
}

/**
 * One send with its own time limit. The signal asks the transport to give up too; the race ends
 * the wait even where the transport ignores it. A caller's own signal still cancels.
 */
async function sendWithin(url: string, init: RequestInit): Promise<Response> {
  const controller = new AbortController();
  const outer = init.signal;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let onOuterAbort: (() => void) | undefined;
  const stopped = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      const e = new RequestTimeoutError();
      controller.abort(e);
      reject(e);
    }, REQUEST_TIMEOUT_MS);
    if (outer) {
      onOuterAbort = () => {
        controller.abort(outer.reason);
        reject(outer.reason ?? new DOMException("The request was aborted", "AbortError"));
      };
      if (outer.aborted) onOuterAbort();
      else outer.addEventListener("abort", onOuterAbort, { once: true });
    }
  });
  try {
    return await Promise.race([httpFetch(url, { ...init, signal: controller.signal }), stopped]);
  } finally {
    clearTimeout(timer);
    if (outer && onOuterAbort) outer.removeEventListener("abort", onOuterAbort);
  }
}

function hasHeader(headers: Record<string, string>, name: string): boolean {
  const lower = name.toLowerCase();
  return Object.keys(headers).some((k) => k.toLowerCase() === lower);
}

function setAuthorization(headers: Record<string, string>, token: string): void {
  for (const k of Object.keys(headers)) if (k.toLowerCase() === "authorization") delete headers[k];
  headers.Authorization = `Bearer ${token}`;
}

async function readJsonOrEmpty(res: Response): Promise<unknown> {
  try {
    return JSON.parse(await res.text());
  } catch {
    return {};
  }
}

async function settle<T>(res: Response): Promise<T> {
  if (res.status < 200 || res.status > 299) {
    throw errorFromReply(res.status, res.statusText, await readJsonOrEmpty(res));
  }
  if (res.status === 204) return undefined as T;
  return JSON.parse(await res.text()) as T; // a body that is not JSON fails with the parser's error
}

/** Sends one request to the service; yields the reply's JSON, or nothing for 204. */
export async function apiRequest<T = any>(path: string, options: FullOptions = {}): Promise<T> {
  const { noAuth = false, headers: extra, method: rawMethod, body, ...transport } = options;
  const method = (rawMethod ?? "GET").toUpperCase();
  const headers: Record<string, string> = { ...(extra ?? {}) };
  if (!hasHeader(headers, "content-type")) headers["Content-Type"] = "application/json";
  if (!hasHeader(headers, "accept")) headers.Accept = "application/json";
  // The token this request carries; undefined when the caller chose its own header.
  let sentToken: string | null | undefined;
  if (!noAuth && !hasHeader(headers, "authorization")) {
    sentToken = session().accessToken() || null;
    if (sentToken) setAuthorization(headers, sentToken);
  }
  const url = Env.API_URL + path;
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const send = () => sendWithin(url, { ...transport, method, headers, body: payload });

  const epoch = session().epoch?.();
  const res = await send(); // a transport failure reaches the caller unchanged
  // The sign-out is never refreshed: a 401 to it fails like any other status.
  const signOut = method === "POST" && path.split("?")[0] === SIGN_OUT_PATH;
  if (res.status !== 401 || noAuth || signOut) return settle<T>(res);
  // Signed out (and maybe into another account) meanwhile: never resend with a newer session.
  if (session().epoch?.() !== epoch) return settle<T>(res);

  // Sent with a token that has since been replaced (a refresh finished meanwhile): the current
  // one is already fresh, so use it instead of refreshing once more.
  const current = session().accessToken();
  if (sentToken !== undefined && current && current !== sentToken) {
    setAuthorization(headers, current);
    return settle<T>(await send());
  }

  try {
    await session().refreshAccessToken(); // single-flight: concurrent 401s share it
  } catch (e) {
    if (e instanceof NoRefreshTokenError) {
      void session().logout();
      throw new ApiError(401, "Session expired");
    }
    // The service refused the refresh (ApiError), or it could not be reached: the caller
    // sees that error and the session stays; only a refusal ends it, and that is for the
    // session's owner to decide.
    throw e;
  }
  const fresh = session().accessToken();
  if (fresh) setAuthorization(headers, fresh);
  return settle<T>(await send()); // exactly one retry
}

type Body = unknown;
type Opts = RequestOptions;

const enc = encodeURIComponent;
// Every id put into a path goes through this: one escaped segment, never "", "." or "..".
const seg = pathSegment;

/** "?k=v&..." of the keys that are given; nothing at all when none is. */
function query(params: Record<string, string | number | undefined | null>): string {
  const parts: string[] = [];
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null) parts.push(`${k}=${enc(String(v))}`);
  return parts.length ? `?${parts.join("&")}` : "";
}

const none = { noAuth: true } as const;

export interface ListQuery {
  page?: number;
  limit?: number;
}

export interface UploadRequest {
  filename: string;
  size: number;
  content_type: string;
}

const verbs = {
  get: <T = any>(path: string, options?: Opts) => apiRequest<T>(path, { ...options, method: "GET" }),
  post: <T = any>(path: string, body?: Body, options?: Opts) => apiRequest<T>(path, { ...options, method: "POST", body }),
  put: <T = any>(path: string, body?: Body, options?: Opts) => apiRequest<T>(path, { ...options, method: "PUT", body }),
  patch: <T = any>(path: string, body?: Body, options?: Opts) =>
    apiRequest<T>(path, { ...options, method: "PATCH", body }),
  delete: <T = any>(path: string, options?: Opts) => apiRequest<T>(path, { ...options, method: "DELETE" }),
};
const { get, post, put, delete: del } = verbs;

export const api = {
  ...verbs,

  // ---- endpoints the screens and stores call
  ssoCheckDomain: (email: string) => post("/api/v1/auth/sso/check-domain", { email }, none),
  mfaSetup: () => post("/api/v1/auth/mfa/setup"),
  mfaConfirm: (code: string) => post("/api/v1/auth/mfa/confirm", { code }),
  getReferralCode: () => get("/api/v1/auth/referral/code"),
  getDeviceKeys: async (deviceId: string) => get(`/api/v1/devices/${seg(deviceId)}/keys`),
  pinItem: async (clipId: string) => post(`/api/v1/sync/clips/${seg(clipId)}/pin`),
  unpinItem: async (clipId: string) => del(`/api/v1/sync/clips/${seg(clipId)}/pin`),
  getMyShares: async (): Promise<any[]> => {
    const reply = await get("/api/v1/sync/share");
    return Array.isArray(reply) ? reply : [];
  },
  burnShare: async (token: string) => del(`/api/v1/sync/share/${seg(token)}`),
  requestUpload: (req: UploadRequest) =>
    post("/api/v1/files/request-upload", { filename: req.filename, size: req.size, content_type: req.content_type }),
  confirmUpload: async (fileId: string) => post(`/api/v1/files/${seg(fileId)}/confirm-upload`),
  getDownloadUrl: async (fileId: string) => get(`/api/v1/files/${seg(fileId)}/download-url`),
  deleteFile: async (fileId: string) => del(`/api/v1/files/${seg(fileId)}`),
  getStorageUsage: () => get("/api/v1/files/storage-usage"),
  listNotifications: (q: ListQuery = {}) =>
    get(`/api/v1/admin/me/notifications${query({ page: q.page, limit: q.limit })}`),
  getUnreadCount: () => get("/api/v1/admin/me/notifications/unread-count"),
  markNotificationRead: async (id: string | number) => post(`/api/v1/admin/me/notifications/${seg(id)}/read`),
  markAllNotificationsRead: () => post("/api/v1/admin/me/notifications/read-all"),

  // ---- authentication
  login: (email: string, password: string) => post("/api/v1/auth/login", { email, password }, none),
  register: (email: string, password: string, displayName: string, referralCode?: string) =>
    post(
      "/api/v1/auth/register",
      referralCode
        ? { email, password, display_name: displayName, referral_code: referralCode }
        : { email, password, display_name: displayName },
      none,
    ),
  refresh: (refreshToken: string) => post("/api/v1/auth/refresh", { refresh_token: refreshToken }, none),
  logout: (refreshToken: string) => post("/api/v1/auth/logout", { refresh_token: refreshToken }),
  me: () => get("/api/v1/auth/me"),
  updateUser: (body: Body) => put("/api/v1/auth/me", body),
  mfaVerify: (mfaToken: string, code: string) => post("/api/v1/auth/mfa/verify", { mfa_token: mfaToken, code }, none),
  mfaDisable: (code: string) => post("/api/v1/auth/mfa/disable", { code }),
  mfaStatus: () => get("/api/v1/auth/mfa/status"),
  mfaRegenerateBackupCodes: () => post("/api/v1/auth/mfa/backup-codes/regenerate"),
  ssoExchangeCode: (code: string) => post("/api/v1/auth/sso/exchange", { code }, none),

  // ---- devices
  listDevices: () => get("/api/v1/devices"),
  registerDevice: (body: Body) => post("/api/v1/devices", body),
  updateDeviceKeys: async (id: string, body: Body) => put(`/api/v1/devices/${seg(id)}/keys`, body),
  removeDevice: async (id: string) => del(`/api/v1/devices/${seg(id)}`),

  // ---- history
  listClipboard: (q: { limit?: number; before?: string } = {}) =>
    get(`/api/v1/sync/history${query({ limit: q.limit, before: q.before })}`),
  deleteClipboardItem: async (id: string) => del(`/api/v1/sync/history/${seg(id)}`),
  clearClipboard: () => del("/api/v1/sync/history"),

  // ---- shares
  createShare: (body: Body) => post("/api/v1/sync/share", body),
  getShare: async (token: string) => get(`/api/v1/sync/share/${seg(token)}`),

  // ---- vaults, tags and pins
  listVaults: () => get("/api/v1/sync/vaults"),
  createVault: (body: Body) => post("/api/v1/sync/vaults", body),
  updateVault: async (id: string, body: Body) => put(`/api/v1/sync/vaults/${seg(id)}`, body),
  deleteVault: async (id: string) => del(`/api/v1/sync/vaults/${seg(id)}`),
  listVaultItems: async (id: string) => get(`/api/v1/sync/vaults/${seg(id)}/items`),
  addVaultItem: async (id: string, body: Body) => post(`/api/v1/sync/vaults/${seg(id)}/items`, body),
  removeVaultItem: async (id: string, clipId: string) => del(`/api/v1/sync/vaults/${seg(id)}/items/${seg(clipId)}`),
  listTags: () => get("/api/v1/sync/tags"),
  addTag: async (clipId: string, tag: string) => post(`/api/v1/sync/clips/${seg(clipId)}/tags`, { tag }),
  removeTag: async (clipId: string, tag: string) => del(`/api/v1/sync/clips/${seg(clipId)}/tags/${seg(tag)}`),
  searchByTag: async (tag: string) => get(`/api/v1/sync/tags/${seg(tag)}/clips`),
  listPinned: () => get("/api/v1/sync/clips/pinned"),
  getSensitivityRules: () => get("/api/v1/sync/sensitivity-rules"),

  // ---- search
  searchQuery: (body: Body) => post("/api/v1/search/query", body),
  indexClip: (body: Body) => post("/api/v1/search/index", body),
  indexBulk: (body: Body) => post("/api/v1/search/index/bulk", body),
  removeSearchIndex: async (id: string) => del(`/api/v1/search/index/${seg(id)}`),
  transform: (body: Body) => post("/api/v1/search/transform", body),
  ocr: (body: Body) => post("/api/v1/search/ocr", body),
  getSearchUsage: () => get("/api/v1/search/usage"),
  getSearchConfig: () => get("/api/v1/search/config"),
  updateSearchConfig: (body: Body) => put("/api/v1/search/config", body),

  // ---- support
  getSupportCategories: () => get("/api/v1/admin/me/support/categories"),
  listTickets: () => get("/api/v1/admin/me/support/tickets"),
  getTicket: async (id: string) => get(`/api/v1/admin/me/support/tickets/${seg(id)}`),
  createTicket: (body: Body) => post("/api/v1/admin/me/support/tickets", body),
  replyToTicket: async (id: string, text: string) => post(`/api/v1/admin/me/support/tickets/${seg(id)}/replies`, { body: text }),
  rateTicket: async (id: string, body: Body) => post(`/api/v1/admin/me/support/tickets/${seg(id)}/rate`, body),

  // ---- languages
  getLanguages: () => get("/api/v1/i18n/languages"),
  getLanguageBundle: async (code: string) => get(`/api/v1/i18n/bundles/${seg(code)}`),

  // ---- waiting list and referrals
  joinWaitlist: (body: Body) => post("/api/v1/auth/waitlist/join", body, none),
  getWaitlistStatus: (email: string) => get(`/api/v1/auth/waitlist/status${query({ email })}`, none),
  getWaitlistCount: () => get("/api/v1/auth/waitlist/count", none),
  validateReferrer: (code: string) => get(`/api/v1/auth/waitlist/validate-referrer${query({ code })}`, none),
  listReferrals: () => get("/api/v1/auth/referral/list"),
  validateReferralCode: (code: string) => get(`/api/v1/auth/referral/validate${query({ code })}`),
};
