// The per-device scheme: a long-lived device identity, one-time keys, one outbound session
// per recipient, and signed envelopes bound to sender, session, index and content type.
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { base64Decode, base64Encode, randomBytes } from "./primitives";
import { buildAad, sessionKeyFrom, signAndSealFast, verifyAndOpenFast } from "./envelope";
import { E2eePolicy } from "./policy";
import { asError, bridgeSecretStore, browserLocalStore, type LocalStore, type SecretStore } from "./storage";
import type { CryptoTransport, DeviceKeysReply } from "./transport";
import { withinPast } from "../lib/time";

export const CRYPTO_VERSION = 1;
export const SESSION_MAX_MESSAGES = 100;
export const SESSION_MAX_AGE_MS = 86_400_000;
export const OTK_BATCH_SIZE = 10;
export const OTK_REPLENISH_INTERVAL_MS = 86_400_000;
/** Least time between two checks of one device's keys at the service. */
export const PEER_CHECK_INTERVAL_MS = 30_000;

const PREFIX = "nembrook.e2ee.";
export const E2EE_KEYS = {
  identity: PREFIX + "identity.v1",
  oneTimeKeys: PREFIX + "otk.v1",
  replenishedAt: PREFIX + "otk.replenished_at.v1",
} as const;

export interface DeviceIdentity {
  identityScalar: Uint8Array;
  identityPublic: Uint8Array;
  signingSeed: Uint8Array;
  signingPublic: Uint8Array;
}

export interface OneTimeKey {
  scalar: Uint8Array;
  public: Uint8Array;
}

export interface RegistrationKeys {
  identity_key_pub: string;
  signing_key_pub: string;
  one_time_keys: string[];
  crypto_versions: number[];
  e2ee_capable: boolean;
}

export interface PeerKeys {
  deviceId: string;
  identityPub: Uint8Array;
  signingPub: Uint8Array;
}

export interface OutboundSession {
  sessionId: string;
  sessionKey: Uint8Array;
  ephemeralScalar: Uint8Array;
  ephemeralPublic: Uint8Array;
  createdAtMs: number;
  messageIndex: number;
}

export interface SessionManagerDeps {
  fetchPeer(deviceId: string): Promise<PeerKeys>;
  now(): number;
  newSessionId(): string;
}

/** A sealed item with its byte fields as bytes. */
export interface SealedMessage {
  encrypted_content: Uint8Array;
  session_id: string;
  message_index: number;
  content_type: string;
  signature: Uint8Array;
  sender_ephemeral_pub: Uint8Array;
}

/** The same fields as they go on the sync connection: bytes as arrays of integers. */
export interface SealedWireFields {
  encrypted_content: number[];
  session_id: string;
  message_index: number;
  content_type: string;
  signature: number[];
  sender_ephemeral_pub: number[];
}

export type ByteField = Uint8Array | readonly number[];

export interface InboundV1Message {
  senderDeviceId: string;
  encrypted_content: ByteField;
  session_id: string;
  message_index: number;
  content_type: string;
  signature: ByteField;
  sender_ephemeral_pub: ByteField;
}

export interface InboundWithKey extends Omit<InboundV1Message, "encrypted_content" | "signature" | "sender_ephemeral_pub"> {
  encrypted_content: Uint8Array;
  signature: Uint8Array;
  sender_ephemeral_pub: Uint8Array;
  senderSigningPub: Uint8Array;
}

/**
 * A device's keys could not be fetched (service unreachable, refusing for now, or for good):
 * the cause tells which. The message is the cause's own.
 */
export class PeerKeysFetchError extends Error {
  override name = "PeerKeysFetchError";
  constructor(
    readonly deviceId: string,
    override readonly cause: unknown,
  ) {
    super(cause instanceof Error ? cause.message : String(cause));
  }
}

const SIGNATURE_FAILED = "nembrook-crypto: signature verification failed";

export function isV1Session(sessionId: unknown): sessionId is string {
  return typeof sessionId === "string" && sessionId.length > 0 && sessionId.startsWith("v1:");
}

