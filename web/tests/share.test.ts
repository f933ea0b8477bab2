import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { describe, expect, it } from "vitest";
import { aes256GcmDecrypt, base64Decode, base64Encode, utf8Decode } from "../src/crypto/primitives";
import {
  createShareLink,
  DEFAULT_SHARE_OPTIONS,
  openSealedShare,
  openShareLink,
  parseShareLink,
  sealShare,
  shareKeyText,
  ShareOpenError,
  type ShareOptions,
} from "../src/share/shareLink";
import { signIn, useFakeService } from "./support/service";

const source = { content: "the secret text", contentType: "text", preview: "the secret text" };
const opts = (over: Partial<ShareOptions> = {}): ShareOptions => ({ ...DEFAULT_SHARE_OPTIONS, ...over });
const open = (b64: string, key: Uint8Array) => utf8Decode(aes256GcmDecrypt(base64Decode(b64), key));

describe("sealing", () => {
  it("sends the defaults: a day, unlimited views, no password, fields in order", () => {
    const { body } = sealShare(source, opts());
    expect(Object.keys(body)).toEqual([
      "encrypted_content",
      "encryption_key_hash",
      "expires_in_seconds",
      "content_type_hint",
      "encrypted_metadata",
      "max_views",
    ]);
    expect(body.expires_in_seconds).toBe(86400);
    expect(body.max_views).toBeNull();
    expect(body.content_type_hint).toBe("text");
  });

  it.each([
    [{ expiry: "1h" }, "expires_in_seconds", 3600],
    [{ expiry: "7d" }, "expires_in_seconds", 604800],
    [{ expiry: "30d" }, "expires_in_seconds", 2592000],
    [{ maxViews: "1" }, "max_views", 1],
    [{ maxViews: "5" }, "max_views", 5],
    [{ maxViews: "10" }, "max_views", 10],
  ] as const)("%o sends %s %d", (over, field, value) => {
    expect(sealShare(source, opts(over)).body[field]).toBe(value);
  });

  it("derives the password check value from the password and the key; a blank counts", () => {
    expect(sealShare(source, opts({ password: "" })).body).not.toHaveProperty("password_hash");
    const { key, body } = sealShare(source, opts({ password: " " }));
    const expected = hkdf(sha256, new TextEncoder().encode(" "), key, new TextEncoder().encode("nembrook-share-password"), 32);
    expect(body.password_hash).toBe(base64Encode(expected));
  });

  it("seals content and metadata under the key with fresh nonces, and hashes the key", () => {
    const long = { content: "c".repeat(600), contentType: "code", preview: "p".repeat(500) };
    const { key, body } = sealShare(long, opts());
    expect(open(body.encrypted_content, key)).toBe(long.content);
    expect(open(body.encrypted_metadata, key)).toBe(JSON.stringify({ content_type: "code", preview: "p".repeat(100) }));
    expect(body.encryption_key_hash).toBe(base64Encode(sha256(key)));
    const n1 = base64Decode(body.encrypted_content).slice(0, 12);
    const n2 = base64Decode(body.encrypted_metadata).slice(0, 12);
    expect(n1).not.toEqual(n2);
  });

  it("takes the content for the metadata preview when the item has none", () => {
    const { key, body } = sealShare({ content: "x".repeat(150), contentType: "text", preview: "" }, opts());
    expect(JSON.parse(open(body.encrypted_metadata, key)).preview).toBe("x".repeat(100));
  });

  it("uses a new key every time", () => {
    const a = sealShare(source, opts());
    const b = sealShare(source, opts());
    expect(a.key).not.toEqual(b.key);
    expect(a.body.encrypted_content).not.toBe(b.body.encrypted_content);
    expect(a.body.encryption_key_hash).not.toBe(b.body.encryption_key_hash);
  });

  it("writes the key as 43 URL-safe characters that read back", () => {
    for (let i = 0; i < 20; i++) {
      const { key } = sealShare(source, opts());
      const text = shareKeyText(key);
      expect(text).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(parseShareLink(`https://s.example/x#${text}`).key).toEqual(key);
    }
  });
});

describe("opening", () => {
  it("opens with the right key and password and refuses anything else", () => {
    const { key, body } = sealShare(source, opts({ password: "pw" }));
    expect(openSealedShare(body, key, "pw")).toEqual({
      content: source.content,
      metadata: { content_type: "text", preview: source.preview },
    });
    expect(() => openSealedShare(body, key, "nope")).toThrow(ShareOpenError);
    const other = sealShare(source, opts()).key;
    expect(() => openSealedShare(body, other, "pw")).toThrow(/key does not match/);
  });

  it("refuses a link without a key or with a short one", () => {
    expect(() => parseShareLink("https://s.example/x")).toThrow();
    expect(() => parseShareLink("https://s.example/x#abcd")).toThrow();
  });
});

describe("through the service", () => {
  const h = useFakeService();
  const login = () => {
    const user = h.service.addUser({ email: "share@example.com" });
    signIn(h, h.service.issueTokens(user));
  };

  it("stores only sealed content, puts the key after '#', and the link opens again", async () => {
    login();
    const password = "correct horse battery";
    const link = await createShareLink(source, opts({ password, maxViews: "1" }));
    const [req] = h.service.requestsTo("/api/v1/sync/share", "POST");
    const { address, key } = parseShareLink(link);
    expect(address).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/s\/[\w-]+$/);

    const sent = JSON.stringify(req.body);
    expect(sent).not.toContain(source.content);
    expect(sent).not.toContain(password);
    expect(sent).not.toContain(shareKeyText(key));
    expect(sent).not.toContain(base64Encode(key));
    expect(req.search).toBe("");
    expect(req.path).not.toContain(shareKeyText(key));

    expect((await openShareLink(link, password)).content).toBe(source.content);
    await expect(openShareLink(link, "wrong")).rejects.toThrow("Wrong password");
  });

  it("gives an empty link when the reply has no address, and takes `url` or `link` otherwise", async () => {
    login();
    h.service.inject({ method: "POST", path: "/api/v1/sync/share", status: 201, body: { token: "t" } });
    expect(await createShareLink(source, opts())).toBe("");
    for (const field of ["url", "link"]) {
      h.service.inject({ method: "POST", path: "/api/v1/sync/share", status: 201, body: { [field]: "https://s.example/abc" } });
      expect(await createShareLink(source, opts())).toMatch(/^https:\/\/s\.example\/abc#[\w-]{43}$/);
    }
  });
});
