// The user's session: who is signed in, the two tokens, and the sign-in flows around them.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { secrets } from "../bridge";
import { api } from "../api/client";
import { ApiError, normalizeError } from "../api/errors";
import { NoRefreshTokenError, SessionEndedError, bindSession } from "../api/session";
import { StorageKeys, loadTokens, persistedStorage, saveTokens } from "../api/storage";
import { isTokenExpiring, noteTokenReceived, readTokenExpiry } from "../api/tokens";
import { first, idOf, textOf } from "../lib/record";
import { sendOsNotification } from "../bridge/notify";
import { i18n } from "../shell/i18n";

export { isTokenExpiring, readTokenExpiry };

export interface AuthUser {
  id: string;
  email: string;
  displayName: string;
  [key: string]: unknown;
}

export interface PendingEmailVerification {
  email: string;
  message: string;
}

interface AuthFields {
  user: AuthUser | null;
  accessToken: string | null;
  refreshToken: string | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  /** True only while the stored session is checked at start. */
  isRestoring: boolean;
  /** The stored session has been looked at since the page started (signed in or not). */
  sessionChecked: boolean;
  /** The stored session was kept because the service could not be reached; false once it answers. */
  offlineStart: boolean;
  /** The service refused the refresh token: the user has to sign in again to sync. */
  sessionEnded: boolean;
  error: string | null;
  mfaRequired: boolean;
  mfaToken: string | null;
  mfaEnabled: boolean;
  showMfaSuggestion: boolean;
  pendingEmailVerification: PendingEmailVerification | null;
  resendingVerification: boolean;
  loginCount: number;
  biometricAccounts: unknown[];
}

export interface AuthState extends AuthFields {
  login(email: string, password: string): Promise<void>;
  register(email: string, password: string, displayName: string, referralCode?: string): Promise<void>;
  verifyMfa(code: string, rememberDevice?: boolean): Promise<void>;
  resendVerification(email?: string): Promise<string>;
  verifyEmailToken(input: string): Promise<string>;
  clearPendingEmailVerification(): void;
  logout(): Promise<void>;
  refreshAccessToken(): Promise<void>;
  restoreSession(): Promise<void>;
  clearError(): void;
  dismissMfaSuggestion(): void;
  /** The service confirmed two-factor set-up for this account. */
  markMfaEnabled(): void;
  /** The service answered (the sync connection opened): an offline start is over. */
  markServiceReached(): void;
}

export function initialAuthState(): AuthFields {
  return {
    user: null,
    accessToken: null,
    refreshToken: null,
    isAuthenticated: false,
    isLoading: false,
    isRestoring: false,
    sessionChecked: false,
    offlineStart: false,
    sessionEnded: false,
    error: null,
    mfaRequired: false,
    mfaToken: null,
    mfaEnabled: false,
    showMfaSuggestion: false,
    pendingEmailVerification: null,
    resendingVerification: false,
    loginCount: 0,
    biometricAccounts: [],
  };
}

/** The account a user record names: its id, else its e-mail; null when it names none. */
export function accountOf(user: AuthUser | null | undefined): string | null {
  // The record is the service's, kept as it came: its id may be a number.
  return idOf(user?.id) ?? (textOf(user?.email) || null);
}

/** Suggest two-factor set-up on the first sign-in and every fifth, unless it is already on. */
export function shouldSuggestMfa(loginCount: number, mfaEnabled: boolean): boolean {
  if (mfaEnabled) return false;
  return loginCount === 1 || (loginCount > 0 && loginCount % 5 === 0);
}

