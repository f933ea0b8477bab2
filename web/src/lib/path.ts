// Ids from the service, peers and the clipboard end up in REST paths: each must stay one segment.

/** Raised for an id that cannot stand as one path segment; nothing is sent for it. */
export class BadPathIdError extends Error {
  override name = "BadPathIdError";
  constructor() {
    super("Invalid id");
  }
}

/**
 * The id escaped as a single path segment. Numbers are taken as their text; anything else, an
 * empty text, "." and ".." are refused, because they would aim the request at another endpoint.
 */
export function pathSegment(id: unknown): string {
  const text = typeof id === "number" && Number.isFinite(id) ? String(id) : typeof id === "string" ? id : "";
  if (text === "" || text === "." || text === "..") throw new BadPathIdError();
  try {
    return encodeURIComponent(text);
  } catch {
    throw new BadPathIdError(); // a lone surrogate has no UTF-8 form
  }
}
