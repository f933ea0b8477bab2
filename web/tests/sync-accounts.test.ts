// Accounts taking turns on one desktop, through the real sign-in and sign-out: what one account
// sends never names, reaches or is opened by the other's devices, and what waits at sign-out
// (queued, unacknowledged, waiting for keys) goes once and in order when that account is back.
import { afterEach, describe, expect, it, vi } from "vitest";
import { waitFor } from "@testing-library/react";
import { useFakeService } from "./support/service";
import { calls, textItem, useFreshSyncState } from "./support/sync";
import { Peer, connectedPeer } from "./support/peer";
import { SyncEngine } from "../src/sync/engine";
import { identifyDevice } from "../src/sync/bootstrap";
import { configureE2ee, isE2eeSendEnabledCached } from "../src/crypto/e2ee";
import { resetCryptoManager } from "../src/crypto/manager";
import { readWaitingRecord } from "../src/sync/waitingRecord";
import { initialAuthState, useAuthStore } from "../src/stores/auth";
import { initialDeviceState, useDeviceStore } from "../src/stores/devices";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { syncControls } from "../../tests/fake-service/sync-routes.mjs";
import type { FakeUser } from "../../tests/fake-service/server.mjs";

const h = useFakeService();
useFreshSyncState(h);

let engine: SyncEngine | null = null;
const peers: Peer[] = [];
afterEach(async () => {
  engine?.dispose();
  engine = null;
  await Promise.all(peers.splice(0).map((p) => p.close()));
});

const PASSWORD = "pw";
const SESSION_ENDED = "The service ended your session. Sign in again to keep syncing.";

interface Account {
  user: FakeUser;
  phone: Peer;
}

/** An account under the required policy, with a phone that has real keys and an open socket. */
async function account(email: string): Promise<Account> {
  const user = h.service.addUser({ email, password: PASSWORD });
  syncControls(h.service).setPolicy(user, "required");
  return { user, phone: await connectedPeer(h.service, user, peers, { name: "Phone" }) };
}

/** The real sign-in through the session store. */
async function signInAs(a: Account): Promise<void> {
  await useAuthStore.getState().login(a.user.email, PASSWORD);
  expect(useAuthStore.getState().user?.id).toBe(a.user.id);
}

/**
 * What the root component's bootstrap does once signed in: this installation's device. It runs
 * again whenever the id changes, as a list that does not hold the remembered id clears it.
 */
async function identify(): Promise<string> {
  for (let run = 0; run < 3; run++) {
    await identifyDevice(() => true);
    const id = useDeviceStore.getState().currentDeviceId;
    if (id) return id;
  }
  throw new Error("no device");
}

const signOut = () => useAuthStore.getState().logout();

function copy(text: string): ClipboardItem {
  const it = textItem(text);
  useClipboardStore.getState().addItem(it);
  engine!.sendItem(it);
  return it;
}

const deliveriesTo = (p: Peer) => p.inbox.filter((m) => m.type === "clipboard_delivery");
const idsAt = (p: Peer) => deliveriesTo(p).map((m) => m.message_id);
const item = (id: string) => useClipboardStore.getState().items.find((it) => it.id === id);

/** Every clipboard_sync the service got on a socket of that user. */
const sentUnder = (user: FakeUser) =>
  h.service.wsReceived.filter((r) => r.userId === user.id && r.message?.type === "clipboard_sync").map((r) => r.message);

/** The devices the service lists for that user. */
const devicesOf = (user: FakeUser) => [...h.service.devices.values()].filter((d) => d.user_id === user.id).map((d) => d.id);

async function opened(p: Peer): Promise<string[]> {
  return Promise.all(deliveriesTo(p).map((d) => p.open(d)));
}

/** A short while for anything still on its way (a second copy, a late seal) to show. */
async function settle(): Promise<void> {
  await engine!.whenIdle();
  await new Promise((r) => setTimeout(r, 300));
  await engine!.whenIdle();
}

