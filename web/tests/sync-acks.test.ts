// What the service acknowledged, as the history's marks and the waiting record keep it: the two
// stored records agree between any two tasks (where a kill may land), an item sealed for two
// devices is done only when both messages are acknowledged, and a message the service refuses
// again and again is given up so that the items behind it go.
import { afterEach, describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { useFakeService } from "./support/service";
import { calls, registerThisDevice, textItem, useFreshSyncState, type ThisDevice } from "./support/sync";
import { Peer, connectedPeer } from "./support/peer";
import { connectedEngine } from "./support/engine";
import type { SyncEngine, SyncEngineOptions } from "../src/sync/engine";
import { isE2eeSendEnabledCached } from "../src/crypto/e2ee";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { useDeviceStore } from "../src/stores/devices";
import { MAX_REFUSALS } from "../src/sync/outbox";
import { UNSENT_NOTICE_DELAY_MS } from "../src/sync/unsent";

const h = useFakeService();
useFreshSyncState(h);

let engine: SyncEngine | null = null;
const peers: Peer[] = [];
afterEach(async () => {
  engine?.dispose();
  engine = null;
  await Promise.all(peers.splice(0).map((p) => p.close()));
});

/** Reconnects after a few milliseconds instead of the back-off's seconds. */
const quickReconnect: SyncEngineOptions = { setTimer: (fn) => setTimeout(fn, 20), clearTimer: (t) => clearTimeout(t as never) };

const item = (id: string) => useClipboardStore.getState().items.find((it) => it.id === id);

function copy(text: string): ClipboardItem {
  const it = textItem(text);
  useClipboardStore.getState().addItem(it);
  engine!.sendItem(it);
  return it;
}

const storedSynced = (id: string): boolean | undefined => {
  const stored = JSON.parse(localStorage.getItem("nembrook.clipboard") ?? "null");
  return stored?.state?.items?.find((it: ClipboardItem) => it.id === id)?.synced;
};
const recorded = (id: string): boolean => {
  const r = JSON.parse(localStorage.getItem("nembrook.sync.waiting") ?? "null");
  return (r?.accounts ?? []).some((a: { items: { id: string }[] }) => a.items.some((i) => i.id === id));
};

const syncsTo = (me: ThisDevice, device: string) =>
  me.sync.sentBy(me.deviceId, "clipboard_sync").filter((m) => Array.isArray(m.target_devices) && m.target_devices[0] === device);

async function underRequired(me: ThisDevice, names: string[]): Promise<Peer[]> {
  const out: Peer[] = [];
  for (const name of names) out.push(await connectedPeer(h.service, me.user, peers, { name }));
  await useDeviceStore.getState().loadDevices();
  me.sync.setPolicy(me.user, "required");
  return out;
}

describe("the stored marks and the waiting record", () => {
  it.each([
    ["under the group key", false],
    ["sealed for two devices", true],
  ])("agree between any two tasks, %s: each item is either stored as synced or named in the record", async (_name, sealed) => {
    const me = await registerThisDevice(h);
    if (sealed) await underRequired(me, ["Phone", "Tablet"]);
    engine = await connectedEngine();
    if (sealed) await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));

    const ids: string[] = [];
    const faults: string[] = [];
    const look = () => {
      for (const id of ids) if (storedSynced(id) === recorded(id)) faults.push(`${id}: synced ${storedSynced(id)}, recorded ${recorded(id)}`);
    };
    const timer = setInterval(look, 2);
    try {
      for (const text of ["one", "two", "three"]) {
        ids.push(copy(text).id);
        look(); // in the task of the copy itself
      }
      await waitFor(() => expect(ids.every((id) => item(id)?.synced)).toBe(true));
      look();
      await new Promise((r) => setTimeout(r, 300)); // past the record's own delay
    } finally {
      clearInterval(timer);
    }
    expect(faults).toEqual([]);
    expect(ids.every((id) => storedSynced(id) && !recorded(id))).toBe(true);
  });
});

describe("an item sealed for two devices", () => {
  it("is done only when both are acknowledged: a drop between the two acknowledgements sends the second device's copy again", async () => {
    const me = await registerThisDevice(h);
    const [phone, tablet] = await underRequired(me, ["Phone", "Tablet"]);
    me.sync.setOptions({ autoAck: false });
    engine = await connectedEngine(quickReconnect);
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));

    const it = copy("for both");
    await waitFor(() => expect(me.sync.sentBy(me.deviceId, "clipboard_sync")).toHaveLength(2));
    await engine.whenIdle();
    // The first message (the phone's) arrived; the tablet's did not before the socket dropped.
    h.service.sendWs(me.deviceId, { type: "delivery_ack", message_id: it.id });
    await new Promise((r) => setTimeout(r, 100));
    expect(item(it.id)!.synced).toBe(false);
    expect(recorded(it.id)).toBe(true);

    me.sync.dropSockets(me.deviceId);
    await waitFor(() => expect(syncsTo(me, tablet.id)).toHaveLength(2));
    expect(syncsTo(me, phone.id)).toHaveLength(1); // the acknowledged one is not written again
    h.service.sendWs(me.deviceId, { type: "delivery_ack", message_id: it.id });
    await waitFor(() => expect(item(it.id)!.synced).toBe(true));
    expect(storedSynced(it.id)).toBe(true);
    expect(recorded(it.id)).toBe(false);
  });
});

describe("a message the service refuses", () => {
  it(`is tried ${MAX_REFUSALS} times, then marked failed and told once; the items behind it go`, async () => {
    const me = await registerThisDevice(h);
    const phone = await connectedPeer(h.service, me.user, peers, { name: "Phone" });
    engine = await connectedEngine(quickReconnect);
    const refused = textItem("too large for the service");
    me.sync.setOptions({ refuse: (m: { message_id?: string }) => m.message_id === refused.id });
    useClipboardStore.getState().addItem(refused);
    engine.sendItem(refused);
    const behind = copy("behind it");

    await waitFor(() => expect(phone.inbox.some((m) => m.type === "clipboard_delivery" && m.message_id === behind.id)).toBe(true), {
      timeout: 15000,
    });
    await waitFor(() => expect(item(refused.id)).toMatchObject({ synced: false, sendFailed: true }));
    const tries = me.sync.sentBy(me.deviceId, "clipboard_sync").filter((m) => m.message_id === refused.id);
    expect(tries).toHaveLength(MAX_REFUSALS);
    expect(recorded(refused.id)).toBe(false);
    expect(JSON.parse(localStorage.getItem("nembrook.clipboard")!).state.items.find((x: ClipboardItem) => x.id === refused.id).sendFailed).toBe(true);

    const told = () => calls(h, "send_notification").filter((n) => String(n.body).includes("refused"));
    await waitFor(() => expect(told()).toHaveLength(1), { timeout: UNSENT_NOTICE_DELAY_MS + 5000 });
    await waitFor(() => expect(item(behind.id)!.synced).toBe(true));
    expect(phone.inbox.filter((m) => m.type === "clipboard_delivery" && m.message_id === behind.id)).toHaveLength(1);
    expect(told()).toHaveLength(1);
  });
});
