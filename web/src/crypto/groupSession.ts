// The group-session scheme: a hash ratchet per sending installation, handed to other
// devices over a pairwise channel.
import {
  aes256GcmDecrypt,
  aes256GcmEncrypt,
  base64Decode,
  base64Encode,
  GCM_NONCE_LENGTH,
  hkdfDerive,
  randomBytes,
  sha256Hash,
  utf8Decode,
  utf8Encode,
  x25519SharedSecret,
} from "./primitives";
import { withinPast } from "../lib/time";
import { aesGcmSeal } from "./native";

/** Messages per outbound group session before it is rotated. */
export const GROUP_SESSION_MAX_MESSAGES = 100;
/** Age in hours of an outbound group session before it is rotated. */
export const GROUP_SESSION_MAX_HOURS = 24;
/** Most chain steps one received message may skip; a larger jump is refused, not computed. */
export const GROUP_SESSION_MAX_SKIP = 10_000;

const MS_PER_HOUR = 3_600_000;
const ZERO_SALT = new Uint8Array(32);
const GROUP_KEY_LABEL = "nembrook.megolm.message_key";
const PAIRWISE_ROOT_LABEL = "nembrook.olm.message_key";
const PAIRWISE_MSG_LABEL = "nembrook.olm.msg";

export interface OutboundGroupSession {
  sessionId: string;
  chainKey: Uint8Array;
  messageIndex: number;
  createdAt: number;
}

export interface InboundGroupSession {
  sessionId: string;
  chainKey: Uint8Array;
  chainIndex: number;
}

export interface GroupSessionExport {
  sessionId: string;
  chainKey: string;
  messageIndex: number;
}

export interface PairwiseSession {
  rootKey: Uint8Array;
}

export function deriveGroupMessageKey(chainKey: Uint8Array, index: number): Uint8Array {
  return hkdfDerive(chainKey, ZERO_SALT, utf8Encode(GROUP_KEY_LABEL + String(index)), 32);
}

export function chainStep(chainKey: Uint8Array): Uint8Array {
  return sha256Hash(chainKey);
}

export function createOutboundGroupSession(now: number): OutboundGroupSession {
  return { sessionId: base64Encode(randomBytes(16)), chainKey: randomBytes(32), messageIndex: 0, createdAt: now };
}

export function needsRotation(session: OutboundGroupSession, now: number): boolean {
  return (
    session.messageIndex >= GROUP_SESSION_MAX_MESSAGES ||
    !withinPast(session.createdAt, GROUP_SESSION_MAX_HOURS * MS_PER_HOUR, now)
  );
}

/** The key of the session's next message; the chain steps past it at once. */
function takeMessageKey(session: OutboundGroupSession): { index: number; key: Uint8Array } {
  const index = session.messageIndex;
  const key = deriveGroupMessageKey(session.chainKey, index);
  const next = chainStep(session.chainKey);
  session.chainKey.fill(0);
  session.chainKey = next;
  session.messageIndex = index + 1;
  return { index, key };
}

export function groupEncrypt(
  session: OutboundGroupSession,
  text: string,
): { ciphertext: string; messageIndex: number } {
  const { index, key } = takeMessageKey(session);
  const sealed = aes256GcmEncrypt(utf8Encode(text), key);
  key.fill(0);
  return { ciphertext: base64Encode(sealed), messageIndex: index };
}

/**
 * groupEncrypt for a sender that can wait, and its bytes, not their Base64: the index is taken
 * and the chain stepped now, in call order; the sealing runs on the platform's cipher beside the
 * page's thread (a text of megabytes sealed by the script holds the page for seconds). The
 * result opens with groupDecrypt as groupEncrypt's does: the nonce, then ciphertext and tag.
 */
export function groupSeal(
  session: OutboundGroupSession,
  plaintext: Uint8Array | Promise<Uint8Array>,
): { messageIndex: number; sealed: Promise<Uint8Array> } {
  const { index, key } = takeMessageKey(session);
  const nonce = randomBytes(GCM_NONCE_LENGTH);
  const sealed = Promise.resolve(plaintext)
    .then((bytes) => aesGcmSeal(key, nonce, bytes, new Uint8Array(0)))
    .then((body) => {
      const out = new Uint8Array(GCM_NONCE_LENGTH + body.length);
      out.set(nonce, 0);
      out.set(body, GCM_NONCE_LENGTH);
      return out;
    })
    .finally(() => key.fill(0));
  return { messageIndex: index, sealed };
}