/** Ada and Bob, Ada signed in with the engine running; the keys of Ada's phone cannot be fetched until `keys.remove()`. */
async function adaSignedInWithPhoneKeysFailing() {
  const ada = await account("ada@example.com");
  const bob = await account("bob@example.com");
  await signInAs(ada);
  await identify();
  engine = new SyncEngine().start();
  await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));
  const keys = h.service.inject({ method: "GET", path: `/api/v1/devices/${ada.phone.id}/keys`, status: 503, body: {}, times: Infinity });
  return { ada, bob, keys };
}

/** The account signs in, copies once and signs out: its phone gets that copy, and nothing else went under it. */
async function turnAlone(who: Account): Promise<ClipboardItem> {
  await signInAs(who);
  await identify();
  const it = copy(`${who.user.email}'s`);
  await who.phone.next((m) => m.type === "clipboard_delivery" && m.message_id === it.id);
  await settle();
  expect(idsAt(who.phone)).toEqual([it.id]);
  expect(sentUnder(who.user).map((m) => m.message_id)).toEqual([it.id]);
  await signOut();
  return it;
}

/** The account signs in again: what waited for it reaches its phone once, in order, and is synced. */
async function backAndReceived(who: Account, waiting: ClipboardItem[]): Promise<void> {
  const ids = waiting.map((it) => it.id);
  await signInAs(who);
  await identify();
  await waitFor(() => expect(idsAt(who.phone)).toEqual(ids), { timeout: 10000 });
  await settle();
  expect(idsAt(who.phone)).toEqual(ids);
  expect(await opened(who.phone)).toEqual(waiting.map((it) => it.content));
  await waitFor(() => expect(waiting.every((it) => item(it.id)?.synced)).toBe(true));
}

describe("accounts taking turns", () => {
  it("Ada, Bob, then Ada again, each copying right after signing in: each copy reaches its own account's phone only", async () => {
    const ada = await account("ada@example.com");
    const bob = await account("bob@example.com");
    engine = new SyncEngine().start();
    const turns: [Account, string][] = [
      [ada, "ada first"],
      [bob, "bob's turn"],
      [ada, "ada again"],
    ];
    const desktops = new Map<string, string>();
    const copied = new Map<Account, ClipboardItem[]>([
      [ada, []],
      [bob, []],
    ]);
    for (const [who, text] of turns) {
      await signInAs(who);
      const it = copy(text); // before the device bootstrap has run
      desktops.set(who.user.id, await identify());
      copied.get(who)!.push(it);
      await who.phone.next((m) => m.type === "clipboard_delivery" && m.message_id === it.id);
      await waitFor(() => expect(item(it.id)?.synced).toBe(true));
      await settle();
      await signOut();
    }

    expect(desktops.get(ada.user.id)).not.toBe(desktops.get(bob.user.id));
    for (const [who, other] of [
      [ada, bob],
      [bob, ada],
    ]) {
      expect(idsAt(who.phone)).toEqual(copied.get(who)!.map((it) => it.id));
      expect(await opened(who.phone)).toEqual(copied.get(who)!.map((it) => it.content));
      // Whatever left this desktop under an account named only that account's devices.
      const own = devicesOf(who.user);
      const targets = sentUnder(who.user).flatMap((m) => m.target_devices ?? ["(all)"]);
      expect(targets.every((t: string) => own.includes(t))).toBe(true);
      expect(targets).not.toContain(other.phone.id);
      expect(sentUnder(who.user).every((m) => m.session_id.startsWith("v1:"))).toBe(true);
    }
  });

  it("a device list asked for by the account that signed out is not taken for the next one's", async () => {
    const ada = await account("ada@example.com");
    const bob = await account("bob@example.com");
    await signInAs(ada);
    await identify();
    const held = h.service.inject({ method: "GET", path: "/api/v1/devices", hold: true });
    const late = useDeviceStore.getState().loadDevices();
    await h.service.waitFor(() => held.hits === 1);
    await signOut();
    expect(useDeviceStore.getState()).toMatchObject({ devices: [], currentDeviceId: null, lanInfoMap: {}, presenceMap: {} });

    await signInAs(bob);
    held.release();
    await late;
    expect(useDeviceStore.getState().devices).toEqual([]); // Ada's list, answered after she left
    await identify();
    expect(useDeviceStore.getState().devices.map((d) => d.id).sort()).toEqual(devicesOf(bob.user).sort());
  });
});