/** A version-4 UUID from the module's random source, so tests can fix it. */
export function uuidV4(): string {
  const b = randomBytes(16);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** Bytes as the JSON array of integers the sync connection carries (a plain loop: Array.from is slow here). */
export function toByteArray(bytes: Uint8Array): number[] {
  const out = new Array<number>(bytes.length);
  for (let i = 0; i < bytes.length; i++) out[i] = bytes[i];
  return out;
}

export function toBytes(field: ByteField, name: string): Uint8Array {
  if (field instanceof Uint8Array) return field;
  if (!Array.isArray(field)) throw new Error(`nembrook-crypto: ${name} is not a byte array`);
  const out = new Uint8Array(field.length);
  for (let i = 0; i < field.length; i++) {
    const v = field[i];
    if (!Number.isInteger(v) || v < 0 || v > 255) throw new Error(`nembrook-crypto: ${name} is not a byte array`);
    out[i] = v;
  }
  return out;
}

function identityFromSecrets(identityScalar: Uint8Array, signingSeed: Uint8Array): DeviceIdentity {
  return {
    identityScalar,
    identityPublic: x25519.getPublicKey(identityScalar),
    signingSeed,
    signingPublic: ed25519.getPublicKey(signingSeed),
  };
}

function parseStoredIdentity(text: string): DeviceIdentity {
  const fail = () => new Error("nembrook-crypto: stored device identity is unreadable");
  let data: { is?: unknown; ss?: unknown };
  try {
    data = JSON.parse(text);
  } catch {
    throw fail();
  }
  if (!data || typeof data.is !== "string" || typeof data.ss !== "string") throw fail();
  let is: Uint8Array, ss: Uint8Array;
  try {
    is = base64Decode(data.is);
    ss = base64Decode(data.ss);
  } catch {
    throw fail();
  }
  if (is.length !== 32 || ss.length !== 32) throw fail();
  return identityFromSecrets(is, ss);
}

function generateOneTimeKeys(n: number): OneTimeKey[] {
  const keys: OneTimeKey[] = [];
  for (let i = 0; i < n; i++) {
    const scalar = randomBytes(32);
    keys.push({ scalar, public: x25519.getPublicKey(scalar) });
  }
  return keys;
}

/** Inbound session keys kept per sender ephemeral key: a session carries up to 100 items. */
const INBOUND_KEY_CACHE = 64;

export class SessionManager {
  outbound = new Map<string, OutboundSession>();
  private inboundKeys = new Map<string, Uint8Array>();
  /** Bumped per recipient whenever its session is dropped for a change of keys. */
  private drops = new Map<string, number>();

  constructor(
    readonly identity: DeviceIdentity,
    readonly myDeviceId: string,
    readonly deps: SessionManagerDeps,
  ) {}

  needsNewSession(session: OutboundSession): boolean {
    return (
      session.messageIndex >= SESSION_MAX_MESSAGES || !withinPast(session.createdAtMs, SESSION_MAX_AGE_MS, this.deps.now())
    );
  }

  async establishOutbound(recipient: string): Promise<OutboundSession> {
    const before = this.drops.get(recipient);
    let peer = await this.deps.fetchPeer(recipient);
    // Keys fetched while the old ones were being dropped may be those old ones: ask again.
    if (this.drops.get(recipient) !== before) peer = await this.deps.fetchPeer(recipient);
    const ephemeralScalar = randomBytes(32);
    const session: OutboundSession = {
      sessionId: this.deps.newSessionId(),
      sessionKey: sessionKeyFrom(ephemeralScalar, peer.identityPub),
      ephemeralScalar,
      ephemeralPublic: x25519.getPublicKey(ephemeralScalar),
      createdAtMs: this.deps.now(),
      messageIndex: 0,
    };
    this.outbound.set(recipient, session);
    return session;
  }

  async outboundSessionFor(recipient: string): Promise<OutboundSession> {
    const held = this.outbound.get(recipient);
    if (held && !this.needsNewSession(held)) return held;
    if (held) {
      held.sessionKey.fill(0);
      held.ephemeralScalar.fill(0);
      this.outbound.delete(recipient);
    }
    return this.establishOutbound(recipient);
  }

  async encryptFor(recipient: string, contentType: string, plaintext: Uint8Array): Promise<SealedMessage> {
    const session = await this.outboundSessionFor(recipient);
    const index = session.messageIndex;
    // Taken before the seal waits, so a second seal meanwhile gets the next index.
    session.messageIndex = index + 1;
    const aad = buildAad(this.myDeviceId, session.sessionId, index, contentType);
    const { envelope, signature } = await signAndSealFast(
      session.sessionKey,
      this.identity.signingSeed,
      this.identity.signingPublic,
      plaintext,
      aad,
    );
    return {
      encrypted_content: envelope,
      session_id: session.sessionId,
      message_index: index,
      content_type: contentType,
      signature,
      sender_ephemeral_pub: session.ephemeralPublic,
    };
  }

  /** The key agreed with a sender's ephemeral key, derived once per session. */
  private inboundKey(ephemeralPub: Uint8Array): Uint8Array {
    const id = base64Encode(ephemeralPub);
    const held = this.inboundKeys.get(id);
    if (held) return held;
    const key = sessionKeyFrom(this.identity.identityScalar, ephemeralPub);
    if (this.inboundKeys.size >= INBOUND_KEY_CACHE) {
      const [oldest, old] = this.inboundKeys.entries().next().value!;
      old.fill(0);
      this.inboundKeys.delete(oldest);
    }
    this.inboundKeys.set(id, key);
    return key;
  }

  async decryptInbound(message: InboundWithKey): Promise<Uint8Array> {
    const sessionKey = this.inboundKey(message.sender_ephemeral_pub);
    const aad = buildAad(message.senderDeviceId, message.session_id, message.message_index, message.content_type);
    return verifyAndOpenFast(sessionKey, message.encrypted_content, message.signature, message.senderSigningPub, aad);
  }

  /** Forgets the session to a recipient whose keys changed or who left the account. */
  dropOutbound(recipient: string): void {
    const held = this.outbound.get(recipient);
    if (held) {
      held.sessionKey.fill(0);
      held.ephemeralScalar.fill(0);
      this.outbound.delete(recipient);
    }
    this.drops.set(recipient, (this.drops.get(recipient) ?? 0) + 1);
  }

  /** Zeroes every key this manager holds. */
  wipe(): void {
    for (const s of this.outbound.values()) {
      s.sessionKey.fill(0);
      s.ephemeralScalar.fill(0);
    }
    this.outbound.clear();
    for (const k of this.inboundKeys.values()) k.fill(0);
    this.inboundKeys.clear();
  }
}

function decodePeerKey(text: unknown): Uint8Array | null {
  if (typeof text !== "string" || !text) return null;
  try {
    const b = base64Decode(text);
    return b.length === 32 ? b : null;
  } catch {
    return null;
  }
}

/**
 * Whether keys named by the service differ from the ones held. A key the answer leaves out is
 * no change, unless `complete` (a keys reply, which must name both).
 */
function keysDiffer(held: { identity?: string; signing?: string } | undefined, identity: unknown, signing: unknown, complete = false): boolean {
  const pairs: [string | undefined, unknown][] = [
    [held?.identity, identity],
    [held?.signing, signing],
  ];
  for (const [had, named] of pairs) {
    const key = decodePeerKey(named);
    if (!key) {
      if (complete && had) return true;
      continue;
    }
    if (had !== undefined && had !== base64Encode(key)) return true;
  }
  return false;
}

export interface E2eeOptions {
  transport?: CryptoTransport;
  secretStore?: SecretStore;
  localStore?: LocalStore;
  now?: () => number;
  newSessionId?: () => string;
}

/** All state of the per-device scheme for one installation. */
export class E2eeContext {
  transport: CryptoTransport | null;
  readonly secretStore: SecretStore;
  readonly localStore: LocalStore;
  readonly now: () => number;
  readonly newSessionId: () => string;
  readonly policy: E2eePolicy;

  private identity: DeviceIdentity | null = null;
  private identityLoad: Promise<DeviceIdentity> | null = null;
  private manager: SessionManager | null = null;
  private managerBuild: { id: string; promise: Promise<SessionManager> } | null = null;
  private signingKeys = new Map<string, Uint8Array>();
  private signingKeyFetches = new Map<string, Promise<Uint8Array>>();
  /** The keys (base64) last had from the service for each other device, to notice a change. */
  private peerKeys = new Map<string, { identity?: string; signing?: string }>();
  /** Bumped when a device's keys are forgotten, so a fetch already out cannot bring them back. */
  private peerEpochs = new Map<string, number>();
  private keyChecks = new Map<string, Promise<boolean>>();
  private lastKeyCheck = new Map<string, number>();
  private laterKeyChecks = new Map<string, ReturnType<typeof setTimeout>>();
  private otkWrites: Promise<unknown> = Promise.resolve();
  private replenishing: { id: string; promise: Promise<void> } | null = null;
  private lastReplenishedAt = 0;

  constructor(options: E2eeOptions = {}) {
    this.transport = options.transport ?? null;
    this.secretStore = options.secretStore ?? bridgeSecretStore;
    this.localStore = options.localStore ?? browserLocalStore;
    this.now = options.now ?? Date.now;
    this.newSessionId = options.newSessionId ?? (() => "v1:" + uuidV4());
    this.policy = new E2eePolicy(() => this.api(), this.localStore);
  }

  private api(): CryptoTransport {
    if (!this.transport) throw new Error("nembrook-crypto: no service transport configured");
    return this.transport;
  }

  getDeviceIdentity(): Promise<DeviceIdentity> {
    if (this.identity) return Promise.resolve(this.identity);
    if (!this.identityLoad) {
      this.identityLoad = this.loadIdentity().then(
        (identity) => {
          this.identity = identity;
          this.identityLoad = null;
          return identity;
        },
        (e) => {
          this.identityLoad = null;
          throw asError(e);
        },
      );
    }
    return this.identityLoad;
  }

  private async loadIdentity(): Promise<DeviceIdentity> {
    // A read that fails rejects here, before anything could be generated over the stored entry.
    const stored = await this.secretStore.read(E2EE_KEYS.identity);
    if (stored !== null) return parseStoredIdentity(stored);
    const identity = identityFromSecrets(randomBytes(32), randomBytes(32));
    const form = JSON.stringify({ v: 1, is: base64Encode(identity.identityScalar), ss: base64Encode(identity.signingSeed) });
    await this.secretStore.write(E2EE_KEYS.identity, form);
    return identity;
  }

  /** Adds a batch to the stored one-time keys; writes are queued so none is lost to a race. */
  storeOneTimeKeys(keys: OneTimeKey[]): Promise<void> {
    const run = this.otkWrites.then(async () => {
      const stored = await this.secretStore.read(E2EE_KEYS.oneTimeKeys);
      let all: Record<string, string> = {};
      if (stored !== null) {
        try {
          const parsed = JSON.parse(stored);
          if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) all = parsed;
        } catch {
          all = {};
        }
      }
      for (const k of keys) all[base64Encode(k.public)] = base64Encode(k.scalar);
      await this.secretStore.write(E2EE_KEYS.oneTimeKeys, JSON.stringify(all));
    });
    this.otkWrites = run.catch(() => undefined);
    return run;
  }

  private markReplenished(): void {
    const now = this.now();
    this.lastReplenishedAt = now;
    this.localStore.set(E2EE_KEYS.replenishedAt, String(now));
  }

  async prepareDeviceRegistrationKeys(): Promise<RegistrationKeys> {
    const identity = await this.getDeviceIdentity();
    const batch = generateOneTimeKeys(OTK_BATCH_SIZE);
    await this.storeOneTimeKeys(batch);
    this.markReplenished();
    return {
      identity_key_pub: base64Encode(identity.identityPublic),
      signing_key_pub: base64Encode(identity.signingPublic),
      one_time_keys: batch.map((k) => base64Encode(k.public)),
      crypto_versions: [CRYPTO_VERSION],
      e2ee_capable: true,
    };
  }

  /** Uploads a fresh batch; a call made while one is uploading for the same device joins it. */
  replenishOneTimeKeys(ownDeviceId: string, count = OTK_BATCH_SIZE): Promise<void> {
    if (this.replenishing && this.replenishing.id === ownDeviceId) return this.replenishing.promise;
    const promise = (async () => {
      const batch = generateOneTimeKeys(count);
      await this.storeOneTimeKeys(batch);
      await this.api().uploadOneTimeKeys(ownDeviceId, batch.map((k) => base64Encode(k.public)));
      this.markReplenished();
    })();
    const entry = { id: ownDeviceId, promise };
    this.replenishing = entry;
    const clear = () => {
      if (this.replenishing === entry) this.replenishing = null;
    };
    promise.then(clear, clear);
    return promise;
  }

  async maybeReplenishOneTimeKeys(ownDeviceId: string): Promise<void> {
    try {
      if (this.replenishing) {
        await this.replenishing.promise;
        return;
      }
      const text = this.localStore.get(E2EE_KEYS.replenishedAt);
      const stored = text === null ? 0 : Number(text);
      // The in-memory time covers a local-storage write that failed, so a broken storage
      // does not make every device-list load upload another batch. A stored time ahead of the
      // clock does not count, or a clock set back would stop the top-ups.
      const now = this.now();
      const recent = (t: number) => withinPast(t, OTK_REPLENISH_INTERVAL_MS, now);
      if (recent(stored) || recent(this.lastReplenishedAt)) return;
      await this.replenishOneTimeKeys(ownDeviceId, OTK_BATCH_SIZE);
    } catch {
      // Best effort: the next device-list load tries again.
    }
  }

  private async requestKeys(deviceId: string) {
    try {
      return await this.api().getDeviceKeys(deviceId);
    } catch (e) {
      throw new PeerKeysFetchError(deviceId, e);
    }
  }

  private notePeerKeys(deviceId: string, epoch: number | undefined, keys: { identity?: Uint8Array; signing?: Uint8Array }): boolean {
    if (this.peerEpochs.get(deviceId) !== epoch) return false;
    const held = this.peerKeys.get(deviceId) ?? {};
    if (keys.identity) held.identity = base64Encode(keys.identity);
    if (keys.signing) held.signing = base64Encode(keys.signing);
    this.peerKeys.set(deviceId, held);
    return true;
  }

  async fetchPeer(deviceId: string): Promise<PeerKeys> {
    const epoch = this.peerEpochs.get(deviceId);
    const reply = await this.requestKeys(deviceId);
    const identityPub = decodePeerKey(reply?.identity_key_pub);
    const signingPub = decodePeerKey(reply?.signing_key_pub);
    if (!identityPub || !signingPub) throw new Error("peer " + deviceId + " has no v1 E2EE keys");
    this.notePeerKeys(deviceId, epoch, { identity: identityPub, signing: signingPub });
    return { deviceId, identityPub, signingPub };
  }

  /** One keys request per sender: a burst from a new sender waits for the first request. */
  fetchSigningKey(deviceId: string): Promise<Uint8Array> {
    const cached = this.signingKeys.get(deviceId);
    if (cached) return Promise.resolve(cached);
    let pending = this.signingKeyFetches.get(deviceId);
    if (!pending) {
      const epoch = this.peerEpochs.get(deviceId);
      pending = (async () => {
        const reply = await this.requestKeys(deviceId);
        const key = decodePeerKey(reply?.signing_key_pub);
        if (!key) throw new Error("peer " + deviceId + " has no v1 signing key");
        if (this.notePeerKeys(deviceId, epoch, { signing: key })) this.signingKeys.set(deviceId, key);
        return key;
      })();
      const settled = () => this.signingKeyFetches.delete(deviceId);
      pending.then(settled, settled);
      this.signingKeyFetches.set(deviceId, pending);
    }
    return pending;
  }

  /** Whether a session or a key of that device is held, which a change at the service would make stale. */
  holdsKeysFor(deviceId: string): boolean {
    return this.peerKeys.has(deviceId) || this.signingKeys.has(deviceId) || Boolean(this.manager?.outbound.has(deviceId));
  }

  /** Forgets a device's session and keys: the next seal and the next open ask the service again. */
  forgetPeer(deviceId: string): void {
    this.peerEpochs.set(deviceId, (this.peerEpochs.get(deviceId) ?? 0) + 1);
    this.peerKeys.delete(deviceId);
    this.signingKeys.delete(deviceId);
    this.signingKeyFetches.delete(deviceId);
    this.manager?.dropOutbound(deviceId);
  }

  /**
   * Forgets every other device's keys and sessions, and the session manager of this device's
   * id: they belong to the account that was signed in. The identity stays (it is this
   * installation's); fetches still out cannot bring anything back.
   */
  forgetPeers(): void {
    const ids = [...this.peerKeys.keys(), ...this.signingKeys.keys(), ...this.signingKeyFetches.keys(), ...this.keyChecks.keys()];
    for (const id of new Set(ids)) this.peerEpochs.set(id, (this.peerEpochs.get(id) ?? 0) + 1);
    this.peerKeys.clear();
    this.signingKeys.clear();
    this.signingKeyFetches.clear();
    for (const timer of this.laterKeyChecks.values()) clearTimeout(timer);
    this.laterKeyChecks.clear();
    this.lastKeyCheck.clear();
    this.managerBuild = null;
    this.dropManager();
  }

  /**
   * Follows the account's device list: a device that is no longer listed, or is listed with keys
   * other than the ones held for it (reinstalled under the same id), is forgotten.
   */
  followDeviceList(entries: readonly { id: string; identity_key_pub?: unknown; signing_key_pub?: unknown }[]): void {
    const listed = new Map(entries.map((e) => [e.id, e]));
    const held = new Set([...this.peerKeys.keys(), ...this.signingKeys.keys(), ...(this.manager?.outbound.keys() ?? [])]);
    for (const id of held) {
      const entry = listed.get(id);
      if (!entry || keysDiffer(this.peerKeys.get(id), entry.identity_key_pub, entry.signing_key_pub)) this.forgetPeer(id);
    }
  }

  /**
   * Asks the service for a device's keys and forgets the held ones when they changed; true when
   * they did. At most one request per device per PEER_CHECK_INTERVAL_MS: a check asked for
   * sooner runs once at the end of that time, so a change is still seen.
   */
  checkPeerKeys(deviceId: string): Promise<boolean> {
    const running = this.keyChecks.get(deviceId);
    if (running) return running;
    if (!this.holdsKeysFor(deviceId)) return Promise.resolve(false);
    const since = this.now() - (this.lastKeyCheck.get(deviceId) ?? -Infinity);
    if (since >= 0 && since < PEER_CHECK_INTERVAL_MS) {
      if (!this.laterKeyChecks.has(deviceId)) {
        const timer = setTimeout(() => {
          this.laterKeyChecks.delete(deviceId);
          void this.checkPeerKeys(deviceId);
        }, PEER_CHECK_INTERVAL_MS - since);
        this.laterKeyChecks.set(deviceId, timer);
      }
      return Promise.resolve(false);
    }
    this.lastKeyCheck.set(deviceId, this.now());
    const run = this.comparePeerKeys(deviceId).finally(() => this.keyChecks.delete(deviceId));
    this.keyChecks.set(deviceId, run);
    return run;
  }

  /** Resolves once a check of that device's keys running now has finished. */
  async peerKeysSettled(deviceId: string): Promise<void> {
    await this.keyChecks.get(deviceId)?.catch(() => undefined);
  }

  private async comparePeerKeys(deviceId: string): Promise<boolean> {
    const epoch = this.peerEpochs.get(deviceId);
    let reply: DeviceKeysReply;
    try {
      reply = await this.requestKeys(deviceId);
    } catch {
      return false; // unknown: what is held stays
    }
    if (this.peerEpochs.get(deviceId) !== epoch) return true; // forgotten meanwhile
    if (!keysDiffer(this.peerKeys.get(deviceId), reply?.identity_key_pub, reply?.signing_key_pub, true)) return false;
    this.forgetPeer(deviceId);
    // The answer already names the new signing key; the next open needs no request of its own.
    const signing = decodePeerKey(reply?.signing_key_pub);
    if (signing && this.notePeerKeys(deviceId, this.peerEpochs.get(deviceId), { signing })) this.signingKeys.set(deviceId, signing);
    return true;
  }

  getSessionManager(ownDeviceId: string): Promise<SessionManager> {
    if (this.manager && this.manager.myDeviceId === ownDeviceId) return Promise.resolve(this.manager);
    if (this.managerBuild && this.managerBuild.id === ownDeviceId) return this.managerBuild.promise;
    const build = {
      id: ownDeviceId,
      promise: this.getDeviceIdentity().then((identity) => {
        const manager = new SessionManager(identity, ownDeviceId, {
          fetchPeer: (id) => this.fetchPeer(id),
          now: this.now,
          newSessionId: this.newSessionId,
        });
        if (this.managerBuild === build) {
          this.dropManager();
          this.manager = manager;
          this.managerBuild = null;
        }
        return manager;
      }),
    };
    build.promise.catch(() => {
      if (this.managerBuild === build) this.managerBuild = null;
    });
    this.managerBuild = build;
    return build.promise;
  }

  private dropManager(): void {
    if (!this.manager) return;
    this.manager.wipe();
    this.manager = null;
  }

  async encryptForV1(
    ownDeviceId: string,
    recipientDeviceId: string,
    contentType: string,
    plaintext: Uint8Array,
  ): Promise<SealedWireFields> {
    const manager = await this.getSessionManager(ownDeviceId);
    const sealed = await manager.encryptFor(recipientDeviceId, contentType, plaintext);
    return {
      encrypted_content: toByteArray(sealed.encrypted_content),
      session_id: sealed.session_id,
      message_index: sealed.message_index,
      content_type: sealed.content_type,
      signature: toByteArray(sealed.signature),
      sender_ephemeral_pub: toByteArray(sealed.sender_ephemeral_pub),
    };
  }

  async decryptInboundV1(ownDeviceId: string, message: InboundV1Message): Promise<Uint8Array> {
    const manager = await this.getSessionManager(ownDeviceId);
    const sender = message.senderDeviceId;
    const fields = {
      senderDeviceId: sender,
      session_id: message.session_id,
      message_index: message.message_index,
      content_type: message.content_type,
      encrypted_content: toBytes(message.encrypted_content, "encrypted_content"),
      signature: toBytes(message.signature, "signature"),
      sender_ephemeral_pub: toBytes(message.sender_ephemeral_pub, "sender_ephemeral_pub"),
    };
    const open = async () => manager.decryptInbound({ ...fields, senderSigningPub: await this.fetchSigningKey(sender) });
    const cached = this.signingKeys.has(sender);
    try {
      return await open();
    } catch (e) {
      // A device reinstalled under the same id signs with its new key: only when the service
      // confirms the change is the item tried again, and the replaced key is trusted no more.
      if (!cached || !(e instanceof Error) || e.message !== SIGNATURE_FAILED) throw e;
      if (!(await this.checkPeerKeys(sender))) throw e;
      return open();
    }
  }
}

