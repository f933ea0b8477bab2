// AES-256-GCM through the platform's Web Crypto where it has it: native code that runs beside
// the page's thread instead of on it, so large items do not freeze the window. Ed25519 goes to
// the platform only for messages it is known to survive (the web view's libgcrypt aborts the
// whole web process on larger ones); above that the script hashes the message in slices. The
// script implementations remain the reference and the fallback; results are the same bytes.
import { gcm } from "@noble/ciphers/aes.js";
import { ed25519 } from "@noble/curves/ed25519.js";
import { sha512 } from "@noble/hashes/sha2.js";
import { bytesToNumberLE } from "@noble/curves/utils.js";
import { yieldToPage } from "../lib/yield";
import { base64Encode } from "./primitives";

type Bytes = Uint8Array<ArrayBuffer>;
const MAX_KEYS = 256;
/** Per algorithm: null untested, then whether the platform has it. */
const available: Record<"AES-GCM" | "Ed25519", boolean | null> = { "AES-GCM": null, Ed25519: null };

function subtle(alg: keyof typeof available): SubtleCrypto | null {
  return available[alg] === false ? null : (globalThis.crypto?.subtle ?? null);
}

/** Imported keys, kept per key bytes: the same few keys serve every item. */
class KeyCache {
  private keys = new Map<string, Promise<CryptoKey | null>>();
  get(id: string, alg: keyof typeof available, load: (api: SubtleCrypto) => Promise<CryptoKey>): Promise<CryptoKey | null> | null {
    const api = subtle(alg);
    if (!api) return null;
    let key = this.keys.get(id);
    if (!key) {
      key = load(api).then(
        (k) => {
          available[alg] = true;
          return k;
        },
        () => {
          if (available[alg] === null) available[alg] = false;
          return null;
        },
      );
      if (this.keys.size >= MAX_KEYS) this.keys.delete(this.keys.keys().next().value!);
      this.keys.set(id, key);
    }
    return key;
  }
}

const verifyKeys = new KeyCache();

const copy = (b: Uint8Array): Bytes => new Uint8Array(b);

/**
 * Below this size the script implementation answers at once. The platform's answer comes back
 * as a task of the page, queued behind whatever the page has to do meanwhile (the history
 * redrawing for the item just copied), which costs far more than sealing a small item.
 */
export const NATIVE_MIN_BYTES = 16 * 1024;
/**
 * The largest message the platform's Ed25519 is given. In the web view it runs on libgcrypt,
 * which aborts the whole web process when a message to sign or verify reaches about 64 KiB
 * (from 65 531 to 65 536 bytes, varying from run to run) and once failed a sign at 60 KiB; it
 * stays well clear of that. Its AES-GCM held at every size tried, up to 40 MiB.
 */
export const PLATFORM_ED25519_MAX_BYTES = 32 * 1024;

// Session keys are imported once per key object (held by its session), never copied as text.
const aesKeys = new WeakMap<Uint8Array, Promise<CryptoKey | null>>();

function aesKey(key: Uint8Array): Promise<CryptoKey | null> | null {
  const api = subtle("AES-GCM");
  if (!api) return null;
  let k = aesKeys.get(key);
  if (!k) {
    k = api.importKey("raw", copy(key), "AES-GCM", false, ["encrypt", "decrypt"]).then(
      (imported) => {
        available["AES-GCM"] = true;
        return imported;
      },
      () => {
        if (available["AES-GCM"] === null) available["AES-GCM"] = false;
        return null;
      },
    );
    aesKeys.set(key, k);
  }
  return k;
}

async function aesGcm(op: "encrypt" | "decrypt", key: Uint8Array, nonce: Uint8Array, data: Uint8Array, aad: Uint8Array): Promise<Uint8Array> {
  const k = data.length < NATIVE_MIN_BYTES ? null : await aesKey(key);
  if (k) {
    try {
      const params = { name: "AES-GCM", iv: copy(nonce), additionalData: copy(aad) };
      return new Uint8Array(await globalThis.crypto.subtle[op](params, k, data as Bytes));
    } catch {
      // The script implementation answers instead, a failure with its usual error.
    }
  }
  return op === "encrypt" ? gcm(key, nonce, aad).encrypt(data) : gcm(key, nonce, aad).decrypt(data);
}

/** Ciphertext followed by the 16-byte tag. */
export const aesGcmSeal = (key: Uint8Array, nonce: Uint8Array, plaintext: Uint8Array, aad: Uint8Array) =>
  aesGcm("encrypt", key, nonce, plaintext, aad);