describe("what waits at sign-out", () => {
  it("the service ends the session: copies before and after the notice arrive once, in order, after Sign In", async () => {
    const ada = await account("ada@example.com");
    await signInAs(ada);
    const me = await identify();
    engine = new SyncEngine({ setTimer: (fn) => setTimeout(fn, 20) }).start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));
    const first = copy("before the outage");
    // Opened now, the phone keeps the desktop's signing key: its own token is revoked below too.
    expect(await ada.phone.open(await ada.phone.next((m) => m.type === "clipboard_delivery" && m.message_id === first.id))).toBe(
      "before the outage",
    );

    // The service ends the session: the socket drops, the token is refused, so is its refresh.
    const refresh = h.service.inject({ method: "POST", path: "/api/v1/auth/refresh", hold: true });
    h.service.refuseRefresh(true, { status: 401 });
    h.service.revokeAccessTokens();
    syncControls(h.service).dropSockets(me);
    await h.service.waitFor(() => refresh.hits === 1);
    const down = copy("copied while the socket is down");
    refresh.release();
    await waitFor(() => expect(calls(h, "send_notification").map((n) => n.body)).toContain(SESSION_ENDED));
    const ended = copy("copied after the notice");
    await settle();
    expect(idsAt(ada.phone)).toEqual([first.id]);

    // The banner's Sign In: the sign-out, then the form.
    await signOut();
    h.service.refuseRefresh(false);
    await signInAs(ada);
    expect(await identify()).toBe(me);
    await waitFor(() => expect(idsAt(ada.phone)).toEqual([first.id, down.id, ended.id]));
    await settle();
    expect(await opened(ada.phone)).toEqual(["before the outage", "copied while the socket is down", "copied after the notice"]);
    await waitFor(() => expect([down, ended].every((it) => item(it.id)?.synced)).toBe(true));
  });

  it("items waiting for the phone's keys stay Ada's through Bob's session and reach her phone once she is back", async () => {
    const { ada, bob, keys } = await adaSignedInWithPhoneKeysFailing();
    const waiting = [copy("ada one"), copy("ada two")];
    await settle();
    expect(keys.hits).toBeGreaterThan(0);
    expect(idsAt(ada.phone)).toEqual([]);
    await signOut();
    keys.remove();

    const bobs = await turnAlone(bob);
    await backAndReceived(ada, waiting);
    expect(idsAt(bob.phone)).toEqual([bobs.id]);
  });
});

/** Holds the items back; the returned function lets them go. */
type Hold = (a: Account) => () => void;
const keysFail: Hold = (a) => {
  const keys = h.service.inject({ method: "GET", path: `/api/v1/devices/${a.phone.id}/keys`, status: 503, body: {}, times: Infinity });
  return () => {
    keys.remove();
    engine!.reconnect();
  };
};
const policyUnknown: Hold = () => {
  const policy = h.service.inject({ method: "GET", path: "/api/v1/auth/me/e2ee", hold: true });
  return () => policy.release();
};

/** The ids the record in local storage keeps for that account. */
const recorded = (a: Account) => readWaitingRecord().find(([account]) => account === a.user.id)?.[1].map((r) => r.id) ?? [];

/** Every clipboard_sync of that item the service got. */
const sentOf = (it: ClipboardItem) =>
  h.service.wsReceived.filter((r) => r.message?.type === "clipboard_sync" && r.message.message_id === it.id);

/** Ada signed in, her items held back by `hold`, the engine connected. */
async function adaConnectedWhile(hold: Hold): Promise<{ ada: Account; release: () => void }> {
  const ada = await account("ada@example.com");
  await signInAs(ada);
  await identify();
  const release = hold(ada);
  engine = new SyncEngine().start();
  await waitFor(() => expect(engine!.status).toBe("connected"));
  return { ada, release };
}

