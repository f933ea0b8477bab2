// Sealing and opening cost of the per-device scheme against raw AES-256-GCM of the same bytes,
// measured in the same run, and the longest stretch that a seal or an open of a large item holds
// the page's thread. Run: cd web && npx vitest bench --run bench/crypto.bench.ts
import { bench, describe } from "vitest";
import { gcm } from "@noble/ciphers/aes.js";
import { E2eeContext } from "../src/crypto/e2ee";
import { CryptoManager } from "../src/crypto/manager";
import { randomBytes, utf8Decode } from "../src/crypto/primitives";
import { memoryLocalStore, memorySecretStore } from "../src/crypto/testing";
import type { CryptoTransport, DeviceKeysReply } from "../src/crypto/transport";
import { sealedMessage } from "../src/sync/engine";
import { yieldToPage } from "../src/lib/yield";
import { frameText, parseFrame } from "../src/sync/frames";

const KIB = 1024;
const RECIPIENTS = 10;

const registry = new Map<string, DeviceKeysReply>();
const transport: CryptoTransport = {
  getDeviceKeys: async (id) => registry.get(id)!,
  uploadOneTimeKeys: async () => ({}),
  getE2eePolicy: async () => ({ mode: "required" }),
};

async function device(id: string) {
  const ctx = new E2eeContext({ transport, secretStore: memorySecretStore(), localStore: memoryLocalStore() });
  const reg = await ctx.prepareDeviceRegistrationKeys();
  registry.set(id, { identity_key_pub: reg.identity_key_pub, signing_key_pub: reg.signing_key_pub });
  return ctx;
}

const sender = await device("sender");
const recipients: E2eeContext[] = [];
for (let i = 0; i < RECIPIENTS; i++) recipients.push(await device(`r${i}`));
const ids = recipients.map((_, i) => `r${i}`);

/** Median milliseconds per run of fn, after a warm-up. */
async function measure(fn: () => unknown | Promise<unknown>, minMs = 400): Promise<number> {
  for (let i = 0; i < 5; i++) await fn();
  const samples: number[] = [];
  const until = performance.now() + minMs;
  while (performance.now() < until || samples.length < 15) {
    const t = performance.now();
    await fn();
    samples.push(performance.now() - t);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

const rawKey = randomBytes(32);
const rawSeal = (data: Uint8Array) => {
  const nonce = randomBytes(12);
  return { nonce, sealed: gcm(rawKey, nonce).encrypt(data) };
};
const rawOpen = (m: { nonce: Uint8Array; sealed: Uint8Array }) => gcm(rawKey, m.nonce).decrypt(m.sealed);

async function sealFor(n: number, data: Uint8Array) {
  const out = [];
  for (let i = 0; i < n; i++) out.push(await sender.encryptForV1("sender", ids[i], "text", data));
  return out;
}

// Sessions are established before measuring: steady state, as after the first item (the
// rotation every 100 items stays in the figures, as it does in use).
await sealFor(RECIPIENTS, randomBytes(16));

const mbps = (bytes: number, ms: number) => (bytes / (1024 * 1024) / (ms / 1000)).toFixed(1);
const lines: string[] = [];

for (const size of [64 * KIB, 1 * KIB]) {
  const data = randomBytes(size);
  const sealed = rawSeal(data);
  const rawSealMs = await measure(() => rawSeal(data));
  const rawOpenMs = await measure(() => rawOpen(sealed));
  const seal1 = await measure(() => sealFor(1, data));
  const sealN = await measure(() => sealFor(RECIPIENTS, data));
  const manager = await sender.getSessionManager("sender");
  const sealBytes = await measure(() => manager.encryptFor("r0", "text", data));
  const msg = { senderDeviceId: "sender", ...(await sender.encryptForV1("sender", "r0", "text", data)) };
  const open1 = await measure(() => recipients[0].decryptInboundV1("r0", msg));
  // As it arrives: the delivery's JSON text, read and opened.
  const frame = frameText({ type: "clipboard_delivery", from_device_id: "sender", ...(await sealedMessage(manager, { id: "m", contentType: "text" }, "r0", data, 1)) });
  const openFrame = await measure(async () => {
    const m = (await parseFrame(frame)) as any;
    await recipients[0].decryptInboundV1("r0", { ...m, senderDeviceId: m.from_device_id });
  });
  const nativeKey = await crypto.subtle.importKey("raw", rawKey, "AES-GCM", false, ["encrypt", "decrypt"]);
  const nativeSealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv: sealed.nonce }, nativeKey, data);
  const nativeOpenMs = await measure(() => crypto.subtle.decrypt({ name: "AES-GCM", iv: sealed.nonce }, nativeKey, nativeSealed));
  const label = `${size / KIB} KiB`;
  lines.push(
    `${label}: raw AES-256-GCM seal ${rawSealMs.toFixed(3)} ms (${mbps(size, rawSealMs)} MB/s), raw open ${rawOpenMs.toFixed(3)} ms`,
    `${label}: seal for 1 recipient  ${seal1.toFixed(3)} ms (${mbps(size, seal1)} MB/s), ${(seal1 / rawSealMs).toFixed(2)}x raw AES`,
    `${label}: seal for ${RECIPIENTS} recipients ${sealN.toFixed(3)} ms (${mbps(size, sealN)} MB/s of item), ${(sealN / rawSealMs).toFixed(2)}x raw AES of the item, ${(sealN / (RECIPIENTS * rawSealMs)).toFixed(2)}x raw AES of ${RECIPIENTS} copies`,
    `${label}: seal for 1 recipient, bytes before the wire's integer arrays ${sealBytes.toFixed(3)} ms (${mbps(size, sealBytes)} MB/s), ${(sealBytes / rawSealMs).toFixed(2)}x raw AES`,
    `${label}: open one envelope   ${open1.toFixed(3)} ms (${mbps(size, open1)} MB/s), ${(open1 / rawOpenMs).toFixed(2)}x raw AES, ${(open1 - rawOpenMs).toFixed(3)} ms on top of raw AES (target <= 1 ms at 1 KiB)`,
    `${label}: open from the JSON frame ${openFrame.toFixed(3)} ms, ${(openFrame / rawOpenMs).toFixed(2)}x raw AES`,
    `${label}: raw native AES-256-GCM open ${nativeOpenMs.toFixed(3)} ms (the platform's own, for comparison)`,
  );
  if (size === KIB) {
    lines.push(
      `1 KiB: per-recipient overhead beyond raw AES (sealing, steady state): ${((sealN - seal1) / (RECIPIENTS - 1) - rawSealMs).toFixed(3)} ms (target <= 2 ms)`,
      `1 KiB: per-recipient seal cost: ${((sealN - seal1) / (RECIPIENTS - 1)).toFixed(3)} ms`,
    );
  }
}

