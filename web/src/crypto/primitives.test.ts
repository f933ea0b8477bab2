import { bytesToHex, hexToBytes } from "@noble/hashes/utils.js";
import { x25519 } from "@noble/curves/ed25519.js";
import {
  aes256GcmDecrypt,
  aes256GcmEncrypt,
  base64Decode,
  base64Encode,
  bytesEqual,
  ed25519Sign,
  ed25519Verify,
  generateEd25519KeyPair,
  generateX25519KeyPair,
  hkdfDerive,
  setRandomSource,
  sha256Hash,
  utf8Decode,
  utf8Encode,
  x25519SharedSecret,
} from "./primitives";
import { buildAad, sealEnvelope, openEnvelope } from "./envelope";
import { seededRandom } from "./testing";
import nacl from "tweetnacl";

const h = hexToBytes;
const fixed = (hex: string) => () => h(hex);

afterEach(() => setRandomSource(null));

describe("published vectors", () => {
  it.each([
    {
      name: "RFC 5869 case 1",
      ikm: "0b".repeat(22),
      salt: "000102030405060708090a0b0c",
      info: "f0f1f2f3f4f5f6f7f8f9",
      len: 42,
      okm: "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865",
    },
    {
      name: "RFC 5869 case 3 (empty salt and info)",
      ikm: "0b".repeat(22),
      salt: "",
      info: "",
      len: 42,
      okm: "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8",
    },
  ])("$name", ({ ikm, salt, info, len, okm }) => {
    expect(bytesToHex(hkdfDerive(h(ikm), h(salt), h(info), len))).toBe(okm);
  });

  it("SHA-256 of 'abc'", () => {
    expect(bytesToHex(sha256Hash(utf8Encode("abc")))).toBe(
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    );
  });

  const alice = {
    sk: "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
    pk: "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
  };
  const bob = {
    sk: "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
    pk: "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
  };

  it("RFC 7748 X25519 key pairs and shared secret", () => {
    setRandomSource(fixed(alice.sk));
    expect(bytesToHex(generateX25519KeyPair().publicKey)).toBe(alice.pk);
    setRandomSource(fixed(bob.sk));
    expect(bytesToHex(generateX25519KeyPair().publicKey)).toBe(bob.pk);
    const shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    expect(bytesToHex(x25519.getSharedSecret(h(alice.sk), h(bob.pk)))).toBe(shared);
    expect(bytesToHex(x25519.getSharedSecret(h(bob.sk), h(alice.pk)))).toBe(shared);
  });

  it("NaCl box.before: the shared key of the pairwise channel", () => {
    const k = "1b27556473e985d462cd51197a9a46c76009549eac6474f206c4ee0844f68389";
    expect(bytesToHex(x25519SharedSecret(h(alice.sk), h(bob.pk)))).toBe(k);
    expect(bytesToHex(x25519SharedSecret(h(bob.sk), h(alice.pk)))).toBe(k);
  });

  it.each([
    {
      seed: "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
      pk: "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
      msg: "",
      sig: "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
    },
    {
      seed: "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
      pk: "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
      msg: "72",
      sig: "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
    },
    {
      seed: "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
      pk: "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
      msg: "af82",
      sig: "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a",
    },
  ])("RFC 8032 Ed25519, message '$msg'", ({ seed, pk, msg, sig }) => {
    setRandomSource(fixed(seed));
    const pair = generateEd25519KeyPair();
    expect(bytesToHex(pair.publicKey)).toBe(pk);
    expect(bytesToHex(pair.secretKey)).toBe(seed + pk);
    expect(bytesToHex(ed25519Sign(h(msg), pair.secretKey))).toBe(sig);
    expect(ed25519Verify(h(msg), h(sig), h(pk))).toBe(true);
    const bad = h(sig);
    bad[10] ^= 1;
    expect(ed25519Verify(h(msg), bad, h(pk))).toBe(false);
    expect(ed25519Verify(h(msg), bad.subarray(0, 10), h(pk))).toBe(false);
  });

  it.each([
    { name: "empty", key: "00".repeat(32), iv: "00".repeat(12), pt: "", ct: "", tag: "530f8afbc74536b9a963b4f1c4cb738b" },
    {
      name: "one zero block",
      key: "00".repeat(32),
      iv: "00".repeat(12),
      pt: "00".repeat(16),
      ct: "cea7403d4d606b6e074ec5d3baf39d18",
      tag: "d0d1c8a799996bf0265b98b5d48ab919",
    },
  ])("AES-256-GCM with a fixed nonce: $name", ({ key, iv, pt, ct, tag }) => {
    setRandomSource(fixed(iv));
    const sealed = aes256GcmEncrypt(h(pt), h(key));
    expect(bytesToHex(sealed)).toBe(iv + ct + tag);
    expect(bytesToHex(aes256GcmDecrypt(sealed, h(key)))).toBe(pt);
  });

  it("AES-256-GCM with associated data, as the envelope uses it", () => {
    const key = h("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const iv = "cafebabefacedbaddecaf888";
    const pt = h(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
    );
    const aad = h("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    setRandomSource(fixed(iv));
    const env = sealEnvelope(key, pt, aad);
    expect(bytesToHex(env)).toBe(
      "01" +
        iv +
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662" +
        "76fc6ece0f4e1768cddf8853bb2d551b",
    );
    expect(openEnvelope(key, env, aad)).toEqual(pt);
    expect(() => openEnvelope(key, env, aad.subarray(1))).toThrow();
  });
});

describe("primitives", () => {
  it("AES-256-GCM refuses a changed byte and a wrong key", () => {
    setRandomSource(seededRandom("gcm"));
    const key = new Uint8Array(32).fill(7);
    const sealed = aes256GcmEncrypt(utf8Encode("secret"), key);
    expect(sealed.length).toBe(12 + 6 + 16);
    for (const at of [0, 12, sealed.length - 1]) {
      const bad = sealed.slice();
      bad[at] ^= 0x80;
      expect(() => aes256GcmDecrypt(bad, key)).toThrow();
    }
    expect(() => aes256GcmDecrypt(sealed, new Uint8Array(32))).toThrow();
    expect(() => aes256GcmDecrypt(sealed.subarray(0, 20), key)).toThrow();
  });

  it("fresh nonces make two encryptions of the same bytes differ", () => {
    const key = new Uint8Array(32);
    const a = aes256GcmEncrypt(utf8Encode("x"), key);
    const b = aes256GcmEncrypt(utf8Encode("x"), key);
    expect(bytesToHex(a)).not.toBe(bytesToHex(b));
  });

  it("the box shared key agrees between two generated pairs", () => {
    const a = generateX25519KeyPair();
    const b = generateX25519KeyPair();
    expect(x25519SharedSecret(a.secretKey, b.publicKey)).toEqual(x25519SharedSecret(b.secretKey, a.publicKey));
    expect(x25519SharedSecret(a.secretKey, b.publicKey)).toEqual(nacl.box.before(b.publicKey, a.secretKey));
  });

  it.each([
    ["", ""],
    ["f", "Zg=="],
    ["fo", "Zm8="],
    ["foo", "Zm9v"],
    ["foobar", "Zm9vYmFy"],
  ])("base64 of %j is %j (RFC 4648)", (text, b64) => {
    expect(base64Encode(utf8Encode(text))).toBe(b64);
    expect(utf8Decode(base64Decode(b64))).toBe(text);
  });

  it("base64 round-trips every byte value and large inputs, and refuses garbage", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(base64Decode(base64Encode(all))).toEqual(all);
    const big = seededRandom("big")(100_001);
    expect(bytesEqual(base64Decode(base64Encode(big)), big)).toBe(true);
    expect(() => base64Decode("not base64!")).toThrow();
  });

  it("UTF-8 handles non-ASCII text and replaces malformed bytes instead of failing", () => {
    const text = "Grüße — 剪贴板 📋";
    expect(utf8Decode(utf8Encode(text))).toBe(text);
    expect(utf8Decode(new Uint8Array([0x61, 0xff, 0x62]))).toBe("a\ufffdb");
  });

  it("buildAad joins the four fields with bars", () => {
    expect(utf8Decode(buildAad("dev-a", "v1:x", 0, "text"))).toBe("dev-a|v1:x|0|text");
    expect(utf8Decode(buildAad("dev-a", "v1:x", 12, "image"))).toBe("dev-a|v1:x|12|image");
  });
});
