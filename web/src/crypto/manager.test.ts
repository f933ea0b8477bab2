import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import {
  CRYPTO_KEYS,
  CryptoManager,
  answerSessionKeyRequest,
  getCryptoManager,
  initCryptoManager,
  resetCryptoManager,
} from "./manager";
import {
  GROUP_SESSION_MAX_SKIP,
  chainStep,
  createOutboundGroupSession,
  exportGroupSession,
  groupEncrypt,
  pairwiseSeal,
  createPairwiseSession,
} from "./groupSession";
import { ENCODE_SLICE_UNITS, base64Decode, base64Encode, bytesEqual, setRandomSource, utf8Encode, utf8EncodeInTurns } from "./primitives";
import { memoryLocalStore, memorySecretStore, seededRandom } from "./testing";

const HOUR = 3_600_000;

function device(name: string, clock = { t: 1_700_000_000_000 }) {
  const secretStore = memorySecretStore();
  const localStore = memoryLocalStore();
  const manager = new CryptoManager({ secretStore, localStore, now: () => clock.t });
  return { name, clock, secretStore, localStore, manager };
}

async function pair() {
  const a = device("a");
  const b = device("b", a.clock);
  await a.manager.initialize();
  await b.manager.initialize();
  return { a, b, aKey: a.manager.getPublicKeys().identityKey, bKey: b.manager.getPublicKeys().identityKey };
}

/** Hands a's current group session to b over the pairwise channel. */
function handOver(a: CryptoManager, b: CryptoManager) {
  const sealed = a.encryptSessionKey(b.getPublicKeys().identityKey);
  return b.importSessionKey(sealed, a.getPublicKeys().identityKey);
}

beforeEach(() => setRandomSource(seededRandom(expect.getState().currentTestName ?? "x")));
afterEach(() => {
  setRandomSource(null);
  resetCryptoManager();
});

describe("key storage", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge();
    localStorage.clear();
  });
  afterEach(() => fake.uninstall());

  it("keeps secret halves in the secret store and public halves in local storage, and restores them", async () => {
    const first = new CryptoManager();
    await first.initialize();
    const keys = first.getPublicKeys();
    expect([...fake.secrets.keys()].sort()).toEqual([CRYPTO_KEYS.identitySecret, CRYPTO_KEYS.signingSecret]);
    expect(base64Decode(fake.secrets.get(CRYPTO_KEYS.identitySecret)!).length).toBe(32);
    expect(base64Decode(fake.secrets.get(CRYPTO_KEYS.signingSecret)!).length).toBe(64);
    expect(localStorage.getItem("nembrook.crypto.identity.public")).toBe(keys.identityKey);
    expect(localStorage.getItem("nembrook.crypto.signing.public")).toBe(keys.signingKey);
    for (let i = 0; i < localStorage.length; i++) {
      expect(localStorage.key(i)).not.toMatch(/secret/);
    }

    const second = new CryptoManager();
    await second.initialize();
    expect(second.getPublicKeys()).toEqual(keys);
  });

  it("a secret store that cannot be read fails the start and nothing is overwritten", async () => {
    await new CryptoManager().initialize();
    const before = new Map(fake.secrets);
    const publicBefore = localStorage.getItem(CRYPTO_KEYS.identityPublic);
    fake.failSecretReads = true;

    await expect(initCryptoManager()).rejects.toThrow("Secret store error: locked");
    expect(() => getCryptoManager()).toThrow("CryptoManager not initialized");
    expect(fake.secrets).toEqual(before);
    expect(fake.calls.filter((c) => c.cmd === "secret_write")).toHaveLength(2); // the first start only
    expect(localStorage.getItem(CRYPTO_KEYS.identityPublic)).toBe(publicBefore);

    fake.failSecretReads = false;
    const manager = await initCryptoManager();
    expect(manager.getPublicKeys().identityKey).toBe(publicBefore);
  });

  it("initCryptoManager starts the manager once for concurrent callers", async () => {
    expect(() => getCryptoManager()).toThrow("CryptoManager not initialized");
    const [m1, m2] = await Promise.all([initCryptoManager(), initCryptoManager()]);
    expect(m1).toBe(m2);
    expect(await initCryptoManager()).toBe(m1);
    expect(getCryptoManager()).toBe(m1);
    expect(fake.calls.filter((c) => c.cmd === "secret_write")).toHaveLength(2);
  });
});

