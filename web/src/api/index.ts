export { Env } from "./env";
export * from "./constants";
export { ApiError, normalizeError, reasonPhrase, type NormalizedError } from "./errors";
export { api, apiRequest, REQUEST_TIMEOUT_MS, RequestTimeoutError, type RequestOptions, type ListQuery, type UploadRequest } from "./client";
export {
  StorageKeys,
  storageAdapter,
  persistedStorage,
  saveTokens,
  loadTokens,
  type StoredTokens,
} from "./storage";
export { readTokenExpiry, isTokenExpiring, noteTokenReceived } from "./tokens";
export { bindSession, NoRefreshTokenError, SessionEndedError, type SessionLink } from "./session";
