// Readers of service and peer JSON: replies come in several shapes and spellings.

export type JsonRecord = Record<string, unknown>;

/** A plain JSON object (not null, not an array). */
export function isRecord(v: unknown): v is JsonRecord {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** The value of the first key that is present and not null. */
export function first(rec: JsonRecord, ...keys: string[]): any {
  for (const k of keys) if (rec[k] !== undefined && rec[k] !== null) return rec[k];
  return undefined;
}

// A field of the wrong type counts as absent: these yield undefined for anything else.

/** A text. */
export function textOf(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

/** A finite number. */
export function numberOf(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

/** A boolean. */
export function booleanOf(v: unknown): boolean | undefined {
  return typeof v === "boolean" ? v : undefined;
}

/** The texts of a list; a value that is not a list yields undefined, other members are dropped. */
export function textListOf(v: unknown): string[] | undefined {
  return Array.isArray(v) ? v.filter((t): t is string => typeof t === "string") : undefined;
}

/** An id as text: a non-empty text or a finite number. */
export function idOf(v: unknown): string | undefined {
  if (typeof v === "string") return v === "" ? undefined : v;
  return numberOf(v) === undefined ? undefined : String(v);
}

/** A device id as text; numbers are accepted, anything else (or empty) is no id. */
export function deviceIdOf(v: unknown): string | null {
  return idOf(v) ?? null;
}

/** The value of the first key that `read` accepts; values of another type count as absent. */
export function pickOf<T>(rec: JsonRecord, read: (v: unknown) => T | undefined, ...keys: string[]): T | undefined {
  for (const k of keys) {
    const v = read(rec[k]);
    if (v !== undefined) return v;
  }
  return undefined;
}
