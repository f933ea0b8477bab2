import { x25519 } from "@noble/curves/ed25519.js";
import { installFakeBridge } from "../bridge/fake";
import {
  E2EE_KEYS,
  E2eeContext,
  OTK_REPLENISH_INTERVAL_MS,
  configureE2ee,
  decryptInboundV1,
  encryptForV1,
  isE2eeSendEnabledCached,
  isV1Session,
  prepareDeviceRegistrationKeys,
  type InboundV1Message,
  type SealedWireFields,
} from "./e2ee";
import { CryptoManager } from "./manager";
import { E2eePolicy } from "./policy";
import { base64Decode, base64Encode, randomBytes, setRandomSource, utf8Decode, utf8Encode } from "./primitives";
import { memoryLocalStore, memorySecretStore, seededRandom } from "./testing";
import type { CryptoTransport, DeviceKeysReply } from "./transport";

const DAY = 86_400_000;

/** The service as far as keys go: what each device registered, and the uploads it received. */
function fakeService() {
  const keys = new Map<string, DeviceKeysReply>();
  const uploads: { id: string; keys: string[] }[] = [];
  const service: {
    keys: typeof keys;
    uploads: typeof uploads;
    keyRequests: string[];
    failUploads: boolean;
    policy: CryptoTransport["getE2eePolicy"];
    transport: CryptoTransport;
  } = {
    keys,
    uploads,
    keyRequests: [] as string[],
    failUploads: false,
    policy: async () => ({ mode: "off" }),
    transport: {
      getDeviceKeys: async (id: string) => {
        service.keyRequests.push(id);
        const k = keys.get(id);
        if (!k) throw new Error("404 Not Found");
        return { ...k };
      },
      uploadOneTimeKeys: async (id: string, list: string[]) => {
        await Promise.resolve();
        if (service.failUploads) throw new Error("503 Service Unavailable");
        uploads.push({ id, keys: list });
        return {};
      },
      getE2eePolicy: () => service.policy(),
    },
  };
  return service;
}

type Service = ReturnType<typeof fakeService>;

async function newDevice(service: Service, id: string, clock = { t: 1_700_000_000_000 }) {
  const secretStore = memorySecretStore();
  const localStore = memoryLocalStore();
  const ctx = new E2eeContext({ transport: service.transport, secretStore, localStore, now: () => clock.t });
  const reg = await ctx.prepareDeviceRegistrationKeys();
  service.keys.set(id, { identity_key_pub: reg.identity_key_pub, signing_key_pub: reg.signing_key_pub, one_time_keys: reg.one_time_keys });
  return { id, ctx, secretStore, localStore, clock, reg };
}

function inbound(from: string, wire: SealedWireFields): InboundV1Message {
  return { senderDeviceId: from, ...wire };
}

async function twoDevices() {
  const service = fakeService();
  const a = await newDevice(service, "dev-a");
  const b = await newDevice(service, "dev-b", a.clock);
  const send = (text: string, contentType = "text") => a.ctx.encryptForV1("dev-a", "dev-b", contentType, utf8Encode(text));
  const open = async (m: InboundV1Message) => utf8Decode(await b.ctx.decryptInboundV1("dev-b", m));
  return { service, a, b, send, open };
}

beforeEach(() => setRandomSource(seededRandom(expect.getState().currentTestName ?? "x")));
afterEach(() => setRandomSource(null));