describe("initialize with partial stored sets", () => {
  it("a missing signing secret makes a complete new set of both pairs", async () => {
    const d = device("d");
    await d.manager.initialize();
    const old = d.manager.getPublicKeys();
    const oldIdentitySecret = d.secretStore.entries.get(CRYPTO_KEYS.identitySecret);
    d.secretStore.entries.delete(CRYPTO_KEYS.signingSecret);

    const again = new CryptoManager({ secretStore: d.secretStore, localStore: d.localStore });
    await again.initialize();
    const fresh = again.getPublicKeys();
    expect(fresh.identityKey).not.toBe(old.identityKey);
    expect(fresh.signingKey).not.toBe(old.signingKey);
    expect(d.secretStore.entries.get(CRYPTO_KEYS.identitySecret)).not.toBe(oldIdentitySecret);
    expect(d.localStore.get(CRYPTO_KEYS.identityPublic)).toBe(fresh.identityKey);
    expect(d.localStore.get(CRYPTO_KEYS.signingPublic)).toBe(fresh.signingKey);
  });

  it("lost public mirrors are rebuilt from the stored secrets instead of replacing them", async () => {
    const d = device("d");
    await d.manager.initialize();
    const old = d.manager.getPublicKeys();
    d.localStore.entries.clear();
    const again = new CryptoManager({ secretStore: d.secretStore, localStore: d.localStore });
    await again.initialize();
    expect(again.getPublicKeys()).toEqual(old);
    expect(d.localStore.get(CRYPTO_KEYS.identityPublic)).toBe(old.identityKey);
  });

  it.each([
    ["not base64", "@@@"],
    ["wrong length", base64Encode(new Uint8Array(5))],
  ])("an unreadable stored secret (%s) fails and is kept", async (_, value) => {
    const d = device("d");
    await d.manager.initialize();
    d.secretStore.entries.set(CRYPTO_KEYS.identitySecret, value);
    const again = new CryptoManager({ secretStore: d.secretStore, localStore: d.localStore });
    await expect(again.initialize()).rejects.toThrow(/unreadable/);
    expect(d.secretStore.entries.get(CRYPTO_KEYS.identitySecret)).toBe(value);
  });

  it("operations that need keys fail before initialisation", () => {
    const m = new CryptoManager({ secretStore: memorySecretStore(), localStore: memoryLocalStore() });
    expect(() => m.getPublicKeys()).toThrow("CryptoManager not initialized");
    expect(() => m.createOlmSession(base64Encode(new Uint8Array(32).fill(9)))).toThrow("CryptoManager not initialized");
  });
});

describe("outbound group session", () => {
  it("carries 100 messages numbered 0 to 99, then a new session starts at 0", async () => {
    const { a } = await pair();
    const first = a.manager.encryptClipboard("m0");
    expect(first.messageIndex).toBe(0);
    expect(base64Decode(first.sessionId).length).toBe(16);
    let last = first;
    for (let i = 1; i < 100; i++) last = a.manager.encryptClipboard(`m${i}`);
    expect(last).toMatchObject({ sessionId: first.sessionId, messageIndex: 99 });
    const next = a.manager.encryptClipboard("m100");
    expect(next.messageIndex).toBe(0);
    expect(next.sessionId).not.toBe(first.sessionId);
  });

  it.each([
    [24 * HOUR - 60_000, false],
    [24 * HOUR, true],
    [-3 * HOUR, true], // made before the clock was set back
  ])("a session %i ms old is replaced: %s", async (age, replaced) => {
    const { a } = await pair();
    const s = a.manager.encryptClipboard("x").sessionId;
    a.clock.t += age;
    expect(a.manager.encryptClipboard("y").sessionId !== s).toBe(replaced);
  });

  it("an export from a manager that never sent starts at index 0", async () => {
    const { a, b } = await pair();
    const inbound = handOver(a.manager, b.manager);
    expect(inbound.chainIndex).toBe(0);
    expect(inbound.sessionId).toBe(a.manager.outboundSession!.sessionId);
  });
});