describe("the bound of what waits", () => {
  it.each([
    ["the phone's keys fail", keysFail],
    ["the account's policy is not known yet", policyUnknown],
  ])("230 copies while %s: the newest 200 arrive in order, and the 30 lost are told once and logged", async (_while, hold) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { ada, release } = await adaConnectedWhile(hold);
    const copied = Array.from({ length: 230 }, (_, i) => copy(`copy ${i + 1}`));
    await engine!.whenIdle();
    expect(idsAt(ada.phone)).toEqual([]);
    release();

    await newestArriveAndTheRestAreToldOnce(ada, copied, warn);
  }, 60000);

  it("230 copies while the socket is down: the newest 200 go once it is back, and the 30 lost are told once and logged", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const ada = await account("ada@example.com");
    await signInAs(ada);
    const me = await identify();
    const reconnects: (() => void)[] = [];
    engine = new SyncEngine({ setTimer: (fn) => reconnects.push(fn) }).start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));
    syncControls(h.service).dropSockets(me);
    await waitFor(() => expect(engine!.status).not.toBe("connected"));
    // One at a time: each is sealed before the next, so they pile up as messages for the socket.
    const copied: ClipboardItem[] = [];
    for (let i = 0; i < 230; i++) {
      copied.push(copy(`copy ${i + 1}`));
      await engine!.whenIdle();
    }
    expect(idsAt(ada.phone)).toEqual([]);
    for (const fn of reconnects.splice(0)) fn();

    await newestArriveAndTheRestAreToldOnce(ada, copied, warn);
  }, 60000);
});

/** The newest 200 of `copied` reach the phone in order; the 30 before them are told once and logged once. */
async function newestArriveAndTheRestAreToldOnce(ada: Account, copied: ClipboardItem[], warn: { mock: { calls: unknown[][] }; mockRestore(): void }) {
  const newest = copied.slice(30).map((it) => it.id);
  await waitFor(() => expect(idsAt(ada.phone)).toHaveLength(200), { timeout: 30000 });
  expect(idsAt(ada.phone)).toEqual(newest);
  const told = () => calls(h, "send_notification").filter((n) => n.body.includes("did not reach your other devices"));
  await waitFor(() => expect(told()).toHaveLength(1));
  expect(told()[0]).toEqual({
    title: "Nembrook",
    body: "Copied items that did not reach your other devices: 30. No more than 200 can wait to be sent.",
  });
  expect(warn.mock.calls.filter((c) => String(c[0]).includes("30 copied item"))).toHaveLength(1);
  await settle();
  expect(told()).toHaveLength(1);
  warn.mockRestore();
}