// First contact: a new session per recipient (the keys request itself excluded).
{
  const data = randomBytes(KIB);
  const firstContact = await measure(async () => {
    const m = await sender.getSessionManager("sender");
    m.outbound.delete("r0");
    await sender.encryptForV1("sender", "r0", "text", data);
  });
  lines.push(`1 KiB: seal with a new session (first item to a recipient): ${firstContact.toFixed(3)} ms`);
}

// The group scheme on the same machine, for comparison.
{
  const manager = new CryptoManager({ secretStore: memorySecretStore(), localStore: memoryLocalStore() });
  await manager.initialize();
  const text = utf8Decode(randomBytes(64 * KIB).map((b) => 0x20 + (b % 90)));
  const groupMs = await measure(() => {
    manager.outboundSession = null;
    manager.encryptClipboard(text);
  });
  lines.push(`64 KiB: group session encryptClipboard ${groupMs.toFixed(3)} ms (${mbps(64 * KIB, groupMs)} MB/s)`);
}

// The longest time the page's thread is held while a large item is sealed for every recipient,
// as the engine does it (one recipient per turn, byte fields written in slices), and while one
// is read from its frame and opened. Goal: no stretch above 50 ms.
async function longestStretch(fn: () => Promise<unknown>): Promise<{ worst: number; total: number }> {
  let last = performance.now();
  let worst = 0;
  let running = true;
  const tick = () => {
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const start = performance.now();
  await fn();
  running = false;
  worst = Math.max(worst, performance.now() - last);
  return { worst, total: performance.now() - start };
}

const utf8 = new TextEncoder();
for (const size of [64 * KIB, 1024 * KIB]) {
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i += 64 * KIB) data.set(randomBytes(Math.min(64 * KIB, size - i)), i);
  const manager = await sender.getSessionManager("sender");
  const sealAll = async () => {
    for (let i = 0; i < RECIPIENTS; i++) {
      if (i > 0) await yieldToPage();
      // The socket's own copy and encoding of the frame counts: it runs on the page's thread too.
      utf8.encode(frameText(await sealedMessage(manager, { id: "m", contentType: "text" }, ids[i], data, 1)));
    }
  };
  await sealAll();
  const seal = await longestStretch(sealAll);
  const frame = frameText({ type: "clipboard_delivery", from_device_id: "sender", ...(await sealedMessage(manager, { id: "m", contentType: "text" }, "r0", data, 1)) });
  const openOne = async () => {
    const m = (await parseFrame(frame)) as any;
    await recipients[0].decryptInboundV1("r0", { ...m, senderDeviceId: m.from_device_id });
  };
  await openOne();
  const open = await longestStretch(openOne);
  const label = `${size / KIB} KiB`;
  lines.push(
    `${label}: seal for ${RECIPIENTS} recipients to frames: ${seal.total.toFixed(1)} ms in all, longest hold of the thread ${seal.worst.toFixed(1)} ms (goal <= 50 ms)`,
    `${label}: read a ${(frame.length / 1e6).toFixed(1)} MB frame and open it: ${open.total.toFixed(1)} ms in all, longest hold ${open.worst.toFixed(1)} ms (goal <= 50 ms)`,
  );
}

console.log("\n" + lines.join("\n") + "\n");

describe("per-device envelopes", () => {
  const data = randomBytes(64 * KIB);
  bench("raw AES-256-GCM 64 KiB", () => {
    rawSeal(data);
  });
  bench("seal 64 KiB for 1 recipient", async () => {
    await sealFor(1, data);
  });
  bench(`seal 64 KiB for ${RECIPIENTS} recipients`, async () => {
    await sealFor(RECIPIENTS, data);
  });
});
