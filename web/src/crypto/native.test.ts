// The platform's AES-GCM and Ed25519 and the script implementations must give the same bytes:
// items sealed on one device are opened on another, which may have only one of the two.
import { afterEach, describe, expect, it, vi } from "vitest";
import { gcm } from "@noble/ciphers/aes.js";
import { ed25519 } from "@noble/curves/ed25519.js";
import { NATIVE_MIN_BYTES, aesGcmOpen, aesGcmSeal, ed25519SignFast, ed25519VerifyFast } from "./native";
import { randomBytes, utf8Encode } from "./primitives";

afterEach(() => {
  vi.unstubAllGlobals();
});

const platform = globalThis.crypto;
const withoutPlatform = () => vi.stubGlobal("crypto", { getRandomValues: <T extends ArrayBufferView>(b: T) => platform.getRandomValues(b as never) as T });

describe.each([
  ["the platform", () => undefined],
  ["the script fallback", withoutPlatform],
])("through %s", (_name, setUp) => {
  it.each([0, 1, 4096, NATIVE_MIN_BYTES + 5])("AES-256-GCM of %i bytes with associated data matches the reference and refuses a changed byte", async (n) => {
    const [key, nonce, data] = [randomBytes(32), randomBytes(12), randomBytes(n)];
    const aad = utf8Encode("dev-a|v1:s|0|text");
    const reference = gcm(key, nonce, aad).encrypt(data);
    setUp();
    const sealed = await aesGcmSeal(key, nonce, data, aad);
    expect(sealed).toEqual(reference);
    expect(await aesGcmOpen(key, nonce, sealed, aad)).toEqual(data);
    const changed = sealed.slice();
    changed[changed.length - 1] ^= 1;
    await expect(aesGcmOpen(key, nonce, changed, aad)).rejects.toThrow(/invalid tag/);
    await expect(aesGcmOpen(key, nonce, sealed, utf8Encode("dev-a|v1:s|1|text"))).rejects.toThrow(/invalid tag/);
  });

  it.each([300, NATIVE_MIN_BYTES + 5])("Ed25519 signatures of %i bytes are the reference ones and verify only for the signed bytes and key", async (n) => {
    const seed = randomBytes(32);
    const pub = ed25519.getPublicKey(seed);
    const message = randomBytes(n);
    const reference = ed25519.sign(message, seed);
    setUp();
    const signature = await ed25519SignFast(message, seed, pub);
    expect(signature).toEqual(reference);
    expect(await ed25519VerifyFast(signature, message, pub)).toBe(true);
    const other = message.slice();
    other[0] ^= 1;
    expect(await ed25519VerifyFast(signature, other, pub)).toBe(false);
    expect(await ed25519VerifyFast(signature, message, ed25519.getPublicKey(randomBytes(32)))).toBe(false);
    expect(await ed25519VerifyFast(signature.subarray(0, 10), message, pub)).toBe(false);
    expect(await ed25519VerifyFast(signature, message, pub.subarray(0, 31))).toBe(false);
  });
});

describe("small items", () => {
  it("are sealed and signed without waiting a turn of the page", async () => {
    const [key, nonce, seed] = [randomBytes(32), randomBytes(12), randomBytes(32)];
    const data = randomBytes(NATIVE_MIN_BYTES - 64);
    let turn = false;
    setTimeout(() => (turn = true), 0);
    const sealed = await aesGcmSeal(key, nonce, data, new Uint8Array(0));
    await ed25519SignFast(sealed, seed, ed25519.getPublicKey(seed));
    expect(turn).toBe(false);
  });
});
