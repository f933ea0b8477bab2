// The signed, versioned envelope of the per-device scheme.
import { gcm } from "@noble/ciphers/aes.js";
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { hkdfDerive, randomBytes, utf8Encode } from "./primitives";
import { aesGcmOpen, aesGcmSeal, ed25519SignFast, ed25519VerifyFast } from "./native";

export const ENVELOPE_VERSION = 1;
export const NONCE_LENGTH = 12;
export const SESSION_KEY_LENGTH = 32;
export const SESSION_KEY_LABEL = "nembrook-clipboard-v1";
const HEADER_LENGTH = 1 + NONCE_LENGTH;

/** sender|session|index|contentType, never transmitted: both ends rebuild it. */
export function buildAad(senderDeviceId: string, sessionId: string, messageIndex: number, contentType: string): Uint8Array {
  return utf8Encode(`${senderDeviceId}|${sessionId}|${messageIndex}|${contentType}`);
}

/** HKDF-SHA256 over an X25519 shared secret, empty salt. */
export function deriveSessionKey(sharedSecret: Uint8Array): Uint8Array {
  return hkdfDerive(sharedSecret, new Uint8Array(0), utf8Encode(SESSION_KEY_LABEL), SESSION_KEY_LENGTH);
}

export function sessionKeyFrom(ownScalar: Uint8Array, peerPublic: Uint8Array): Uint8Array {
  const shared = x25519.getSharedSecret(ownScalar, peerPublic);
  const key = deriveSessionKey(shared);
  shared.fill(0);
  return key;
}

/** version ‖ nonce ‖ ciphertext ‖ tag */
export function sealEnvelope(sessionKey: Uint8Array, plaintext: Uint8Array, aad: Uint8Array): Uint8Array {
  const nonce = randomBytes(NONCE_LENGTH);
  const sealed = gcm(sessionKey, nonce, aad).encrypt(plaintext);
  const out = new Uint8Array(HEADER_LENGTH + sealed.length);
  out[0] = ENVELOPE_VERSION;
  out.set(nonce, 1);
  out.set(sealed, HEADER_LENGTH);
  return out;
}

function checkVersion(envelope: Uint8Array): void {
  if (envelope.length === 0 || envelope[0] !== ENVELOPE_VERSION) {
    const v = envelope.length === 0 ? 0 : envelope[0];
    throw new Error("nembrook-crypto: unsupported envelope version 0x" + v.toString(16));
  }
}

export function openEnvelope(sessionKey: Uint8Array, envelope: Uint8Array, aad: Uint8Array): Uint8Array {
  checkVersion(envelope);
  const nonce = envelope.subarray(1, HEADER_LENGTH);
  return gcm(sessionKey, nonce, aad).decrypt(envelope.subarray(HEADER_LENGTH));
}

export function signAndSeal(
  sessionKey: Uint8Array,
  signingSeed: Uint8Array,
  plaintext: Uint8Array,
  aad: Uint8Array,
): { envelope: Uint8Array; signature: Uint8Array } {
  const envelope = sealEnvelope(sessionKey, plaintext, aad);
  return { envelope, signature: ed25519.sign(envelope, signingSeed) };
}

/** Version first, then the sender's signature over the whole envelope, then the cipher. */
export function verifyAndOpen(
  sessionKey: Uint8Array,
  envelope: Uint8Array,
  signature: Uint8Array,
  senderSigningPublic: Uint8Array,
  aad: Uint8Array,
): Uint8Array {
  checkVersion(envelope);
  let valid = false;
  try {
    valid = ed25519.verify(signature, envelope, senderSigningPublic);
  } catch {
    valid = false;
  }
  if (!valid) throw new Error("nembrook-crypto: signature verification failed");
  return openEnvelope(sessionKey, envelope, aad);
}

/** As signAndSeal, natively where the platform can (the same bytes either way). */
export async function signAndSealFast(
  sessionKey: Uint8Array,
  signingSeed: Uint8Array,
  signingPublic: Uint8Array,
  plaintext: Uint8Array,
  aad: Uint8Array,
): Promise<{ envelope: Uint8Array; signature: Uint8Array }> {
  const nonce = randomBytes(NONCE_LENGTH);
  const sealed = await aesGcmSeal(sessionKey, nonce, plaintext, aad);
  const envelope = new Uint8Array(HEADER_LENGTH + sealed.length);
  envelope[0] = ENVELOPE_VERSION;
  envelope.set(nonce, 1);
  envelope.set(sealed, HEADER_LENGTH);
  return { envelope, signature: await ed25519SignFast(envelope, signingSeed, signingPublic) };
}

/** As verifyAndOpen, natively where the platform can: version, then signature, then cipher. */
export async function verifyAndOpenFast(
  sessionKey: Uint8Array,
  envelope: Uint8Array,
  signature: Uint8Array,
  senderSigningPublic: Uint8Array,
  aad: Uint8Array,
): Promise<Uint8Array> {
  checkVersion(envelope);
  if (!(await ed25519VerifyFast(signature, envelope, senderSigningPublic))) {
    throw new Error("nembrook-crypto: signature verification failed");
  }
  return aesGcmOpen(sessionKey, envelope.subarray(1, HEADER_LENGTH), envelope.subarray(HEADER_LENGTH), aad);
}
