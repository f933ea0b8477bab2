// The error record of a failed request and the one rule that turns any error into a user text.
import { isRecord } from "../lib/record";

const REASON_PHRASES: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  402: "Payment Required",
  403: "Forbidden",
  404: "Not Found",
  405: "Method Not Allowed",
  408: "Request Timeout",
  409: "Conflict",
  410: "Gone",
  413: "Payload Too Large",
  415: "Unsupported Media Type",
  422: "Unprocessable Entity",
  429: "Too Many Requests",
  500: "Internal Server Error",
  501: "Not Implemented",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
};

/** The reason phrase of a status; HTTP/2 replies carry none, so fall back to the standard one. */
export function reasonPhrase(status: number, given?: string): string {
  if (given) return given;
  return REASON_PHRASES[status] ?? `HTTP ${status}`;
}

export class ApiError extends Error {
  override name = "ApiError";
  status: number;
  declare body?: unknown;

  constructor(status: number, message: string, body?: unknown) {
    super(message);
    this.status = status;
    if (body !== undefined) this.body = body;
  }
}

/** Builds the error of a reply outside 200-299 from its status, reason phrase and parsed body. */
export function errorFromReply(status: number, statusText: string, body: unknown): ApiError {
  const own = isRecord(body) ? body.message : undefined;
  const message = typeof own === "string" ? own : reasonPhrase(status, statusText);
  return new ApiError(status, message, body);
}

// A value counts as missing only when absent or null; an empty text is a value.
function pick(...values: unknown[]): unknown {
  for (const v of values) if (v !== undefined && v !== null) return v;
  return undefined;
}

function field(obj: unknown, key: string): unknown {
  return isRecord(obj) ? obj[key] : undefined;
}

function asText(v: unknown): string | undefined {
  if (v === undefined || v === null || typeof v === "object") return undefined;
  return String(v);
}

export interface NormalizedError {
  message: string;
  code?: string;
  status?: number;
}

/** Message, code and status of any error value (ApiError, transport error, string, anything). */
export function normalizeError(error: unknown): NormalizedError {
  const body = field(error, "body");
  const inner = field(body, "error");
  const own = typeof error === "string" ? error : field(error, "message");
  const message =
    asText(pick(field(inner, "message"))) ??
    asText(pick(field(body, "message"))) ??
    asText(pick(own)) ??
    "Something went wrong";
  const code = asText(pick(field(inner, "code"), field(body, "code"), field(error, "code")));
  const status = field(error, "status");
  return { message, code, status: typeof status === "number" ? status : undefined };
}