describe("what waits across a restart", () => {
  const KEY = "nembrook.sync.waiting";

  /**
   * The program is killed and started again: only what local storage held at the kill is left
   * (nothing the ending engine would write), the stores come back from it, nobody is signed in.
   */
  async function killAndRestart(): Promise<void> {
    const held = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)!]));
    engine?.dispose();
    localStorage.clear();
    for (const [k, v] of Object.entries(held)) localStorage.setItem(k, v);
    useAuthStore.setState(initialAuthState());
    useDeviceStore.setState(initialDeviceState());
    await useDeviceStore.persist.rehydrate();
    await useClipboardStore.persist.rehydrate();
    configureE2ee({});
    resetCryptoManager();
    engine = new SyncEngine().start();
  }

  const lamports = (p: Peer) => deliveriesTo(p).map((m) => m.lamport_ts as number);

  it("items waiting for the phone's keys at a kill: after the restart none reach Bob, each reaches Ada's phone once, in order, and not again after the next restart", async () => {
    const { ada, bob, keys } = await adaSignedInWithPhoneKeysFailing();
    const waiting = [copy("ada one"), copy("ada two"), copy("ada three")];
    const ids = waiting.map((it) => it.id);
    await settle();
    expect(idsAt(ada.phone)).toEqual([]);
    await waitFor(() => expect(recorded(ada)).toEqual(ids));
    const stored = localStorage.getItem(KEY)!;
    for (const it of waiting) expect(stored).not.toContain(it.content);

    await killAndRestart();
    keys.remove();
    const bobs = await turnAlone(bob);
    expect(recorded(ada)).toEqual(ids); // still Ada's, through Bob's session

    await backAndReceived(ada, waiting);
    // The clock goes on above what was sent before the kill.
    const after = copy("after the restart");
    await ada.phone.next((m) => m.type === "clipboard_delivery" && m.message_id === after.id);
    const seen = lamports(ada.phone);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    expect(new Set(seen).size).toBe(seen.length);
    await waitFor(() => expect(recorded(ada)).toEqual([]));

    await killAndRestart();
    await signInAs(ada);
    await identify();
    await settle();
    expect(idsAt(ada.phone)).toEqual([...ids, after.id]);
    expect(idsAt(bob.phone)).toEqual([bobs.id]);
  });

  it("a stored record is checked: bad entries are skipped, a good one goes under its Lamport value, a lost large item is told once", async () => {
    const ada = await account("ada@example.com");
    await signInAs(ada);
    await identify();
    const [good, badLamport, badOwed, other] = ["good", "bad lamport", "bad owed", "someone else's"].map((t) => {
      const it = textItem(t);
      useClipboardStore.getState().addItem(it);
      return it;
    });
    await signOut();
    const owed = [ada.phone.id];
    localStorage.setItem(
      KEY,
      JSON.stringify({
        version: 1,
        accounts: [
          "not an account",
          { account: "someone-else", items: [{ id: other.id, lamport: 1, owed: null }] },
          { account: ada.user.id, items: "not a list" },
          {
            account: ada.user.id,
            items: [
              { id: badLamport.id, lamport: "7", owed },
              { id: good.id, lamport: 41, owed },
              { id: badOwed.id, lamport: 42, owed: [owed[0], 5] },
              { id: "gone-too-large", lamport: 43, owed, memoryOnly: true },
              { id: "deleted-by-the-user", lamport: 44, owed },
              null,
            ],
          },
        ],
      }),
    );
    await killAndRestart();
    await signInAs(ada);
    await identify();
    await ada.phone.next((m) => m.type === "clipboard_delivery" && m.message_id === good.id);
    const next = copy("next");
    await ada.phone.next((m) => m.type === "clipboard_delivery" && m.message_id === next.id);
    await settle();
    expect(idsAt(ada.phone)).toEqual([good.id, next.id]);
    expect(lamports(ada.phone)[0]).toBe(41);
    expect(lamports(ada.phone)[1]).toBeGreaterThan(44);
    expect(h.service.wsReceived.filter((r) => r.message?.message_id === other.id)).toEqual([]);
    const notSent = "Copied items that could not be sent to your other devices: 1.";
    await waitFor(() => expect(calls(h, "send_notification").map((n) => n.body)).toContain(notSent));

    await killAndRestart();
    await new Promise((r) => setTimeout(r, 2500)); // past the notice's burst delay
    expect(calls(h, "send_notification").filter((n) => n.body === notSent)).toHaveLength(1);
  });

  it.each([
    ["text that is no JSON", "{"],
    ["another version", JSON.stringify({ version: 2, accounts: [{ account: "a", items: [{ id: "x", lamport: 1, owed: null }] }] })],
    ["a list", "[]"],
    ["accounts that are no list", JSON.stringify({ version: 1, accounts: {} })],
  ])("a record of %s reads as nothing waiting", (_what, text) => {
    localStorage.setItem(KEY, text);
    expect(readWaitingRecord()).toEqual([]);
  });
});