// ---- The installation's context and the module-level interface -------------------------------

let context = new E2eeContext();

/** Wires the service calls (and, in tests, stores and clock). Keeps nothing of an earlier context. */
export function configureE2ee(options: E2eeOptions): E2eeContext {
  context = new E2eeContext(options);
  return context;
}

/** Sets the transport once the service client exists, keeping loaded keys and policy. */
export function setE2eeTransport(transport: CryptoTransport): void {
  context.transport = transport;
}

export function e2eeContext(): E2eeContext {
  return context;
}

export const getDeviceIdentity = () => context.getDeviceIdentity();
export const prepareDeviceRegistrationKeys = () => context.prepareDeviceRegistrationKeys();
export const replenishOneTimeKeys = (ownDeviceId: string, count = OTK_BATCH_SIZE) =>
  context.replenishOneTimeKeys(ownDeviceId, count);
export const maybeReplenishOneTimeKeys = (ownDeviceId: string) => context.maybeReplenishOneTimeKeys(ownDeviceId);
export const getSessionManager = (ownDeviceId: string) => context.getSessionManager(ownDeviceId);
export const encryptForV1 = (own: string, recipient: string, contentType: string, plaintext: Uint8Array) =>
  context.encryptForV1(own, recipient, contentType, plaintext);
export const decryptInboundV1 = (own: string, message: InboundV1Message) => context.decryptInboundV1(own, message);
export const setE2eeMode = (mode: unknown, flag?: unknown) => context.policy.setE2eeMode(mode, flag);
export const applyPolicyUpdate = (message: { e2ee_mode?: unknown; e2ee_enabled?: unknown }) =>
  context.policy.applyPolicyUpdate(message);
export const refreshE2eeMode = () => context.policy.refreshE2eeMode();
export const isE2eeSendEnabledCached = () => context.policy.isE2eeSendEnabledCached();
/** Which account's remembered policy applies (null: signed out). */
export const selectE2eeAccount = (accountId: string | null) => context.policy.selectAccount(accountId);
/** The policy of the current context (the context is replaced in tests, so ask each time). */
export const e2eePolicy = () => context.policy;