describe("two devices over the group session", () => {
  it("opens the other's messages after the hand-over, and again after rotation and a new hand-over", async () => {
    const { a, b } = await pair();
    handOver(a.manager, b.manager);
    for (const text of ["hello", "", "Grüße 📋"]) {
      const m = a.manager.encryptClipboard(text);
      expect(b.manager.decryptClipboard(m.encryptedContent, m.sessionId, m.messageIndex)).toBe(text);
    }
    a.clock.t += 24 * HOUR;
    const rotated = a.manager.encryptClipboard("after rotation");
    expect(() => b.manager.decryptClipboard(rotated.encryptedContent, rotated.sessionId, rotated.messageIndex)).toThrow(
      "No inbound session found for sessionId: " + rotated.sessionId,
    );
    handOver(a.manager, b.manager);
    const m = a.manager.encryptClipboard("second");
    expect(m.messageIndex).toBe(1);
    expect(b.manager.decryptClipboard(m.encryptedContent, m.sessionId, 1)).toBe("second");
  });

  it("sealClipboard takes its index at the call, in turn with encryptClipboard, and opens as encryptClipboard's does", async () => {
    const { a, b } = await pair();
    handOver(a.manager, b.manager);
    // under and over the size sealed by the platform; a pair of surrogates across the encoder's slices
    const large = `${"x".repeat(ENCODE_SLICE_UNITS - 1)}📋${"Grüße ".repeat(20_000)}`;
    const texts = ["small", large, "", "after"];
    const sealed = texts.map((t, i) => (i === 2 ? { ...a.manager.encryptClipboard(t), bytes: null } : { ...a.manager.sealClipboard(t), bytes: true }));
    expect(sealed.map((m) => m.messageIndex)).toEqual([0, 1, 2, 3]);
    for (const [i, m] of sealed.entries()) {
      const content = "encrypted" in m ? base64Encode(await m.encrypted) : m.encryptedContent;
      expect(b.manager.decryptClipboard(content, m.sessionId, m.messageIndex)).toBe(texts[i]);
    }
  });

  it("an export carries the next index: earlier messages stay closed", async () => {
    const { a, b } = await pair();
    const early = a.manager.encryptClipboard("before");
    handOver(a.manager, b.manager);
    expect(() => b.manager.decryptClipboard(early.encryptedContent, early.sessionId, 0)).toThrow(/is behind current chain index 1/);
  });
});

describe("utf8EncodeInTurns", () => {
  const at = ENCODE_SLICE_UNITS;
  it.each([
    ["short", "héllo 📋"],
    ["a pair across the slice boundary", `${"a".repeat(at - 1)}📋b`],
    ["a lone high half at the boundary", `${"a".repeat(at - 1)}\uD83Dz`],
    ["a lone low half after the boundary", `${"a".repeat(at)}\uDCCBz`],
    ["several slices", "é📋x".repeat(Math.ceil((2.5 * at) / 4))],
  ])("%s: the bytes of utf8Encode", async (_name, text) => {
    const [got, want] = [await utf8EncodeInTurns(text), utf8Encode(text)];
    expect(got.length).toBe(want.length);
    expect(bytesEqual(got, want)).toBe(true);
  });
});

