// The request core's view of the session store, bound by the store when it is created.
// Keeping it behind this seam spares the client an import cycle with the store.
import { ApiError } from "./errors";

export interface SessionLink {
  accessToken(): string | null | undefined;
  refreshAccessToken(): Promise<void>;
  logout(): Promise<void>;
  /** Changes whenever the local session ends, so a reply can tell it belongs to an older one. */
  epoch?(): number;
}

/** Raised, without asking the service, by a refresh after the service has refused the refresh token. */
export class SessionEndedError extends ApiError {
  constructor() {
    super(401, "Session ended by the service");
  }
}

/** Raised by a refresh when neither the store nor the secret store holds a refresh token. */
export class NoRefreshTokenError extends Error {
  constructor() {
    super("No refresh token");
  }
}

const signedOut: SessionLink = {
  accessToken: () => null,
  refreshAccessToken: () => Promise.reject(new NoRefreshTokenError()),
  logout: () => Promise.resolve(),
};

let link: SessionLink = signedOut;

export function bindSession(next: SessionLink | null): void {
  link = next ?? signedOut;
}

export function session(): SessionLink {
  return link;
}
