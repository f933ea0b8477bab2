// One content hash for every road (capture, service and LAN receipt), so a mark made by one
// road is found by the others.

const HASHED_UNITS = 1000;

/** djb2 over the first 1000 UTF-16 code units, as "h_" + the unsigned value in base 36. */
export function hashContent(content: string): string {
  let h = 5381;
  const n = Math.min(content.length, HASHED_UNITS);
  for (let i = 0; i < n; i++) {
    // Math.imul keeps the product exact in 32 bits; >>> 0 makes it unsigned.
    h = (Math.imul(h, 33) + content.charCodeAt(i)) >>> 0;
  }
  return "h_" + h.toString(36);
}