describe("inbound chain", () => {
  async function senderAt(index: number) {
    const { a, b } = await pair();
    for (let i = 0; i < index; i++) a.manager.encryptClipboard(`skip${i}`);
    handOver(a.manager, b.manager);
    const sent = new Map<number, ReturnType<CryptoManager["encryptClipboard"]>>();
    for (let i = index; i < index + 6; i++) sent.set(i, a.manager.encryptClipboard(`m${i}`));
    const open = (i: number, content = sent.get(i)!.encryptedContent) =>
      b.manager.decryptClipboard(content, sent.get(index)!.sessionId, i);
    return { sent, open, b };
  }

  it("imported at 5, opens 7 and then refuses 6 with the out-of-order text", async () => {
    const { open } = await senderAt(5);
    expect(open(7)).toBe("m7");
    expect(() => open(6)).toThrow(
      "Cannot decrypt: messageIndex 6 is behind current chain index 8. Replayed or out-of-order messages are not supported.",
    );
  });

  it("opening an index twice fails the second time", async () => {
    const { open } = await senderAt(0);
    expect(open(3)).toBe("m3");
    expect(() => open(3)).toThrow("Cannot decrypt: messageIndex 3 is behind current chain index 4.");
  });

  it("a message that fails to open leaves the chain where it was", async () => {
    const { open, sent } = await senderAt(2);
    const tampered = base64Decode(sent.get(4)!.encryptedContent);
    tampered[tampered.length - 1] ^= 1;
    expect(() => open(4, base64Encode(tampered))).toThrow();
    // A forged far-ahead index must not cost the genuine messages in between either.
    expect(() => open(6, sent.get(5)!.encryptedContent)).toThrow();
    expect(open(3)).toBe("m3");
    expect(open(4)).toBe("m4");
  });

  it.each([-1, 1.5, Number.NaN])("refuses the index %s", async (i) => {
    const { b, sent } = await senderAt(0);
    expect(() => b.manager.decryptClipboard(sent.get(0)!.encryptedContent, sent.get(0)!.sessionId, i)).toThrow(
      /invalid messageIndex/,
    );
  });

  it("refuses a jump of more than the skip bound without stepping, and accepts one of exactly the bound", async () => {
    const { b } = await pair();
    const sender = createOutboundGroupSession(0);
    const exported = exportGroupSession(sender);
    b.manager.inboundSessions.set(sender.sessionId, {
      sessionId: sender.sessionId,
      chainKey: base64Decode(exported.chainKey),
      chainIndex: 0,
    });
    for (let i = 0; i < GROUP_SESSION_MAX_SKIP; i++) sender.chainKey = chainStep(sender.chainKey);
    sender.messageIndex = GROUP_SESSION_MAX_SKIP;
    const atBound = groupEncrypt(sender, "far");
    const beyond = groupEncrypt(sender, "too far");
    expect(beyond.messageIndex).toBe(GROUP_SESSION_MAX_SKIP + 1);

    expect(() => b.manager.decryptClipboard(beyond.ciphertext, sender.sessionId, beyond.messageIndex)).toThrow(
      `Cannot decrypt: messageIndex ${GROUP_SESSION_MAX_SKIP + 1} is too far ahead of current chain index 0`,
    );
    expect(() => b.manager.decryptClipboard("AAAA", sender.sessionId, 1e9)).toThrow(/too far ahead/);
    expect(b.manager.inboundSessions.get(sender.sessionId)!.chainIndex).toBe(0);
    expect(b.manager.decryptClipboard(atBound.ciphertext, sender.sessionId, atBound.messageIndex)).toBe("far");
  });
});

