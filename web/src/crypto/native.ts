// AES-256-GCM and Ed25519 through the platform's Web Crypto where it has them: native code that
// runs beside the page's thread instead of on it, so large items do not freeze the window. The
// script implementations remain the reference and the fallback; results are the same bytes.
import { gcm } from "@noble/ciphers/aes.js";
import { ed25519 } from "@noble/curves/ed25519.js";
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
const signKeys = new KeyCache();

const copy = (b: Uint8Array): Bytes => Uint8Array.from(b);

/**
 * Below this size the script implementation answers at once. The platform's answer comes back
 * as a task of the page, queued behind whatever the page has to do meanwhile (the history
 * redrawing for the item just copied), which costs far more than sealing a small item.
 */
export const NATIVE_MIN_BYTES = 16 * 1024;
const b64url = (b: Uint8Array) => base64Encode(b).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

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

export async function ed25519SignFast(message: Uint8Array, seed: Uint8Array, publicKey: Uint8Array): Promise<Uint8Array> {
  if (message.length < NATIVE_MIN_BYTES) return ed25519.sign(message, seed);
  const k = await signKeys.get(base64Encode(publicKey), "Ed25519", (api) =>
    api.importKey("jwk", { kty: "OKP", crv: "Ed25519", d: b64url(seed), x: b64url(publicKey) }, { name: "Ed25519" }, false, ["sign"]),
  );
  if (k) {
    try {
      return new Uint8Array(await globalThis.crypto.subtle.sign({ name: "Ed25519" }, k, message as Bytes));
    } catch {
      // fall through
    }
  }
  return ed25519.sign(message, seed);
}

/** True when the signature is valid; malformed input is simply not valid. */
export async function ed25519VerifyFast(signature: Uint8Array, message: Uint8Array, publicKey: Uint8Array): Promise<boolean> {
  const k =
    publicKey.length === 32
      ? await verifyKeys.get(base64Encode(publicKey), "Ed25519", (api) =>
          api.importKey("raw", copy(publicKey), { name: "Ed25519" }, false, ["verify"]),
        )
      : null;
  if (k && signature.length === 64) {
    try {
      return await globalThis.crypto.subtle.verify({ name: "Ed25519" }, k, signature as Bytes, message as Bytes);
    } catch {
      return false;
    }
  }
  try {
    return ed25519.verify(signature, message, publicKey);
  } catch {
    return false;
  }
}
