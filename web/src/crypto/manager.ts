// The process-wide key manager of the group-session scheme.
import {
  base64Decode,
  base64Encode,
  bytesEqual,
  generateEd25519KeyPair,
  generateX25519KeyPair,
  utf8EncodeInTurns,
  type KeyPair,
} from "./primitives";
import nacl from "tweetnacl";
import {
  createOutboundGroupSession,
  createPairwiseSession,
  exportGroupSession,
  groupDecrypt,
  groupEncrypt,
  groupSeal,
  needsRotation,
  pairwiseOpen,
  pairwiseSeal,
  parseGroupSessionExport,
  sameGroupChain,
  type InboundGroupSession,
  type OutboundGroupSession,
  type PairwiseSession,
} from "./groupSession";
import { asError, bridgeSecretStore, browserLocalStore, type LocalStore, type SecretStore } from "./storage";

const PREFIX = "nembrook.crypto.";
export const CRYPTO_KEYS = {
  identityPublic: PREFIX + "identity.public",
  identitySecret: PREFIX + "identity.secret",
  signingPublic: PREFIX + "signing.public",
  signingSecret: PREFIX + "signing.secret",
} as const;

const NOT_INITIALIZED = "CryptoManager not initialized";

export interface CryptoManagerDeps {
  secretStore: SecretStore;
  localStore: LocalStore;
  now: () => number;
}

export interface EncryptedClipboard {
  encryptedContent: string;
  sessionId: string;
  messageIndex: number;
}

function decodeKey(text: string, length: number, name: string): Uint8Array {
  let bytes: Uint8Array;
  try {
    bytes = base64Decode(text);
  } catch {
    throw new Error(`Stored key ${name} is unreadable`);
  }
  if (bytes.length !== length) throw new Error(`Stored key ${name} is unreadable`);
  return bytes;
}

function decodePeerKey(peerIdentityKey: string): Uint8Array {
  let key: Uint8Array;
  try {
    key = base64Decode(peerIdentityKey);
  } catch {
    throw new Error("Invalid peer identity key");
  }
  if (key.length !== 32) throw new Error("Invalid peer identity key");
  return key;
}

export class CryptoManager {
  identityKeyPair: KeyPair | null = null;
  signingKeyPair: KeyPair | null = null;
  outboundSession: OutboundGroupSession | null = null;
  inboundSessions = new Map<string, InboundGroupSession>();
  olmSessions = new Map<string, PairwiseSession>();
  private readonly deps: CryptoManagerDeps;

  constructor(deps: Partial<CryptoManagerDeps> = {}) {
    this.deps = {
      secretStore: deps.secretStore ?? bridgeSecretStore,
      localStore: deps.localStore ?? browserLocalStore,
      now: deps.now ?? Date.now,
    };
  }