function checkIndex(index: unknown): asserts index is number {
  if (typeof index !== "number" || !Number.isSafeInteger(index) || index < 0) {
    throw new Error(`Cannot decrypt: invalid messageIndex ${String(index)}`);
  }
}

/**
 * Opens the message at `index`. The chain is stepped on a copy and stored only once the
 * message has opened, so a forged or damaged message cannot push the chain past genuine ones.
 */
export function groupDecrypt(session: InboundGroupSession, ciphertext: string, index: number): string {
  checkIndex(index);
  if (index < session.chainIndex) {
    throw new Error(
      `Cannot decrypt: messageIndex ${index} is behind current chain index ${session.chainIndex}. ` +
        "Replayed or out-of-order messages are not supported.",
    );
  }
  if (index - session.chainIndex > GROUP_SESSION_MAX_SKIP) {
    throw new Error(
      `Cannot decrypt: messageIndex ${index} is too far ahead of current chain index ${session.chainIndex} ` +
        `(at most ${GROUP_SESSION_MAX_SKIP} messages may be skipped).`,
    );
  }
  let chainKey = session.chainKey;
  for (let i = session.chainIndex; i < index; i++) chainKey = chainStep(chainKey);
  const key = deriveGroupMessageKey(chainKey, index);
  const plaintext = aes256GcmDecrypt(base64Decode(ciphertext), key);
  key.fill(0);
  session.chainKey = chainStep(chainKey);
  session.chainIndex = index + 1;
  return utf8Decode(plaintext);
}

export function exportGroupSession(session: OutboundGroupSession): GroupSessionExport {
  return { sessionId: session.sessionId, chainKey: base64Encode(session.chainKey), messageIndex: session.messageIndex };
}

/** Parses and checks an export received from another device. */
export function parseGroupSessionExport(json: string): InboundGroupSession {
  const data = JSON.parse(json) as Partial<GroupSessionExport> | null;
  if (!data || typeof data !== "object") throw new Error("Invalid session export");
  const { sessionId, chainKey, messageIndex } = data;
  if (typeof sessionId !== "string" || sessionId === "") throw new Error("Invalid session export: sessionId");
  if (typeof chainKey !== "string") throw new Error("Invalid session export: chainKey");
  const key = base64Decode(chainKey);
  if (key.length !== 32) throw new Error("Invalid session export: chainKey");
  if (typeof messageIndex !== "number" || !Number.isSafeInteger(messageIndex) || messageIndex < 0) {
    throw new Error("Invalid session export: messageIndex");
  }
  return { sessionId, chainKey: key, chainIndex: messageIndex };
}

/** True when both describe the same ratchet (one is the other stepped forward). */
export function sameGroupChain(a: InboundGroupSession, b: InboundGroupSession): boolean {
  const [lo, hi] = a.chainIndex <= b.chainIndex ? [a, b] : [b, a];
  if (hi.chainIndex - lo.chainIndex > GROUP_SESSION_MAX_SKIP) return false;
  let key = lo.chainKey;
  for (let i = lo.chainIndex; i < hi.chainIndex; i++) key = chainStep(key);
  if (key.length !== hi.chainKey.length) return false;
  let d = 0;
  for (let i = 0; i < key.length; i++) d |= key[i] ^ hi.chainKey[i];
  return d === 0;
}

export function createPairwiseSession(ownIdentitySecret: Uint8Array, peerIdentityPublic: Uint8Array): PairwiseSession {
  const shared = x25519SharedSecret(ownIdentitySecret, peerIdentityPublic);
  const rootKey = hkdfDerive(shared, ZERO_SALT, utf8Encode(PAIRWISE_ROOT_LABEL), 32);
  shared.fill(0);
  return { rootKey };
}

function pairwiseMessageKey(session: PairwiseSession): Uint8Array {
  return hkdfDerive(session.rootKey, ZERO_SALT, utf8Encode(PAIRWISE_MSG_LABEL), 32);
}

export function pairwiseSeal(session: PairwiseSession, text: string): string {
  return base64Encode(aes256GcmEncrypt(utf8Encode(text), pairwiseMessageKey(session)));
}

export function pairwiseOpen(session: PairwiseSession, sealed: string): string {
  return utf8Decode(aes256GcmDecrypt(base64Decode(sealed), pairwiseMessageKey(session)));
}
