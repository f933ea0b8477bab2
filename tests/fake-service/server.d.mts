// Types of the fake service for TypeScript tests.

export interface FakeUser {
  id: string;
  email: string;
  password: string;
  displayName: string;
  mfa: boolean;
  mfaCode: string;
  emailVerified: boolean;
  verifyToken?: string;
}

export interface LoggedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  search: string;
  authorization: string | null;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  at: number;
  status?: number;
}

export interface InjectRule {
  method?: string;
  path: string | RegExp;
  times?: number;
  status?: number;
  body?: unknown;
  raw?: string;
  headers?: Record<string, string>;
  delayMs?: number;
  destroy?: boolean;
  hold?: boolean;
}

export interface Injected {
  hits: number;
  release(): void;
  remove(): void;
}

export interface ReplyValue {
  __reply: true;
  status: number;
  body?: unknown;
  headers: Record<string, string>;
}

export interface RouteContext {
  params: Record<string, string>;
  query: Record<string, string>;
  body: any;
  user: FakeUser | null;
  claims: Record<string, any> | null;
  entry: LoggedRequest;
  service: FakeService;
}

export interface WsClient {
  ws: { send(data: string): void; close(): void; terminate(): void; readyState: number };
  userId: string;
  deviceId: string;
  openedAt: number;
}

type UserRef = string | FakeUser;

export function reply(status: number, body?: unknown, headers?: Record<string, string>): ReplyValue;

export class FakeService {
  constructor(options?: { host?: string; port?: number });
  host: string;
  port: number;
  url: string;
  wsUrl: string;
  users: Map<string, FakeUser>;
  devices: Map<string, Record<string, any>>;
  /** Pinned clip ids. */
  pins: Set<string>;
  requests: LoggedRequest[];
  wsClients: WsClient[];
  wsReceived: { deviceId: string; userId: string; message: any }[];
  accessTtlSec: number;

  start(): Promise<this>;
  close(): Promise<void>;
  reset(): void;

  now(): number;
  advanceClock(ms: number): void;
  addUser(opts: {
    email: string;
    password?: string;
    displayName?: string;
    mfa?: boolean;
    mfaCode?: string;
    emailVerified?: boolean;
    id?: string;
  }): FakeUser;
  /** A user by object, id or e-mail; null for none. */
  userOf(ref: FakeUser | string | null | undefined): FakeUser | null;
  userByEmail(email: string): FakeUser | null;
  signAccessToken(user: UserRef, opts?: { expiresInSec?: number }): string;
  issueRefreshToken(user: UserRef): string;
  issueTokens(user: UserRef, opts?: { expiresInSec?: number }): { access_token: string; refresh_token: string };
  verifyAccessToken(token: string): { error: string } | { claims: Record<string, any>; user: FakeUser; error?: undefined };
  revokeAccessTokens(): void;
  revokeRefreshTokens(): void;
  refuseRefresh(on?: boolean, opts?: { status?: number; body?: unknown }): void;
  setAccessTtl(seconds: number): void;
  setOptions(opts: { requireEmailVerification?: boolean; rotateRefreshTokens?: boolean; accessTtlSec?: number }): void;

  inject(rule: InjectRule): Injected;
  clearInjections(): void;
  setOffline(on?: boolean): void;
  waitFor(predicate: (requests: LoggedRequest[]) => boolean, opts?: { timeoutMs?: number }): Promise<void>;
  requestsTo(path: string, method?: string): LoggedRequest[];

  addNotifications(
    user: UserRef,
    list: { id?: string | number; title?: string; body?: string; message?: string; type?: string; read?: boolean; created_at?: string }[],
  ): unknown[];

  sendWs(deviceId: string, message: unknown): number;
  broadcastWs(user: UserRef, message: unknown, exceptDeviceId?: string): void;
  onWsMessage(type: string, handler: (message: any, client: WsClient, service: FakeService) => void): void;
  onWsConnect(handler: (client: WsClient, service: FakeService) => void): void;
  route(
    method: string,
    pattern: string | RegExp,
    handler: (ctx: RouteContext) => unknown | Promise<unknown>,
    opts?: { auth?: boolean },
  ): void;
}

export function startFakeService(options?: { host?: string; port?: number }): Promise<FakeService>;

/** The user's device of that id, or null. */
export function ownDevice(service: FakeService, user: FakeUser, id: string): Record<string, any> | null;

export function errorBody(code: string, message: string): { error: { code: string; message: string } };