  /**
   * Restores the key pairs, or makes and stores a new set when a secret half is reported
   * absent. A store that cannot be read fails the call and nothing is overwritten.
   */
  async initialize(): Promise<void> {
    const { secretStore, localStore } = this.deps;
    let identitySecret: string | null;
    let signingSecret: string | null;
    try {
      [identitySecret, signingSecret] = await Promise.all([
        secretStore.read(CRYPTO_KEYS.identitySecret),
        secretStore.read(CRYPTO_KEYS.signingSecret),
      ]);
    } catch (e) {
      throw asError(e);
    }
    const identityPublic = localStore.get(CRYPTO_KEYS.identityPublic);
    const signingPublic = localStore.get(CRYPTO_KEYS.signingPublic);

    if (identitySecret !== null && signingSecret !== null) {
      // The public halves follow from the secret ones; local storage only mirrors them, so
      // a lost or stale mirror is rewritten rather than costing the stored secrets.
      const idSecret = decodeKey(identitySecret, 32, CRYPTO_KEYS.identitySecret);
      const sgSecret = decodeKey(signingSecret, 64, CRYPTO_KEYS.signingSecret);
      const identity = nacl.box.keyPair.fromSecretKey(idSecret);
      const signing = nacl.sign.keyPair.fromSecretKey(sgSecret);
      if (!bytesEqual(signing.publicKey, nacl.sign.keyPair.fromSeed(sgSecret.subarray(0, 32)).publicKey)) {
        throw new Error(`Stored key ${CRYPTO_KEYS.signingSecret} is unreadable`);
      }
      const idPub = base64Encode(identity.publicKey);
      const sgPub = base64Encode(signing.publicKey);
      if (identityPublic !== idPub) localStore.set(CRYPTO_KEYS.identityPublic, idPub);
      if (signingPublic !== sgPub) localStore.set(CRYPTO_KEYS.signingPublic, sgPub);
      this.identityKeyPair = { publicKey: identity.publicKey, secretKey: identity.secretKey };
      this.signingKeyPair = { publicKey: signing.publicKey, secretKey: signing.secretKey };
      return;
    }

    const identity = generateX25519KeyPair();
    const signing = generateEd25519KeyPair();
    try {
      await secretStore.write(CRYPTO_KEYS.identitySecret, base64Encode(identity.secretKey));
      await secretStore.write(CRYPTO_KEYS.signingSecret, base64Encode(signing.secretKey));
    } catch (e) {
      throw asError(e);
    }
    localStore.set(CRYPTO_KEYS.identityPublic, base64Encode(identity.publicKey));
    localStore.set(CRYPTO_KEYS.signingPublic, base64Encode(signing.publicKey));
    this.identityKeyPair = identity;
    this.signingKeyPair = signing;
  }

  getPublicKeys(): { identityKey: string; signingKey: string } {
    if (!this.identityKeyPair || !this.signingKeyPair) throw new Error(NOT_INITIALIZED);
    return {
      identityKey: base64Encode(this.identityKeyPair.publicKey),
      signingKey: base64Encode(this.signingKeyPair.publicKey),
    };
  }

  ensureOutboundSession(): OutboundGroupSession {
    const now = this.deps.now();
    if (!this.outboundSession || needsRotation(this.outboundSession, now)) {
      this.outboundSession?.chainKey.fill(0);
      this.outboundSession = createOutboundGroupSession(now);
    }
    return this.outboundSession;
  }

  encryptClipboard(text: string): EncryptedClipboard {
    const session = this.ensureOutboundSession();
    const { ciphertext, messageIndex } = groupEncrypt(session, text);
    return { encryptedContent: ciphertext, sessionId: session.sessionId, messageIndex };
  }

  /** encryptClipboard's message as bytes, sealed beside the page's thread; the index is taken at the call. */
  sealClipboard(text: string): { encrypted: Promise<Uint8Array>; sessionId: string; messageIndex: number } {
    const session = this.ensureOutboundSession();
    const { sealed, messageIndex } = groupSeal(session, utf8EncodeInTurns(text));
    return { encrypted: sealed, sessionId: session.sessionId, messageIndex };
  }

  decryptClipboard(encryptedContent: string, sessionId: string, messageIndex: number): string {
    const session = this.inboundSessions.get(sessionId);
    if (!session) throw new Error("No inbound session found for sessionId: " + sessionId);
    return groupDecrypt(session, encryptedContent, messageIndex);
  }

  createOlmSession(peerIdentityKey: string): PairwiseSession {
    if (!this.identityKeyPair) throw new Error(NOT_INITIALIZED);
    const session = createPairwiseSession(this.identityKeyPair.secretKey, decodePeerKey(peerIdentityKey));
    this.olmSessions.set(peerIdentityKey, session);
    return session;
  }

  private olmSessionFor(peerIdentityKey: string): PairwiseSession {
    return this.olmSessions.get(peerIdentityKey) ?? this.createOlmSession(peerIdentityKey);
  }

  /** The current outbound session's export, sealed for the holder of that identity key. */
  encryptSessionKey(peerIdentityKey: string): string {
    const channel = this.olmSessionFor(peerIdentityKey);
    return pairwiseSeal(channel, JSON.stringify(exportGroupSession(this.ensureOutboundSession())));
  }

  /**
   * Drops the group sessions, the own one and those handed over, and the pairwise channels:
   * they were shared with the devices of the account that was signed in. The key pairs stay.
   */
  forgetSessions(): void {
    this.outboundSession?.chainKey.fill(0);
    this.outboundSession = null;
    for (const s of this.inboundSessions.values()) s.chainKey.fill(0);
    this.inboundSessions.clear();
    this.olmSessions.clear();
  }

