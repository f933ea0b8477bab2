// Short texts for byte counts, used by the capture pipeline and the vault screens.

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** 512 → "512 B", 1536 → "1.5 KB"; bytes without decimals, larger units with one; TB is the largest unit. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  // Math.log rounding can land just under an exact power of 1024; correct for it.
  let u = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  if (u < UNITS.length - 1 && bytes >= 1024 ** (u + 1)) u++;
  if (u > 0 && bytes < 1024 ** u) u--;
  u = Math.max(u, 0);
  const value = bytes / 1024 ** u;
  return `${u === 0 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[u]}`;
}