describe("device identity", () => {
  it("is made once, stored as v/is/ss in the secret store, and restored by the next start", async () => {
    const store = memorySecretStore();
    const ctx = new E2eeContext({ secretStore: store, localStore: memoryLocalStore() });
    const [i1, i2] = await Promise.all([ctx.getDeviceIdentity(), ctx.getDeviceIdentity()]);
    expect(i1).toBe(i2);
    expect([...store.entries.keys()]).toEqual([E2EE_KEYS.identity]);
    const stored = store.entries.get(E2EE_KEYS.identity)!;
    expect(Object.keys(JSON.parse(stored))).toEqual(["v", "is", "ss"]);
    expect(JSON.parse(stored).v).toBe(1);
    expect(base64Decode(JSON.parse(stored).is)).toEqual(i1.identityScalar);
    expect(i1.identityPublic).toEqual(x25519.getPublicKey(i1.identityScalar));

    const restarted = new E2eeContext({ secretStore: store, localStore: memoryLocalStore() });
    const again = await restarted.getDeviceIdentity();
    expect(again.identityPublic).toEqual(i1.identityPublic);
    expect(again.signingPublic).toEqual(i1.signingPublic);
    expect(store.entries.get(E2EE_KEYS.identity)).toBe(stored);
  });

  it("a failing secret store fails the call and never leads to a new identity over the stored one", async () => {
    const fake = installFakeBridge();
    try {
      const first = await new E2eeContext().getDeviceIdentity();
      const stored = fake.secrets.get(E2EE_KEYS.identity);
      fake.failSecretReads = true;
      const ctx = new E2eeContext();
      await expect(ctx.getDeviceIdentity()).rejects.toThrow("Secret store error: locked");
      await expect(ctx.prepareDeviceRegistrationKeys()).rejects.toThrow("Secret store error: locked");
      expect(fake.secrets.get(E2EE_KEYS.identity)).toBe(stored);
      expect(fake.calls.filter((c) => c.cmd === "secret_write").map((c) => c.args.name)).toEqual([E2EE_KEYS.identity]);
      fake.failSecretReads = false;
      expect((await ctx.getDeviceIdentity()).signingPublic).toEqual(first.signingPublic);
    } finally {
      fake.uninstall();
    }
  });

  it.each(["not json", '{"v":1,"is":"AAAA"}', '{"v":1,"is":"@@","ss":"@@"}'])(
    "an unreadable stored identity %j fails and is not replaced",
    async (text) => {
      const store = memorySecretStore({ [E2EE_KEYS.identity]: text });
      await expect(new E2eeContext({ secretStore: store }).getDeviceIdentity()).rejects.toThrow(/unreadable/);
      expect(store.entries.get(E2EE_KEYS.identity)).toBe(text);
    },
  );

  it("an identity that could not be stored is not used", async () => {
    const store = memorySecretStore();
    store.failWrites = true;
    const ctx = new E2eeContext({ secretStore: store });
    await expect(ctx.getDeviceIdentity()).rejects.toThrow();
    store.failWrites = false;
    const identity = await ctx.getDeviceIdentity();
    expect(JSON.parse(store.entries.get(E2EE_KEYS.identity)!).is).toBe(base64Encode(identity.identityScalar));
  });
});