describe("what is deleted while it waits", () => {
  const store = () => useClipboardStore.getState();
  /** Takes items out of the history as the user or the service does; returns what went. */
  type Removal = (a: Account, copied: ClipboardItem[]) => Promise<ClipboardItem[]>;
  const deleteOne: Removal = async (_a, [, secret]) => {
    await store().deleteItem(secret.id);
    return [secret];
  };
  const bulk: Removal = async (_a, [first, , third]) => {
    await store().bulkDelete([first.id, third.id]);
    return [first, third];
  };
  const clearAll: Removal = async (_a, copied) => {
    await store().clearAll();
    return copied;
  };
  const clearedByService: Removal = async (a, copied) => {
    h.service.broadcastWs(a.user, { type: "clipboard_cleared" });
    await waitFor(() => expect(store().items).toEqual([]));
    return copied;
  };

  it.each([
    ["the phone's keys fail", "Delete Item", keysFail, deleteOne],
    ["the phone's keys fail", "a bulk delete", keysFail, bulk],
    ["the phone's keys fail", "Clear All", keysFail, clearAll],
    ["the phone's keys fail", "the service's clear", keysFail, clearedByService],
    ["the policy is not known yet", "Delete Item", policyUnknown, deleteOne],
    ["the policy is not known yet", "Clear All", policyUnknown, clearAll],
  ])("while %s, items taken out by %s never leave; the others and later copies arrive in order", async (_while, _how, hold, remove) => {
    const { ada, release } = await adaConnectedWhile(hold);
    const copied = [copy("first"), copy("hunter2, copied by mistake"), copy("third")];
    await settle();
    await waitFor(() => expect(recorded(ada)).toEqual(copied.map((it) => it.id)));

    const gone = await remove(ada, copied);
    const goneIds = new Set(gone.map((it) => it.id));
    // Written down at once: a kill right now brings none of them back.
    expect(recorded(ada).filter((id) => goneIds.has(id))).toEqual([]);
    const later = copy("copied after the delete");
    release();

    const arriving = [...copied.filter((it) => !goneIds.has(it.id)), later];
    await waitFor(() => expect(idsAt(ada.phone)).toEqual(arriving.map((it) => it.id)), { timeout: 10000 });
    await settle();
    expect(idsAt(ada.phone)).toEqual(arriving.map((it) => it.id));
    expect(await opened(ada.phone)).toEqual(arriving.map((it) => it.content));
    for (const it of gone) expect(sentOf(it)).toEqual([]);
    await waitFor(() => expect(recorded(ada)).toEqual([]));
  });

  it("an item held for an account that signed out and deleted in another's session never reaches the first account", async () => {
    const { ada, bob, keys } = await adaSignedInWithPhoneKeysFailing();
    const [kept, secret] = [copy("ada's note"), copy("ada's password")];
    await settle();
    await signOut();
    keys.remove();

    await signInAs(bob);
    await identify();
    await store().deleteItem(secret.id);
    expect(recorded(ada)).toEqual([kept.id]);
    await signOut();

    await backAndReceived(ada, [kept]);
    expect(sentOf(secret)).toEqual([]);
    expect(idsAt(bob.phone)).toEqual([]);
  });

  it("deleted items written but not acknowledged, or queued while the socket is down, are not written again after the reconnect", async () => {
    const ada = await account("ada@example.com");
    await signInAs(ada);
    const me = await identify();
    const reconnects: (() => void)[] = [];
    engine = new SyncEngine({ setTimer: (fn) => reconnects.push(fn) }).start();
    await waitFor(() => expect(engine!.status).toBe("connected"));
    await waitFor(() => expect(isE2eeSendEnabledCached()).toBe(true));
    syncControls(h.service).setOptions({ autoAck: false });
    const written = [copy("written one"), copy("written secret")];
    await waitFor(() => expect(idsAt(ada.phone)).toEqual(written.map((it) => it.id)));

    syncControls(h.service).dropSockets(me);
    await waitFor(() => expect(engine!.status).not.toBe("connected"));
    const queued = [copy("queued secret"), copy("queued two")];
    await settle();
    await store().bulkDelete([written[1].id, queued[0].id]);
    syncControls(h.service).setOptions({ autoAck: true });
    for (const fn of reconnects.splice(0)) fn();

    await waitFor(() => expect(sentOf(queued[1])).toHaveLength(1));
    await settle();
    expect(sentOf(written[0])).toHaveLength(2); // written again: it was never acknowledged
    expect(sentOf(written[1])).toHaveLength(1);
    expect(sentOf(queued[0])).toEqual([]);
  });

  it("an item the history's bound drops is no deletion: it still reaches the phone", async () => {
    const { ada, keys } = await adaSignedInWithPhoneKeysFailing();
    const oldest = copy("oldest");
    await settle();
    // Received from elsewhere, these push the oldest out of the history without being sent.
    for (let i = 0; i < 200; i++) store().addItem(textItem(`from elsewhere ${i}`, { synced: true }));
    expect(item(oldest.id)).toBeUndefined();
    keys.remove();
    engine!.reconnect();
    await waitFor(() => expect(idsAt(ada.phone)).toEqual([oldest.id]), { timeout: 10000 });
    expect(await opened(ada.phone)).toEqual(["oldest"]);
  });
});
