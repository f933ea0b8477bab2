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
