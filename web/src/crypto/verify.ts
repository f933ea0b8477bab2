// Ed25519 verification through the platform's Web Crypto where it has Ed25519 (native, a
// fraction of a millisecond), else the script implementation. Imported keys are kept per
// signing key, since the same few senders sign everything we open.
import { ed25519 } from "@noble/curves/ed25519.js";
import { base64Encode } from "./primitives";

const MAX_KEYS = 256;
const imported = new Map<string, Promise<CryptoKey | null>>();
let platformHasEd25519: boolean | null = null;

function subtle(): SubtleCrypto | null {
  return platformHasEd25519 === false ? null : (globalThis.crypto?.subtle ?? null);
}

function importedKey(publicKey: Uint8Array): Promise<CryptoKey | null> | null {
  const api = subtle();
  if (!api || publicKey.length !== 32) return null;
  const id = base64Encode(publicKey);
  let key = imported.get(id);
  if (!key) {
    key = api.importKey("raw", Uint8Array.from(publicKey), { name: "Ed25519" }, false, ["verify"]).then(
      (k) => {
        platformHasEd25519 = true;
        return k;
      },
      () => {
        // No Ed25519 here (an older engine): the script path for good.
        if (platformHasEd25519 === null) platformHasEd25519 = false;
        return null;
      },
    );
    if (imported.size >= MAX_KEYS) imported.delete(imported.keys().next().value!);
    imported.set(id, key);
  }
  return key;
}

/** True when the signature is valid; malformed input is simply not valid. */
export async function ed25519VerifyFast(signature: Uint8Array, message: Uint8Array, publicKey: Uint8Array): Promise<boolean> {
  const pending = importedKey(publicKey);
  const key = pending ? await pending : null;
  if (key && signature.length === 64) {
    try {
      return await globalThis.crypto.subtle.verify({ name: "Ed25519" }, key, signature as Uint8Array<ArrayBuffer>, message as Uint8Array<ArrayBuffer>);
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