describe("session deliveries", () => {
  it("a delivery never replaces a held session with a different key; a repeat of the same ratchet is harmless", async () => {
    const { a, b, bKey } = await pair();
    handOver(a.manager, b.manager);
    const sessionId = a.manager.outboundSession!.sessionId;
    const m0 = a.manager.encryptClipboard("zero");
    const m1 = a.manager.encryptClipboard("one");

    // Anyone can open a pairwise channel to b; an intruder uses its own keys and the same id.
    const intruder = device("intruder", a.clock);
    await intruder.manager.initialize();
    const forgedExport = JSON.stringify({ sessionId, chainKey: base64Encode(new Uint8Array(32).fill(1)), messageIndex: 0 });
    const channel = createPairwiseSession(intruder.manager.identityKeyPair!.secretKey, base64Decode(bKey));
    const sealedForgery = pairwiseSeal(channel, forgedExport);
    expect(() => b.manager.importSessionKey(sealedForgery, intruder.manager.getPublicKeys().identityKey)).toThrow(
      "Refusing a different key for the held session " + sessionId,
    );

    // The same session handed over again at a later index keeps what b already holds.
    handOver(a.manager, b.manager);
    expect(b.manager.decryptClipboard(m0.encryptedContent, sessionId, 0)).toBe("zero");
    expect(b.manager.decryptClipboard(m1.encryptedContent, sessionId, 1)).toBe("one");
  });

  it.each([
    ["not base64", () => "%%%"],
    ["not sealed for this channel", () => base64Encode(new Uint8Array(40))],
  ])("a malformed delivery (%s) fails", async (_, sealed) => {
    const { a, b } = await pair();
    expect(() => b.manager.importSessionKey(sealed(), a.manager.getPublicKeys().identityKey)).toThrow();
    expect(b.manager.inboundSessions.size).toBe(0);
  });

  it.each([
    ["missing chain key", { sessionId: "s", messageIndex: 0 }],
    ["short chain key", { sessionId: "s", chainKey: base64Encode(new Uint8Array(8)), messageIndex: 0 }],
    ["negative index", { sessionId: "s", chainKey: base64Encode(new Uint8Array(32)), messageIndex: -1 }],
    ["empty id", { sessionId: "", chainKey: base64Encode(new Uint8Array(32)), messageIndex: 0 }],
  ])("an export with %s is refused", async (_, body) => {
    const { a, b, bKey } = await pair();
    const channel = createPairwiseSession(a.manager.identityKeyPair!.secretKey, base64Decode(bKey));
    expect(() =>
      b.manager.importSessionKey(pairwiseSeal(channel, JSON.stringify(body)), a.manager.getPublicKeys().identityKey),
    ).toThrow(/Invalid session export/);
  });
});

describe("answering session key requests", () => {
  async function setup(accountDevices: string[]) {
    const { a, b, bKey } = await pair();
    const isOwnAccountDevice = vi.fn(async (id: string) => accountDevices.includes(id));
    return { a, b, bKey, isOwnAccountDevice };
  }

  it("hands the session to the identity key a device of this account names", async () => {
    const { a, b, bKey, isOwnAccountDevice } = await setup(["dev-a", "dev-b"]);
    const reply = await answerSessionKeyRequest(
      a.manager,
      { identity_key: bKey, from_device_id: "dev-b" },
      { isOwnAccountDevice, ownDeviceId: "dev-a" },
    );
    expect(isOwnAccountDevice).toHaveBeenCalledWith("dev-b");
    expect(reply).toMatchObject({
      type: "session_key_delivery",
      target_device_id: "dev-b",
      identity_key: a.manager.getPublicKeys().identityKey,
    });
    b.manager.importSessionKey(reply.encrypted_session_key, reply.identity_key);
    const m = a.manager.encryptClipboard("shared");
    expect(b.manager.decryptClipboard(m.encryptedContent, m.sessionId, m.messageIndex)).toBe("shared");
  });

  it.each([
    ["a device outside the account", ["dev-a"], {}, /not a device of this account/],
    ["this device itself", ["dev-a", "dev-b"], { ownDeviceId: "dev-b" }, /from this device/],
  ])("refuses %s", async (_, devices, extra, error) => {
    const { a, bKey, isOwnAccountDevice } = await setup(devices);
    await expect(
      answerSessionKeyRequest(a.manager, { identity_key: bKey, from_device_id: "dev-b" }, { isOwnAccountDevice, ...extra }),
    ).rejects.toThrow(error);
    expect(a.manager.olmSessions.size).toBe(0);
  });

  it.each([
    [{ from_device_id: "dev-b" }],
    [{ identity_key: base64Encode(new Uint8Array(32)) }],
    [{ identity_key: "short", from_device_id: "dev-b" }],
    [{ identity_key: 42, from_device_id: "dev-b" }],
  ])("refuses the incomplete request %j without looking the device up", async (msg) => {
    const { a, isOwnAccountDevice } = await setup(["dev-b"]);
    await expect(answerSessionKeyRequest(a.manager, msg as never, { isOwnAccountDevice })).rejects.toThrow();
    expect(isOwnAccountDevice).not.toHaveBeenCalled();
  });
});