describe("one-time keys", () => {
  it("registration yields the public key set and stores every one-time secret", async () => {
    const service = fakeService();
    const d = await newDevice(service, "dev-a");
    const identity = await d.ctx.getDeviceIdentity();
    expect(d.reg).toMatchObject({
      identity_key_pub: base64Encode(identity.identityPublic),
      signing_key_pub: base64Encode(identity.signingPublic),
      crypto_versions: [1],
      e2ee_capable: true,
    });
    expect(d.reg.one_time_keys).toHaveLength(10);
    const stored = JSON.parse(d.secretStore.entries.get(E2EE_KEYS.oneTimeKeys)!);
    expect(Object.keys(stored).sort()).toEqual([...d.reg.one_time_keys].sort());
    for (const [pub, scalar] of Object.entries(stored)) {
      expect(base64Encode(x25519.getPublicKey(base64Decode(scalar as string)))).toBe(pub);
    }
    expect(d.localStore.get(E2EE_KEYS.replenishedAt)).toBe(String(d.clock.t));
    expect([...d.localStore.entries.keys()]).toEqual([E2EE_KEYS.replenishedAt]);
  });

  it.each([
    ["no stored time", null, 0, 1],
    ["23 h after the last batch", "T", 23 * 3_600_000, 0],
    ["24 h after the last batch", "T", OTK_REPLENISH_INTERVAL_MS, 1],
    ["a stored time that is not a number", "soon", 0, 1],
    ["the clock set back 3 h since the last batch", "T", -3 * 3_600_000, 1],
  ])("maybeReplenishOneTimeKeys with %s", async (_, stored, later, uploads) => {
    const service = fakeService();
    const clock = { t: 1_700_000_000_000 };
    const localStore = memoryLocalStore(stored === null ? {} : { [E2EE_KEYS.replenishedAt]: stored === "T" ? String(clock.t) : stored });
    const secretStore = memorySecretStore();
    const ctx = new E2eeContext({ transport: service.transport, secretStore, localStore, now: () => clock.t });
    clock.t += later;
    await ctx.maybeReplenishOneTimeKeys("dev-a");
    expect(service.uploads).toHaveLength(uploads);
    if (uploads) {
      expect(service.uploads[0].id).toBe("dev-a");
      expect(service.uploads[0].keys).toHaveLength(10);
      expect(localStore.get(E2EE_KEYS.replenishedAt)).toBe(String(clock.t));
      expect(Object.keys(JSON.parse(secretStore.entries.get(E2EE_KEYS.oneTimeKeys)!)).sort()).toEqual(
        [...service.uploads[0].keys].sort(),
      );
    }
  });

  it("is single-flight: concurrent top-ups upload one batch", async () => {
    const service = fakeService();
    const ctx = new E2eeContext({ transport: service.transport, secretStore: memorySecretStore(), localStore: memoryLocalStore() });
    await Promise.all([ctx.maybeReplenishOneTimeKeys("dev-a"), ctx.maybeReplenishOneTimeKeys("dev-a"), ctx.maybeReplenishOneTimeKeys("dev-a")]);
    expect(service.uploads).toHaveLength(1);
    await ctx.maybeReplenishOneTimeKeys("dev-a");
    expect(service.uploads).toHaveLength(1);
  });

  it("a failed upload keeps the stored secrets and the time, and never fails the caller", async () => {
    const service = fakeService();
    const d = await newDevice(service, "dev-a");
    const before = d.localStore.get(E2EE_KEYS.replenishedAt);
    service.failUploads = true;
    d.clock.t += DAY;
    await expect(d.ctx.replenishOneTimeKeys("dev-a")).rejects.toThrow("503");
    await expect(d.ctx.maybeReplenishOneTimeKeys("dev-a")).resolves.toBeUndefined();
    expect(d.localStore.get(E2EE_KEYS.replenishedAt)).toBe(before);
    expect(Object.keys(JSON.parse(d.secretStore.entries.get(E2EE_KEYS.oneTimeKeys)!))).toHaveLength(30);
  });

  it("concurrent batches are all kept, and a failed read of the stored keys writes nothing", async () => {
    const service = fakeService();
    const d = await newDevice(service, "dev-a");
    await Promise.all([d.ctx.prepareDeviceRegistrationKeys(), d.ctx.replenishOneTimeKeys("dev-a"), d.ctx.prepareDeviceRegistrationKeys()]);
    const stored = d.secretStore.entries.get(E2EE_KEYS.oneTimeKeys)!;
    expect(Object.keys(JSON.parse(stored))).toHaveLength(40);

    d.secretStore.failReads = true;
    await expect(d.ctx.replenishOneTimeKeys("dev-a", 5)).rejects.toThrow("locked");
    expect(d.secretStore.entries.get(E2EE_KEYS.oneTimeKeys)).toBe(stored);
    expect(service.uploads).toHaveLength(1);
  });
});