/** The token of a verification link, or the code as typed; "" for a link without a token. */
export function extractVerificationToken(input: string | null | undefined): string {
  const text = (input ?? "").trim();
  if (!text) return "";
  const m = /[?&]token=([^&\s]+)/.exec(text);
  if (m) {
    try {
      return decodeURIComponent(m[1]);
    } catch {
      return m[1];
    }
  }
  if (/^https?:\/\//i.test(text)) return "";
  return text;
}

// ---- reading replies tolerantly

type Reply = Record<string, any>;

function asReply(v: unknown): Reply {
  return v && typeof v === "object" ? v : {};
}

function text(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

/** The tokens of a reply from the service; the access token's lifetime counts from now. */
function tokensOf(reply: Reply): { accessToken: string | null; refreshToken: string | null } {
  const accessToken = text(first(reply, "access_token", "accessToken")) || null;
  noteTokenReceived(accessToken);
  return { accessToken, refreshToken: text(first(reply, "refresh_token", "refreshToken")) || null };
}

function userOf(reply: Reply, fallback: { id?: unknown; email: string; displayName: string }): AuthUser {
  if (reply.user && typeof reply.user === "object") return reply.user as AuthUser;
  return {
    id: (fallback.id ?? first(reply, "user_id", "userId") ?? "") as string,
    email: fallback.email,
    displayName: fallback.displayName,
  };
}

/** The session a sign-in reply opens; without an access token there is none, whatever else it says. */
function sessionOf(reply: Reply, email: string): { accessToken: string; refreshToken: string | null; user: AuthUser } {
  const { accessToken, refreshToken } = tokensOf(reply);
  if (!accessToken) throw new Error(text(reply.message) || GENERIC);
  const user = userOf(reply, {
    email: text(reply.email) ?? email,
    displayName: text(first(reply, "display_name", "displayName")) ?? "",
  });
  return { accessToken, refreshToken, user };
}

/** A refusal by the service ends the session; being unreachable or failing inside does not. */
function isRefusal(e: unknown): boolean {
  return e instanceof ApiError && e.status >= 400 && e.status < 500 && e.status !== 408 && e.status !== 429;
}

/** The refresh itself refused: the service has ended this session (revoked elsewhere, expired). */
function endsSession(e: unknown): boolean {
  return e instanceof ApiError && (e.status === 401 || e.status === 403);
}

/** No reply at all (time-out, transport failure), or a gateway saying the service is not there. */
function isUnreachable(e: unknown): boolean {
  return !(e instanceof ApiError) || (e.status >= 502 && e.status <= 504);
}

let toldStoreUnusable = false;

/**
 * Keeps the tokens in the secret store. At a sign-in (`tellUser`) a store that cannot be used is
 * said once, plainly: that is when it matters, the next start will ask for the password again.
 */
async function storeTokens(accessToken: string | null, refreshToken: string | null, tellUser = false): Promise<void> {
  try {
    await saveTokens(accessToken, refreshToken);
  } catch (e) {
    // The tokens in memory still serve this run; only the next start loses them.
    const { message } = normalizeError(e);
    console.warn("Could not update the secret store:", message);
    if (tellUser && !toldStoreUnusable) {
      toldStoreUnusable = true;
      sendOsNotification("Nembrook", `${message} You stay signed in until Nembrook quits.`);
    }
  }
}

const GENERIC = "Something went wrong";
const none = { noAuth: true } as const;

// Bumped whenever the local session ends, so a reply that arrives afterwards cannot revive it.
let sessionEpoch = 0;
let refreshing: Promise<void> | null = null;
let restoring: Promise<void> | null = null;

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => {
      const signedOutFields = {
        user: null,
        accessToken: null,
        refreshToken: null,
        mfaToken: null,
        pendingEmailVerification: null,
        error: null,
        isAuthenticated: false,
        mfaRequired: false,
        showMfaSuggestion: false,
        resendingVerification: false,
        offlineStart: false,
        sessionEnded: false,
      };

      async function refreshOnce(): Promise<void> {
        const epoch = sessionEpoch;
        const sent = get().refreshToken || (await secrets.read(StorageKeys.REFRESH_TOKEN));
        if (!sent) throw new NoRefreshTokenError();
        let reply: Reply;
        try {
          reply = asReply(await api.post("/api/v1/auth/refresh", { refresh_token: sent }, none));
        } catch (e) {
          if (epoch === sessionEpoch && endsSession(e)) noteSessionEnded();
          throw e;
        }
        if (epoch !== sessionEpoch) throw new Error("Signed out during the refresh");
        const fresh = tokensOf(reply);
        const accessToken = fresh.accessToken;
        const refreshToken = fresh.refreshToken ?? sent;
        set({ accessToken, refreshToken });
        await storeTokens(accessToken, refreshToken);
      }

      // The session stays (a refusal must not sign out on its own), but nothing will refresh it
      // again: the user is told once and offered to sign in.
      function noteSessionEnded(): void {
        if (get().sessionEnded) return;
        set({ sessionEnded: true });
        if (get().isAuthenticated) sendOsNotification("Nembrook", i18n.t("auth.sessionEnded"));
      }

      async function fetchMe(epoch: number): Promise<void> {
        const reply = asReply(await api.get("/api/v1/auth/me"));
        if (epoch !== sessionEpoch) return;
        const user = userOf(reply, {
          id: first(reply, "id", "user_id", "userId") ?? "",
          email: text(reply.email) ?? "",
          displayName: text(first(reply, "display_name", "displayName")) ?? "",
        });
        set({ user, isAuthenticated: true, isLoading: false, offlineStart: false });
      }

      async function endSession(): Promise<void> {
        sessionEpoch++;
        set({ user: null, accessToken: null, refreshToken: null, isAuthenticated: false, isLoading: false, offlineStart: false, sessionEnded: false });
        await storeTokens(null, null);
      }

      // Unreachable service: keep the stored session and say why it could not be checked.
      function keepSession(e: unknown): void {
        const isAuthenticated = Boolean(get().accessToken);
        set({ isLoading: false, isAuthenticated, offlineStart: isAuthenticated && isUnreachable(e), error: normalizeError(e).message });
      }

      async function restoreOnce(): Promise<void> {
        let stored;
        try {
          stored = await loadTokens();
        } catch (e) {
          // A failing store is not an empty one, but nothing can be done about it before a sign-in,
          // which says plainly what is wrong should the store still fail then.
          console.warn("Could not read the session from the secret store:", normalizeError(e).message);
          return;
        }
        if (!stored.accessToken && !stored.refreshToken) return;
        const epoch = sessionEpoch;
        set({ isLoading: true, isRestoring: true, accessToken: stored.accessToken, refreshToken: stored.refreshToken });
        try {
          await checkStoredSession(epoch, Boolean(stored.refreshToken));
        } finally {
          set({ isRestoring: false });
          if (get().isLoading) set({ isLoading: false });
        }
      }

      async function checkStoredSession(epoch: number, canRefresh: boolean): Promise<void> {
        try {
          await fetchMe(epoch);
          return;
        } catch (e) {
          if (epoch !== sessionEpoch) return;
          if (!isRefusal(e)) return keepSession(e);
          if (!canRefresh) return endSession();
        }
        try {
          await get().refreshAccessToken();
          await fetchMe(epoch);
        } catch (e) {
          if (epoch !== sessionEpoch) return;
          if (isRefusal(e)) await endSession();
          else keepSession(e);
        }
      }

      return {
        ...initialAuthState(),

        async login(email, password) {
          set({ isLoading: true, error: null, mfaRequired: false, mfaToken: null, pendingEmailVerification: null });
          try {
            const reply = asReply(await api.post("/api/v1/auth/login", { email, password }, none));
            if (reply.requires_mfa) {
              set({ isLoading: false, mfaRequired: true, mfaToken: text(reply.mfa_token) ?? null });
              return;
            }
            const session = sessionOf(reply, email);
            const loginCount = get().loginCount + 1;
            const showMfaSuggestion = shouldSuggestMfa(loginCount, get().mfaEnabled);
            const mfaEnabled = typeof reply.mfa_enabled === "boolean" ? reply.mfa_enabled : get().mfaEnabled;
            set({ ...session, isAuthenticated: true, isLoading: false, loginCount, showMfaSuggestion, mfaEnabled, sessionEnded: false });
            await storeTokens(session.accessToken, session.refreshToken, true);
          } catch (e) {
            const { message, code, status } = normalizeError(e);
            if (code === "EMAIL_NOT_VERIFIED" || status === 403) {
              set({ isLoading: false, error: message, pendingEmailVerification: { email, message } });
            } else {
              set({ isLoading: false, error: message });
            }
          }
        },

        async register(email, password, displayName, referralCode) {
          set({ isLoading: true, error: null, pendingEmailVerification: null });
          try {
            const body: Reply = { email, password, display_name: displayName };
            if (referralCode) body.referral_code = referralCode;
            const reply = asReply(await api.post("/api/v1/auth/register", body, none));
            const { accessToken, refreshToken } = tokensOf(reply);
            if (reply.email_verification_required === true || !accessToken) {
              const message =
                text(reply.message) ?? "Account created. Check your email to verify your address, then sign in.";
              set({ isLoading: false, error: null, pendingEmailVerification: { email, message } });
              return;
            }
            const user = userOf(reply, { email, displayName });
            set({ user, accessToken, refreshToken, isAuthenticated: true, isLoading: false, loginCount: 1, sessionEnded: false });
            await storeTokens(accessToken, refreshToken, true);
          } catch (e) {
            set({ isLoading: false, error: normalizeError(e).message });
          }
        },

        async verifyMfa(code, rememberDevice = false) {
          set({ isLoading: true, error: null });
          try {
            const reply = asReply(
              await api.post(
                "/api/v1/auth/mfa/verify",
                { mfa_token: get().mfaToken, code, remember_device: rememberDevice },
                none,
              ),
            );
            const session = sessionOf(reply, "");
            set({
              ...session,
              isAuthenticated: true,
              isLoading: false,
              mfaRequired: false,
              mfaToken: null,
              mfaEnabled: true,
              loginCount: get().loginCount + 1,
              showMfaSuggestion: false,
              sessionEnded: false,
            });
            await storeTokens(session.accessToken, session.refreshToken, true);
          } catch (e) {
            set({ isLoading: false, error: normalizeError(e).message });
          }
        },

        async resendVerification(email) {
          const address = email || get().pendingEmailVerification?.email;
          if (!address) throw new Error("No email address to resend verification to");
          if (get().resendingVerification) return get().pendingEmailVerification?.message ?? "";
          set({ resendingVerification: true, error: null });
          try {
            const reply = asReply(await api.post("/api/v1/auth/resend-verification", { email: address }, none));
            set({ resendingVerification: false });
            return text(reply.message) ?? "Verification email sent. Check your inbox.";
          } catch (e) {
            const { message } = normalizeError(e);
            set({ resendingVerification: false, error: message });
            throw new Error(message);
          }
        },

        async verifyEmailToken(input) {
          const token = extractVerificationToken(input);
          if (!token) throw new Error("Enter a valid verification code or link");
          try {
            const reply = asReply(await api.get(`/api/v1/auth/verify-email?token=${encodeURIComponent(token)}`, none));
            return text(reply.message) ?? "Email verified successfully. You can now sign in.";
          } catch (e) {
            throw new Error(normalizeError(e).message);
          }
        },

        clearPendingEmailVerification() {
          set({ pendingEmailVerification: null, error: null });
        },

        async logout() {
          const token = get().accessToken;
          // Sent with the token held now; the local session ends without waiting for the reply.
          const request = api.post(
            "/api/v1/auth/logout",
            undefined,
            token ? { headers: { Authorization: `Bearer ${token}` } } : { noAuth: true },
          );
          sessionEpoch++;
          set(signedOutFields);
          await Promise.all([request.catch(() => undefined), storeTokens(null, null)]);
        },

        refreshAccessToken() {
          // Asking again would only be refused again.
          if (get().sessionEnded) return Promise.reject(new SessionEndedError());
          if (!refreshing) {
            refreshing = refreshOnce().finally(() => {
              refreshing = null;
            });
          }
          return refreshing;
        },

        restoreSession() {
          if (!restoring) {
            restoring = restoreOnce().finally(() => {
              restoring = null;
              if (!get().sessionChecked) set({ sessionChecked: true });
            });
          }
          return restoring;
        },

        clearError() {
          set({ error: null });
        },

        dismissMfaSuggestion() {
          set({ showMfaSuggestion: false });
        },

        markMfaEnabled() {
          // The suggestion screen stays up: it is the wizard itself, still showing the backup codes.
          if (get().isAuthenticated) set({ mfaEnabled: true });
        },

        markServiceReached() {
          if (get().offlineStart) set({ offlineStart: false });
        },
      };
    },
    {
      name: "nembrook.auth",
      version: 0,
      storage: persistedStorage,
      // Never the tokens: they live in the secret store only.
      partialize: (s) => ({
        user: s.user,
        loginCount: s.loginCount,
        mfaEnabled: s.mfaEnabled,
        biometricAccounts: s.biometricAccounts,
      }),
    },
  ),
);

bindSession({
  accessToken: () => useAuthStore.getState().accessToken,
  refreshAccessToken: () => useAuthStore.getState().refreshAccessToken(),
  logout: () => useAuthStore.getState().logout(),
  epoch: () => sessionEpoch,
});