  /**
   * Installs a session handed over by a peer. A session already held under that id is kept:
   * a second delivery of the same ratchet changes nothing, and one with a different key is
   * refused, so nobody can swap the key of a session this device already trusts.
   */
  importSessionKey(sealed: string, peerIdentityKey: string): InboundGroupSession {
    const channel = this.olmSessionFor(peerIdentityKey);
    const incoming = parseGroupSessionExport(pairwiseOpen(channel, sealed));
    const held = this.inboundSessions.get(incoming.sessionId);
    if (held) {
      if (!sameGroupChain(held, incoming)) {
        throw new Error("Refusing a different key for the held session " + incoming.sessionId);
      }
      return held;
    }
    this.inboundSessions.set(incoming.sessionId, incoming);
    return incoming;
  }
}

// ---- Key exchange on the sync connection ----------------------------------------------------

export interface SessionKeyRequestMessage {
  identity_key?: string | null;
  from_device_id?: string | null;
}

export interface SessionKeyDeliveryMessage {
  type: "session_key_delivery";
  target_device_id: string;
  encrypted_session_key: string;
  identity_key: string;
}

export interface SessionKeyRequestDeps {
  /**
   * Whether the id is another registered device of this account (the caller refreshes its
   * device list for an id it does not know yet).
   */
  isOwnAccountDevice: (deviceId: string) => Promise<boolean>;
  /** This device's own id; a request that claims it is not answered. */
  ownDeviceId?: string | null;
}

/**
 * Answers a request for the group key: only a device of this account other than this one gets
 * it, sealed to the identity key the request names. The group scheme's identity key is not
 * registered anywhere, so the device id is what is checked; a delivery can still never
 * replace a session the receiver holds (importSessionKey refuses a different key).
 */
export async function answerSessionKeyRequest(
  manager: CryptoManager,
  message: SessionKeyRequestMessage,
  deps: SessionKeyRequestDeps,
): Promise<SessionKeyDeliveryMessage> {
  const identityKey = message.identity_key;
  const fromDeviceId = message.from_device_id;
  if (typeof identityKey !== "string" || !identityKey || typeof fromDeviceId !== "string" || !fromDeviceId) {
    throw new Error("session key request without identity key or device id");
  }
  if (deps.ownDeviceId && fromDeviceId === deps.ownDeviceId) throw new Error("session key request from this device");
  decodePeerKey(identityKey);
  if (!(await deps.isOwnAccountDevice(fromDeviceId))) {
    throw new Error(`device ${fromDeviceId} is not a device of this account`);
  }
  return {
    type: "session_key_delivery",
    target_device_id: fromDeviceId,
    encrypted_session_key: manager.encryptSessionKey(identityKey),
    identity_key: manager.getPublicKeys().identityKey,
  };
}

// ---- The single manager ---------------------------------------------------------------------

let instance: CryptoManager | null = null;
let initializing: Promise<CryptoManager> | null = null;

/** Creates and initialises the manager once; concurrent callers share the first attempt. */
export function initCryptoManager(deps: Partial<CryptoManagerDeps> = {}): Promise<CryptoManager> {
  if (instance) return Promise.resolve(instance);
  if (!initializing) {
    const manager = new CryptoManager(deps);
    initializing = manager.initialize().then(
      () => {
        instance = manager;
        initializing = null;
        return manager;
      },
      (e) => {
        // A failed start (a locked store, say) may be retried on the next call.
        initializing = null;
        throw asError(e);
      },
    );
  }
  return initializing;
}

export function getCryptoManager(): CryptoManager {
  if (!instance) throw new Error(NOT_INITIALIZED);
  return instance;
}

/** Drops the group sessions of the manager, if there is one (see CryptoManager.forgetSessions). */
export function forgetGroupSessions(): void {
  instance?.forgetSessions();
}

/** Forgets the manager (tests). */
export function resetCryptoManager(): void {
  instance = null;
  initializing = null;
}