describe("sealing for one recipient", () => {
  it("round-trips between two devices with the wire form on the sync connection", async () => {
    const { send, open } = await twoDevices();
    const m0 = await send("hello");
    const m1 = await send("hello");
    expect(m0.session_id).toMatch(/^v1:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(isV1Session(m0.session_id)).toBe(true);
    expect([m0.message_index, m1.message_index]).toEqual([0, 1]);
    expect(m1.session_id).toBe(m0.session_id);
    expect(m0.encrypted_content).not.toEqual(m1.encrypted_content);
    expect(m0.encrypted_content).toHaveLength(5 + 29);
    expect(m0.encrypted_content[0]).toBe(1);
    expect(m0.signature).toHaveLength(64);
    expect(m0.sender_ephemeral_pub).toHaveLength(32);
    expect(m0.content_type).toBe("text");
    expect(JSON.parse(JSON.stringify(m0))).toEqual(m0);

    expect(await open(inbound("dev-a", m1))).toBe("hello");
    expect(await open(inbound("dev-a", m0))).toBe("hello"); // the receiver keeps no order
    const asBytes = {
      ...inbound("dev-a", m0),
      encrypted_content: Uint8Array.from(m0.encrypted_content),
      signature: Uint8Array.from(m0.signature),
      sender_ephemeral_pub: Uint8Array.from(m0.sender_ephemeral_pub),
    };
    expect(await open(asBytes)).toBe("hello");
  });

  it.each([
    ["the device list names its new keys", "list"],
    ["a check at the service finds them", "check"],
  ])("a recipient reinstalled under the same id is sealed for anew once %s", async (_name, how) => {
    const { service, a, send } = await twoDevices();
    const before = await send("for the old install");
    const reinstalled = await newDevice(service, "dev-b", a.clock);
    // Unchanged keys change nothing: the session stays.
    a.ctx.followDeviceList([{ id: "dev-b" }]);
    expect((await send("still the old session")).session_id).toBe(before.session_id);
    if (how === "list") a.ctx.followDeviceList([{ id: "dev-b", ...service.keys.get("dev-b") }]);
    else expect(await a.ctx.checkPeerKeys("dev-b")).toBe(true);
    const after = await send("for the new install");
    expect(after.session_id).not.toBe(before.session_id);
    expect(utf8Decode(await reinstalled.ctx.decryptInboundV1("dev-b", inbound("dev-a", after)))).toBe("for the new install");
  });

  it("a device gone from the list is forgotten: its session, and its signing key", async () => {
    const { service, a, b, send, open } = await twoDevices();
    await open(inbound("dev-a", await send("x")));
    expect(a.ctx.holdsKeysFor("dev-b") && b.ctx.holdsKeysFor("dev-a")).toBe(true);
    a.ctx.followDeviceList([{ id: "dev-c" }]);
    b.ctx.followDeviceList([]);
    expect(a.ctx.holdsKeysFor("dev-b") || b.ctx.holdsKeysFor("dev-a")).toBe(false);
    const asked = service.keyRequests.length;
    await open(inbound("dev-a", await send("y")));
    expect(service.keyRequests.slice(asked).sort()).toEqual(["dev-a", "dev-b"]);
  });

  it("an empty plaintext makes a 29-byte envelope that opens", async () => {
    const { send, open } = await twoDevices();
    const m = await send("");
    expect(m.encrypted_content).toHaveLength(29);
    expect(await open(inbound("dev-a", m))).toBe("");
  });

  it("asks the service for keys once per new session and once per sender", async () => {
    const { service, send, open } = await twoDevices();
    for (let i = 0; i < 3; i++) await open(inbound("dev-a", await send(`m${i}`)));
    expect(service.keyRequests).toEqual(["dev-b", "dev-a"]);
  });

  it("the 101st item opens a new session and wipes the old key", async () => {
    const { a, send, open } = await twoDevices();
    const first = await send("0");
    const manager = await a.ctx.getSessionManager("dev-a");
    const old = manager.outbound.get("dev-b")!;
    for (let i = 1; i < 100; i++) await send(String(i));
    expect(old.messageIndex).toBe(100);
    const next = await send("100");
    expect(next.session_id).not.toBe(first.session_id);
    expect(next.message_index).toBe(0);
    expect(next.sender_ephemeral_pub).not.toEqual(first.sender_ephemeral_pub);
    expect(old.sessionKey.every((x) => x === 0)).toBe(true);
    expect(old.ephemeralScalar.every((x) => x === 0)).toBe(true);
    expect(await open(inbound("dev-a", next))).toBe("100");
  });

  it.each([
    [DAY - 1, false],
    [DAY, true],
    [-3 * 3_600_000, true], // made before the clock was set back
  ])("a session %i ms old with one message is replaced: %s", async (age, replaced) => {
    const { a, send } = await twoDevices();
    const first = await send("x");
    a.clock.t += age;
    expect((await send("y")).session_id !== first.session_id).toBe(replaced);
  });

  it("a manager for another own id drops the outbound sessions", async () => {
    const { a, send } = await twoDevices();
    const first = await send("x");
    const other = await a.ctx.getSessionManager("dev-a2");
    expect(other.outbound.size).toBe(0);
    const [m1, m2] = await Promise.all([a.ctx.getSessionManager("dev-a"), a.ctx.getSessionManager("dev-a")]);
    expect(m1).toBe(m2);
    expect((await send("y")).session_id).not.toBe(first.session_id);
  });

  it.each([
    ["signing_key_pub missing", { identity_key_pub: "I" }],
    ["identity_key_pub empty", { identity_key_pub: "", signing_key_pub: "S" }],
    ["keys of the wrong length", { identity_key_pub: base64Encode(new Uint8Array(31)), signing_key_pub: "S" }],
  ])("sealing for a device with %s fails", async (_, reply) => {
    const { service, a } = await twoDevices();
    const real = service.keys.get("dev-b")!;
    const fill = (v: string) => (v === "I" ? real.identity_key_pub : v === "S" ? real.signing_key_pub : v);
    service.keys.set("dev-c", Object.fromEntries(Object.entries(reply).map(([k, v]) => [k, fill(v)])));
    await expect(a.ctx.encryptForV1("dev-a", "dev-c", "text", utf8Encode("x"))).rejects.toThrow(
      "peer dev-c has no v1 E2EE keys",
    );
  });

  it("opening from a device without a signing key fails", async () => {
    const { service, send, open } = await twoDevices();
    const m = await send("x");
    service.keys.set("dev-a", { identity_key_pub: service.keys.get("dev-a")!.identity_key_pub });
    await expect(open(inbound("dev-a", m))).rejects.toThrow("peer dev-a has no v1 signing key");
  });
});

describe("refusals", () => {
  type Wire = SealedWireFields;
  const flip = (bytes: number[], at: number) => bytes.map((v, i) => (i === at ? v ^ 0x01 : v));
  const cases: [string, (m: Wire) => Partial<InboundV1Message>, string | RegExp][] = [
    ["a changed nonce byte", (m) => ({ encrypted_content: flip(m.encrypted_content, 1) }), "nembrook-crypto: signature verification failed"],
    ["a changed ciphertext byte", (m) => ({ encrypted_content: flip(m.encrypted_content, 15) }), "nembrook-crypto: signature verification failed"],
    ["a changed tag byte", (m) => ({ encrypted_content: flip(m.encrypted_content, m.encrypted_content.length - 1) }), "nembrook-crypto: signature verification failed"],
    ["a truncated envelope", (m) => ({ encrypted_content: m.encrypted_content.slice(0, -1) }), "nembrook-crypto: signature verification failed"],
    ["a bad signature", (m) => ({ signature: flip(m.signature, 0) }), "nembrook-crypto: signature verification failed"],
    ["a short signature", (m) => ({ signature: m.signature.slice(0, 10) }), "nembrook-crypto: signature verification failed"],
    ["version 2", (m) => ({ encrypted_content: [2, ...m.encrypted_content.slice(1)] }), "nembrook-crypto: unsupported envelope version 0x2"],
    ["version 0xab", (m) => ({ encrypted_content: [0xab, ...m.encrypted_content.slice(1)] }), "nembrook-crypto: unsupported envelope version 0xab"],
    ["an empty envelope", () => ({ encrypted_content: [] }), "nembrook-crypto: unsupported envelope version 0x0"],
    ["another content type", () => ({ content_type: "image" }), /invalid tag/],
    ["another message index", (m) => ({ message_index: m.message_index + 1 }), /invalid tag/],
    ["another session id", () => ({ session_id: "v1:00000000-0000-4000-8000-000000000000" }), /invalid tag/],
    ["a replaced ephemeral key", () => ({ sender_ephemeral_pub: Array.from(x25519.getPublicKey(randomBytes(32))) }), /invalid tag/],
    ["another claimed sender", () => ({ senderDeviceId: "dev-c" }), "nembrook-crypto: signature verification failed"],
    ["a byte field that is not bytes", (m) => ({ signature: [...m.signature.slice(1), 256] }), /not a byte array/],
  ];

  it.each(cases)("%s", async (_, change, error) => {
    const { service, send, open } = await twoDevices();
    await newDevice(service, "dev-c"); // a real device, so a relabelled message fails on the signature
    const m = await send("secret item");
    await expect(open({ ...inbound("dev-a", m), ...change(m) })).rejects.toThrow(error);
    // The genuine message still opens afterwards.
    expect(await open(inbound("dev-a", m))).toBe("secret item");
  });

  it("version is checked before the signature", async () => {
    const { send, open } = await twoDevices();
    const m = await send("x");
    await expect(
      open({ ...inbound("dev-a", m), encrypted_content: [2, ...m.encrypted_content.slice(1)], signature: new Array(64).fill(0) }),
    ).rejects.toThrow("nembrook-crypto: unsupported envelope version 0x2");
  });

  it("a sender reinstalled with new keys is followed once the service confirms them, and its old key is refused", async () => {
    const { service, a, send, open } = await twoDevices();
    expect(await open(inbound("dev-a", await send("genuine")))).toBe("genuine");
    const oldA = a;
    // dev-a is reinstalled: new keys at the service under the same id.
    const reinstalled = await newDevice(service, "dev-a", a.clock);
    const asked = () => service.keyRequests.filter((id) => id === "dev-a").length;
    const requests = asked();
    const fresh = await reinstalled.ctx.encryptForV1("dev-a", "dev-b", "text", utf8Encode("from the new install"));
    expect(await open(inbound("dev-a", fresh))).toBe("from the new install");
    expect(asked() - requests).toBe(1); // one check, whose answer serves the open
    // The replaced key is no longer trusted; within the check interval it is not asked about again.
    const stale = await oldA.ctx.encryptForV1("dev-a", "dev-b", "text", utf8Encode("old key"));
    await expect(open(inbound("dev-a", stale))).rejects.toThrow("nembrook-crypto: signature verification failed");
    expect(asked() - requests).toBe(1);
  });

  it("a forged item is refused even after the check: only the keys the service names are trusted", async () => {
    const { service, send, open } = await twoDevices();
    expect(await open(inbound("dev-a", await send("genuine")))).toBe("genuine");
    const elsewhere = fakeService();
    elsewhere.keys.set("dev-b", service.keys.get("dev-b")!);
    const outsider = await newDevice(elsewhere, "dev-a");
    const forged = await outsider.ctx.encryptForV1("dev-a", "dev-b", "text", utf8Encode("forged"));
    await expect(open(inbound("dev-a", forged))).rejects.toThrow("nembrook-crypto: signature verification failed");
    expect(service.keyRequests.filter((id) => id === "dev-a")).toHaveLength(2); // first contact, one check
    expect(await open(inbound("dev-a", await send("still genuine")))).toBe("still genuine");
  });

  it("a message sealed for another device does not open here", async () => {
    const { service, a, b } = await twoDevices();
    await newDevice(service, "dev-c", a.clock);
    const forC = await a.ctx.encryptForV1("dev-a", "dev-c", "text", utf8Encode("for c"));
    await expect(b.ctx.decryptInboundV1("dev-b", inbound("dev-a", forC))).rejects.toThrow(/invalid tag/);
  });
});

describe("property: opened equals sealed", () => {
  it("per-device envelopes with random contents and content types", async () => {
    const { send, open } = await twoDevices();
    const rnd = seededRandom("prop-v1");
    const types = ["text", "url", "code", "image", "file", "ünï|còde"];
    for (let i = 0; i < 60; i++) {
      const r = rnd(3);
      const bytes = rnd(((r[0] << 8) | r[1]) % 3000);
      const text = utf8Decode(bytes); // any text, including replacement characters
      const m = await send(text, types[r[2] % types.length]);
      expect(await open(inbound("dev-a", m))).toBe(text);
    }
  });

  it("group messages opened at random increasing indexes", async () => {
    const clock = { t: 0 };
    const mk = async () => {
      const m = new CryptoManager({ secretStore: memorySecretStore(), localStore: memoryLocalStore(), now: () => clock.t });
      await m.initialize();
      return m;
    };
    const [a, b] = [await mk(), await mk()];
    b.importSessionKey(a.encryptSessionKey(b.getPublicKeys().identityKey), a.getPublicKeys().identityKey);
    const rnd = seededRandom("prop-group");
    for (let i = 0; i < 100; i++) {
      const text = utf8Decode(rnd(rnd(1)[0] * 4));
      const m = a.encryptClipboard(text);
      if (rnd(1)[0] % 3 === 0) continue; // skipped messages never reach b
      expect(b.decryptClipboard(m.encryptedContent, m.sessionId, m.messageIndex)).toBe(text);
    }
  });
});

describe("policy", () => {
  it.each([
    [[], "off", false],
    [[["required"]], "required", true],
    [[["opt_in", true], ["opt_in"]], "opt_in", true],
    [[["opt_in"]], "opt_in", false],
    [[["required"], ["opt_in"]], "opt_in", true],
    [[["opt_in", true], ["shadow", true]], "shadow", false],
    [[["required"], ["strict", true]], "off", false],
    [[["opt_in", true], ["off"]], "off", false],
    [[["opt_in", "yes"]], "opt_in", false],
  ] as [unknown[][], string, boolean][])("setE2eeMode %j gives %s", (calls, mode, sending) => {
    const policy = new E2eePolicy(() => fakeService().transport);
    for (const [m, f] of calls) policy.setE2eeMode(m, f);
    expect(policy.mode).toBe(mode);
    expect(policy.isE2eeSendEnabledCached()).toBe(sending);
  });

  it.each([
    [{ e2ee_mode: "opt_in", e2ee_enabled: true }, "opt_in", true],
    [{ e2ee_enabled: true }, "off", false],
    [{ e2ee_mode: "required" }, "required", true],
  ])("applyPolicyUpdate %j", (msg, mode, sending) => {
    const policy = new E2eePolicy(() => fakeService().transport);
    policy.applyPolicyUpdate(msg);
    expect([policy.mode, policy.isE2eeSendEnabledCached()]).toEqual([mode, sending]);
  });

  it("refreshE2eeMode takes the service's mode, counts a missing one as off and keeps the state on failure", async () => {
    const service = fakeService();
    const policy = new E2eePolicy(() => service.transport);
    service.policy = async () => ({ mode: "opt_in" });
    expect(await policy.refreshE2eeMode()).toBe("opt_in");
    expect(policy.isE2eeSendEnabledCached()).toBe(false); // no flag until a policy_update
    policy.applyPolicyUpdate({ e2ee_mode: "opt_in", e2ee_enabled: true });
    service.policy = async () => {
      throw new Error("offline");
    };
    expect(await policy.refreshE2eeMode()).toBe("opt_in");
    expect(policy.isE2eeSendEnabledCached()).toBe(true);
    service.policy = async () => ({ mode: "required" });
    expect(await policy.refreshE2eeMode()).toBe("required");
    service.policy = async () => ({});
    expect(await policy.refreshE2eeMode()).toBe("off");
    expect(policy.isE2eeSendEnabledCached()).toBe(false);
  });

  it.each([
    ["v1:abc", true],
    ["v1:", true],
    ["", false],
    ["V1:abc", false],
    ["plaintext-dev", false],
    [null, false],
  ])("isV1Session(%j) is %s", (id, expected) => {
    expect(isV1Session(id)).toBe(expected);
  });
});

describe("module interface", () => {
  it("the configured installation seals and opens through the module functions", async () => {
    const service = fakeService();
    const peer = await newDevice(service, "dev-b");
    const own = configureE2ee({ transport: service.transport, secretStore: memorySecretStore(), localStore: memoryLocalStore() });
    const reg = await prepareDeviceRegistrationKeys();
    service.keys.set("dev-a", { identity_key_pub: reg.identity_key_pub, signing_key_pub: reg.signing_key_pub });
    expect(isE2eeSendEnabledCached()).toBe(false);
    own.policy.setE2eeMode("required");
    expect(isE2eeSendEnabledCached()).toBe(true);

    const out = await encryptForV1("dev-a", "dev-b", "text", utf8Encode("to b"));
    expect(utf8Decode(await peer.ctx.decryptInboundV1("dev-b", inbound("dev-a", out)))).toBe("to b");
    const back = await peer.ctx.encryptForV1("dev-b", "dev-a", "text", utf8Encode("to a"));
    expect(utf8Decode(await decryptInboundV1("dev-a", inbound("dev-b", back)))).toBe("to a");
    configureE2ee({});
  });
});