/** The plaintext; a tag that does not verify fails with the cipher's own error. */
export const aesGcmOpen = (key: Uint8Array, nonce: Uint8Array, sealed: Uint8Array, aad: Uint8Array) =>
  aesGcm("decrypt", key, nonce, sealed, aad);

/** Ed25519 with the message hashed in slices: the page gets a turn between them. */
const Point = ed25519.Point;
const modL = (digest: Uint8Array) => Point.Fn.create(bytesToNumberLE(digest));
const HASH_SLICE_BYTES = 64 * 1024;
const HASH_TURN_MS = 8;

async function sha512InTurns(...parts: Uint8Array[]): Promise<Uint8Array> {
  const h = sha512.create();
  let turnStart = performance.now();
  for (const part of parts) {
    for (let i = 0; i < part.length; i += HASH_SLICE_BYTES) {
      if (performance.now() - turnStart > HASH_TURN_MS) {
        await yieldToPage();
        turnStart = performance.now();
      }
      h.update(part.subarray(i, i + HASH_SLICE_BYTES));
    }
  }
  return h.digest();
}

/** As ed25519.sign (RFC 8032), the same bytes; `publicKey` is the seed's own. */
async function signInTurns(message: Uint8Array, seed: Uint8Array, publicKey: Uint8Array): Promise<Uint8Array> {
  const [msg, pub] = [copy(message), copy(publicKey)];
  const expanded = sha512(seed);
  const head = expanded.slice(0, 32);
  head[0] &= 248;
  head[31] = (head[31] & 127) | 64;
  const scalar = modL(head);
  const r = modL(await sha512InTurns(expanded.subarray(32), msg));
  const R = Point.BASE.multiply(r).toBytes();
  const k = modL(await sha512InTurns(R, pub, msg));
  const out = new Uint8Array(64);
  out.set(R);
  out.set(Point.Fn.toBytes(Point.Fn.create(r + k * scalar)), 32);
  return out;
}

/** As ed25519.verify with its defaults (ZIP 215 decoding, the cofactored equation). */
async function verifyInTurns(signature: Uint8Array, message: Uint8Array, publicKey: Uint8Array): Promise<boolean> {
  if (signature.length !== 64 || publicKey.length !== 32) return false;
  const [sig, pub, msg] = [copy(signature), copy(publicKey), copy(message)];
  let A, R, SB;
  try {
    A = Point.fromBytes(pub, true);
    R = Point.fromBytes(sig.subarray(0, 32), true);
    SB = Point.BASE.multiplyUnsafe(bytesToNumberLE(sig.subarray(32)));
  } catch {
    return false;
  }
  const k = modL(await sha512InTurns(sig.subarray(0, 32), pub, msg));
  return R.add(A.multiplyUnsafe(k)).subtract(SB).clearCofactor().is0();
}

/**
 * Signs with the script implementation: the platform's Ed25519 ends the whole web process on
 * large messages, and below that size the script answers without waiting a turn.
 */
export async function ed25519SignFast(message: Uint8Array, seed: Uint8Array, publicKey: Uint8Array): Promise<Uint8Array> {
  if (message.length <= HASH_SLICE_BYTES) return ed25519.sign(message, seed);
  return signInTurns(message, seed, publicKey);
}

/**
 * True when the signature is valid; malformed input is simply not valid. The platform answers
 * only a yes: its no (or its failure) is asked of the script again, so a fault of the
 * platform's cannot throw a valid item away.
 */
export async function ed25519VerifyFast(signature: Uint8Array, message: Uint8Array, publicKey: Uint8Array): Promise<boolean> {
  if (message.length > PLATFORM_ED25519_MAX_BYTES) return verifyInTurns(signature, message, publicKey);
  const k =
    publicKey.length === 32 && signature.length === 64
      ? await verifyKeys.get(base64Encode(publicKey), "Ed25519", (api) =>
          api.importKey("raw", copy(publicKey), { name: "Ed25519" }, false, ["verify"]),
        )
      : null;
  if (k) {
    try {
      if (await globalThis.crypto.subtle.verify({ name: "Ed25519" }, k, signature as Bytes, message as Bytes)) return true;
    } catch {
      // the script answers
    }
  }
  try {
    return ed25519.verify(signature, message, publicKey);
  } catch {
    return false;
  }
}
