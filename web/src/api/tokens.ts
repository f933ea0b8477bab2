// Reading a JSON Web Token's expiry, so a connection can refresh before it uses a stale token.

function decodeBase64Url(part: string): string {
  let b64 = part.replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4 !== 0) b64 += "=";
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

/** The token's expiry in ms since the epoch, or null when it cannot be read. */
export function readTokenExpiry(token: string | null | undefined): number | null {
  if (typeof token !== "string") return null;
  const parts = token.split(".");
  if (parts.length !== 3) return null;
  try {
    const claims = JSON.parse(decodeBase64Url(parts[1]));
    const exp = claims && typeof claims === "object" ? claims.exp : undefined;
    return typeof exp === "number" ? exp * 1000 : null;
  } catch {
    return null;
  }
}

/** True when the token expires within `marginMs`; a token without a readable expiry is not expiring. */
export function isTokenExpiring(token: string | null | undefined, marginMs = 30000): boolean {
  const expiry = readTokenExpiry(token);
  if (expiry === null) return false;
  return expiry <= Date.now() + marginMs;
}
