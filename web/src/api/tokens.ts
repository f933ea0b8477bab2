// Reading a JSON Web Token's expiry, so a connection can refresh before it uses a stale token.
// The service's clock and this desktop's may differ by hours, so a token that arrived during
// this run is judged by the lifetime the service gave it, counted on this machine's own clock
// from the moment it arrived.

function decodeBase64Url(part: string): string {
  let b64 = part.replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4 !== 0) b64 += "=";
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

interface TimeClaims {
  /** Seconds since the epoch, by the service's clock. */
  exp: number | null;
  iat: number | null;
}

function readTimeClaims(token: string | null | undefined): TimeClaims | null {
  if (typeof token !== "string") return null;
  const parts = token.split(".");
  if (parts.length !== 3) return null;
  try {
    const claims = JSON.parse(decodeBase64Url(parts[1]));
    if (!claims || typeof claims !== "object") return null;
    const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
    return { exp: num(claims.exp), iat: num(claims.iat) };
  } catch {
    return null;
  }
}

/** The token's expiry in ms since the epoch, or null when it cannot be read. */
export function readTokenExpiry(token: string | null | undefined): number | null {
  const exp = readTimeClaims(token)?.exp;
  return exp === null || exp === undefined ? null : exp * 1000;
}

// When each recent token arrived, on the monotonic clock: a wall-clock change meanwhile does not
// age or rejuvenate it. Only the last few tokens matter; the store holds one at a time.
const arrivals = new Map<string, number>();
const ARRIVALS_KEPT = 4;
/** A token issued further ahead of this clock than this says the clock is off. */
const ISSUED_AHEAD_TOLERANCE_MS = 60_000;

/** Notes that the service has just handed out this token. */
export function noteTokenReceived(token: string | null | undefined): void {
  if (typeof token !== "string" || !token) return;
  arrivals.delete(token);
  arrivals.set(token, performance.now());
  while (arrivals.size > ARRIVALS_KEPT) arrivals.delete(arrivals.keys().next().value!);
}

/**
 * True when the token expires within `marginMs`; a token without a readable expiry is not
 * expiring. A token that arrived in this run lasts `exp` − `iat` from its arrival (the margin
 * is at most half of that, so a short-lived token is still used once). One kept from an earlier
 * run is judged by this desktop's clock, and one issued later than that clock's now is not
 * taken for fresh: the clock is off and cannot tell.
 */
export function isTokenExpiring(token: string | null | undefined, marginMs = 30000): boolean {
  const claims = readTimeClaims(token);
  if (!claims || claims.exp === null) return false;
  const arrived = arrivals.get(token as string);
  if (arrived !== undefined && claims.iat !== null && claims.exp > claims.iat) {
    const lifetime = (claims.exp - claims.iat) * 1000;
    const left = arrived + lifetime - performance.now();
    return left <= Math.min(marginMs, lifetime / 2);
  }
  const now = Date.now();
  if (claims.iat !== null && claims.iat * 1000 > now + ISSUED_AHEAD_TOLERANCE_MS) return true;
  return claims.exp * 1000 <= now + marginMs;
}
