// Cryptographic building blocks shared by both encryption schemes and the share links.
// Everything here is synchronous; every primitive comes from a vetted library.
import nacl from "tweetnacl";
import { gcm } from "@noble/ciphers/aes.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { randomBytes as secureRandomBytes } from "@noble/hashes/utils.js";
import { yieldToPage } from "../lib/yield";

export type RandomSource = (n: number) => Uint8Array;

let randomSource: RandomSource = secureRandomBytes;

/** Replaces the random source (deterministic tests); null restores the secure one. */
export function setRandomSource(source: RandomSource | null): void {
  randomSource = source ?? secureRandomBytes;
}

export function randomBytes(n: number): Uint8Array {
  const out = randomSource(n);
  if (out.length !== n) throw new Error(`random source returned ${out.length} bytes instead of ${n}`);
  return out;
}

export interface KeyPair {
  publicKey: Uint8Array;
  secretKey: Uint8Array;
}

/** An X25519 pair in the NaCl box form (32-byte secret). */
export function generateX25519KeyPair(): KeyPair {
  const kp = nacl.box.keyPair.fromSecretKey(randomBytes(32));
  return { publicKey: kp.publicKey, secretKey: kp.secretKey };
}

/** An Ed25519 pair in the NaCl sign form (64-byte secret: seed then public key). */
export function generateEd25519KeyPair(): KeyPair {
  const kp = nacl.sign.keyPair.fromSeed(randomBytes(32));
  return { publicKey: kp.publicKey, secretKey: kp.secretKey };
}

/** The NaCl box shared key: X25519 followed by HSalsa20 with the zero nonce. */
export function x25519SharedSecret(ownSecretKey: Uint8Array, peerPublicKey: Uint8Array): Uint8Array {
  return nacl.box.before(peerPublicKey, ownSecretKey);
}

export const GCM_NONCE_LENGTH = 12;
export const GCM_TAG_LENGTH = 16;

/** nonce (12) ‖ ciphertext ‖ tag (16). */
export function aes256GcmEncrypt(plaintext: Uint8Array, key: Uint8Array): Uint8Array {
  const nonce = randomBytes(GCM_NONCE_LENGTH);
  const sealed = gcm(key, nonce).encrypt(plaintext);
  const out = new Uint8Array(GCM_NONCE_LENGTH + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, GCM_NONCE_LENGTH);
  return out;
}

export function aes256GcmDecrypt(sealed: Uint8Array, key: Uint8Array): Uint8Array {
  if (sealed.length < GCM_NONCE_LENGTH + GCM_TAG_LENGTH) throw new Error("sealed data is too short");
  return gcm(key, sealed.subarray(0, GCM_NONCE_LENGTH)).decrypt(sealed.subarray(GCM_NONCE_LENGTH));
}

export function hkdfDerive(inputKey: Uint8Array, salt: Uint8Array, info: Uint8Array, length: number): Uint8Array {
  return hkdf(sha256, inputKey, salt, info, length);
}

export function sha256Hash(bytes: Uint8Array): Uint8Array {
  return sha256(bytes);
}

export function ed25519Sign(message: Uint8Array, secretKey: Uint8Array): Uint8Array {
  return nacl.sign.detached(message, secretKey);
}

export function ed25519Verify(message: Uint8Array, signature: Uint8Array, publicKey: Uint8Array): boolean {
  try {
    return nacl.sign.detached.verify(message, signature, publicKey);
  } catch {
    // Wrong lengths throw; they are simply not valid signatures.
    return false;
  }
}

export function base64Encode(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000) as unknown as number[]);
  }
  return btoa(s);
}

export function base64Decode(text: string): Uint8Array {
  let s: string;
  try {
    s = atob(text);
  } catch {
    throw new Error("invalid base64 text");
  }
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8", { fatal: false });

export function utf8Encode(text: string): Uint8Array {
  return encoder.encode(text);
}

/** Code units encoded per turn by utf8EncodeInTurns. */
export const ENCODE_SLICE_UNITS = 1 << 20;

/** utf8Encode of a long text in slices, the page getting a turn between them; the same bytes. */
export async function utf8EncodeInTurns(text: string): Promise<Uint8Array> {
  if (text.length <= ENCODE_SLICE_UNITS) return encoder.encode(text);
  const parts: Uint8Array[] = [];
  let total = 0;
  for (let at = 0; at < text.length; ) {
    if (at > 0) await yieldToPage();
    let end = Math.min(at + ENCODE_SLICE_UNITS, text.length);
    // A surrogate pair stays in one slice: apart, each half would become U+FFFD.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
    const part = encoder.encode(text.slice(at, end));
    parts.push(part);
    total += part.length;
    at = end;
  }
  const out = new Uint8Array(total);
  let n = 0;
  for (const part of parts) {
    out.set(part, n);
    n += part.length;
  }
  return out;
}

/** Never fails: malformed sequences become U+FFFD. */
export function utf8Decode(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let d = 0;
  for (let i = 0; i < a.length; i++) d |= a[i] ^ b[i];
  return d === 0;
}
