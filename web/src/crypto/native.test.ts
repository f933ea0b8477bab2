// The platform's AES-GCM and Ed25519 and the script implementations must give the same bytes:
// items sealed on one device are opened on another, which may have only one of the two.
import { afterEach, describe, expect, it, vi } from "vitest";
import { gcm } from "@noble/ciphers/aes.js";
import { ed25519 } from "@noble/curves/ed25519.js";
import { NATIVE_MIN_BYTES, PLATFORM_ED25519_MAX_BYTES, aesGcmOpen, aesGcmSeal, ed25519SignFast, ed25519VerifyFast } from "./native";
import { randomBytes, utf8Encode } from "./primitives";

afterEach(() => {
  vi.unstubAllGlobals();
});

const platform = globalThis.crypto;
/** Random bytes of any length (the random source gives at most 64 KiB at once). */
const bytes = (n: number) => {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 65536) out.set(randomBytes(Math.min(65536, n - i)), i);
  return out;
};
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

  it.each([300, NATIVE_MIN_BYTES + 5, PLATFORM_ED25519_MAX_BYTES + 1, 200 * 1024 + 3])("Ed25519 signatures of %i bytes are the reference ones and verify only for the signed bytes and key", async (n) => {
    const seed = randomBytes(32);
    const pub = ed25519.getPublicKey(seed);
    const message = bytes(n);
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

describe("Ed25519 of messages too large for the platform", () => {
  const L = 2n ** 252n + 27742317777372353535851937790883648493n;
  const le32 = (n: bigint) => Uint8Array.from({ length: 32 }, (_, i) => Number((n >> BigInt(8 * i)) & 0xffn));
  const seed = randomBytes(32);
  const pub = ed25519.getPublicKey(seed);
  const message = randomBytes(PLATFORM_ED25519_MAX_BYTES + 100);
  const good = ed25519.sign(message, seed);
  // A point of order 2 (y = -1) and the identity (y = 1), and y = 1 written unreduced (y + p).
  const order2 = le32(2n ** 255n - 20n);
  const identity = le32(1n);
  const unreduced = le32(2n ** 255n - 18n);
  const withS = (s: bigint) => Uint8Array.from([...good.subarray(0, 32), ...le32(s)]);
  const withR = (r: Uint8Array) => Uint8Array.from([...r, ...good.subarray(32)]);

  it.each<[string, Uint8Array, Uint8Array]>([
    ["the valid signature", good, pub],
    ["a changed R", Uint8Array.from(good, (b, i) => (i === 3 ? b ^ 4 : b)), pub],
    ["a changed S", Uint8Array.from(good, (b, i) => (i === 40 ? b ^ 4 : b)), pub],
    ["S plus the group order", withS(BigInt("0x" + Buffer.from(good.subarray(32)).reverse().toString("hex")) + L), pub],
    ["S equal to the group order", withS(L), pub],
    ["R of order 2", withR(order2), pub],
    ["R the identity written unreduced", withR(unreduced), pub],
    ["a public key of order 2", good, order2],
    ["the identity as public key", good, identity],
    ["a public key that is no point", good, le32(2n)],
  ])("give the reference answer for %s", async (_name, signature, key) => {
    let reference: boolean;
    try {
      reference = ed25519.verify(signature, message, key);
    } catch {
      reference = false;
    }
    expect(await ed25519VerifyFast(signature, message, key)).toBe(reference);
  });

  it("answer as the reference for the identity key with R the identity and S zero", async () => {
    // The identity public key with S = 0 and R = identity verifies for any message (ZIP 215).
    const sig = Uint8Array.from([...identity, ...new Uint8Array(32)]);
    expect(await ed25519VerifyFast(sig, message, identity)).toBe(ed25519.verify(sig, message, identity));
  });
});
