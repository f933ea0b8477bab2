// The account's devices, which one is this installation, who is online and how each device is
// reached on the local network.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { api } from "../api/client";
import { DEFAULT_LAN_PORT } from "../api/constants";
import { normalizeError } from "../api/errors";
import { e2eeContext, maybeReplenishOneTimeKeys } from "../crypto/e2ee";
import { forgetGroupSessions } from "../crypto/manager";
import { accountOf, useAuthStore } from "./auth";
import { envelopeStorage, mergeKnown } from "./persist";
import { deviceIdOf, isRecord, first, textOf } from "../lib/record";
import { pathSegment } from "../lib/path";
import { withinPast } from "../lib/time";

/** A device seen this recently counts as online, whatever else is known. */
export const RECENTLY_SEEN_MS = 120000;

export interface Device {
  id: string;
  deviceName: string;
  platform: string;
  /** ISO 8601. */
  lastSeenAt: string;
  isOnline: boolean;
  isCurrent: boolean;
  isLan: boolean;
  localIp?: string;
}

export interface LanInfo {
  isLan: boolean;
  localIp: string;
  /** DEFAULT_LAN_PORT when absent. */
  lanPort?: number;
}

interface DeviceFields {
  devices: Device[];
  currentDeviceId: string | null;
  isLoading: boolean;
  error: string | null;
  presenceMap: Record<string, boolean>;
  lanInfoMap: Record<string, LanInfo>;
  keyChangeNotice: string | null;
  /** Registrations made since this installation's id was last confirmed by a device list. */
  registrationAttempts: number;
  /** No registration starts before this time (ms); the back-off after the last attempt. */
  registrationNotBefore: number;
}

export interface DeviceState extends DeviceFields {
  loadDevices(): Promise<void>;
  removeDevice(id: string): Promise<void>;
  updatePresence(id: string, online: boolean): void;
  setCurrentDeviceId(id: string | null): void;
  setLanInfo(id: string, info: LanInfo): void;
  clearKeyChangeNotice(): void;
}

export const KEY_CHANGED_NOTICE =
  "This device's encryption identity changed. If you didn't reinstall, re-verify your devices.";

export function initialDeviceState(): DeviceFields {
  return {
    devices: [],
    currentDeviceId: null,
    isLoading: false,
    error: null,
    presenceMap: {},
    lanInfoMap: {},
    keyChangeNotice: null,
    registrationAttempts: 0,
    registrationNotBefore: 0,
  };
}

/** The error's own message, else the given text. */
function messageOr(e: unknown, fallback: string): string {
  const { message } = normalizeError(e);
  return message && message !== "Something went wrong" ? message : fallback;
}

/**
 * The device list inside a reply: "devices", the "devices" inside "data", or the reply itself;
 * null when the reply holds no list at all (an error page, a record of another shape).
 */
export function deviceListOf(reply: unknown): unknown[] | null {
  if (Array.isArray(reply)) return reply;
  if (!isRecord(reply)) return null;
  if (reply.devices !== undefined) return Array.isArray(reply.devices) ? reply.devices : null;
  if (isRecord(reply.data) && reply.data.devices !== undefined) {
    return Array.isArray(reply.data.devices) ? reply.data.devices : null;
  }
  return null;
}

export interface DeviceContext {
  now: number;
  currentDeviceId: string | null;
  presenceMap: Record<string, boolean>;
  lanInfoMap: Record<string, LanInfo>;
}

/** One entry of a device-list reply as a Device; null for an entry without an id. */
export function deviceFromEntry(entry: unknown, ctx: DeviceContext): Device | null {
  if (!isRecord(entry)) return null;
  const id = deviceIdOf(entry.id);
  if (id === null) return null;
  const lan = ctx.lanInfoMap[id];
  const lastSeenAt = textOf(first(entry, "last_seen_at", "lastSeenAt")) ?? new Date(ctx.now).toISOString();
  const seen = Date.parse(lastSeenAt);
  const reportedOnline = first(entry, "is_online", "isOnline") === true;
  const recentlySeen = withinPast(seen, RECENTLY_SEEN_MS, ctx.now);
  const isLan = first(entry, "is_lan", "isLan");
  const device: Device = {
    id,
    deviceName: textOf(first(entry, "device_name", "deviceName", "name")) ?? "Unknown",
    platform: textOf(first(entry, "platform")) ?? "unknown",
    lastSeenAt,
    isOnline: ctx.presenceMap[id] === true || reportedOnline || recentlySeen,
    isCurrent: id === ctx.currentDeviceId,
    isLan: typeof isLan === "boolean" ? isLan : (lan?.isLan ?? false),
  };
  const localIp = textOf(first(entry, "local_ip", "localIp")) ?? lan?.localIp;
  if (localIp !== undefined) device.localIp = localIp;
  return device;
}

/** The ids of a list reply's entries with the keys the service names for them, if it does. */
function listedKeys(list: unknown[]): { id: string; identity_key_pub?: unknown; signing_key_pub?: unknown }[] {
  const out = [];
  for (const entry of list) {
    if (!isRecord(entry)) continue;
    const id = deviceIdOf(entry.id);
    if (id !== null) out.push({ id, identity_key_pub: entry.identity_key_pub, signing_key_pub: entry.signing_key_pub });
  }
  return out;
}

const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

export interface LanPeer {
  deviceId: string;
  localIp: string;
  lanPort: number;
  /** Where the peer's LAN server takes clips. */
  clipUrl: string;
}

/**
 * The devices to reach over the local network: every LAN entry but this device's with an
 * address. The address and port come from the service and other devices, so only a plain IPv4
 * address and a valid port may become part of a URL.
 */
export function lanPeers(state: Pick<DeviceFields, "lanInfoMap" | "currentDeviceId"> = useDeviceStore.getState()): LanPeer[] {
  const out: LanPeer[] = [];
  for (const [deviceId, info] of Object.entries(state.lanInfoMap)) {
    if (deviceId === state.currentDeviceId || !info?.isLan || !info.localIp) continue;
    if (!IPV4.test(info.localIp)) continue;
    const port = info.lanPort ?? DEFAULT_LAN_PORT;
    if (!Number.isInteger(port) || port < 1 || port > 65535) continue;
    out.push({ deviceId, localIp: info.localIp, lanPort: port, clipUrl: `http://${info.localIp}:${port}/clip` });
  }
  return out;
}

/** Bumped when the store is emptied for another account: a reply asked for before is not this account's. */
let accountEpoch = 0;
/** Each list request's number, and the newest whose answer is in the store: an answer that comes
 * back after a later one's is older than what the store holds (a removed device would return). */
let listAsked = 0;
let listApplied = 0;

function isPresenceMap(v: unknown): boolean {
  return isRecord(v) && Object.values(v).every((x) => typeof x === "boolean");
}

export const useDeviceStore = create<DeviceState>()(
  persist(
    (set, get) => ({
      ...initialDeviceState(),

      async loadDevices() {
        const startId = get().currentDeviceId;
        const epoch = accountEpoch;
        const asked = ++listAsked;
        set({ isLoading: true, error: null });
        let reply: unknown;
        try {
          reply = await api.get("/api/v1/devices");
        } catch (e) {
          if (epoch === accountEpoch && asked > listApplied) set({ isLoading: false, error: messageOr(e, "Failed to load devices") });
          return;
        }
        if (epoch !== accountEpoch || asked < listApplied) return;
        const list = deviceListOf(reply);
        if (list === null) {
          // Only a well-formed list can say the device is gone; anything else keeps what is known.
          set({ isLoading: false, error: "Failed to load devices" });
          return;
        }
        const { currentDeviceId, presenceMap, lanInfoMap } = get();
        const ctx = { now: Date.now(), currentDeviceId, presenceMap, lanInfoMap };
        const devices = list
          .map((entry) => deviceFromEntry(entry, ctx))
          .filter((d): d is Device => d !== null);
        listApplied = asked;
        // A device gone from the list, or listed with new keys, is sealed for and trusted no more.
        e2eeContext().followDeviceList(listedKeys(list));
        // Only the id this load was asked about can be declared lost; one set while the request
        // was out (a registration that just finished) is newer than this list.
        const lost = currentDeviceId !== null && currentDeviceId === startId && !devices.some((d) => d.id === currentDeviceId);
        if (lost) {
          set({ devices, isLoading: false, currentDeviceId: null });
          return;
        }
        set({ devices, isLoading: false });
        // The service lists this installation: registering again needs no back-off.
        if (currentDeviceId && devices.some((d) => d.id === currentDeviceId)) {
          set({ registrationAttempts: 0, registrationNotBefore: 0 });
        }
        if (currentDeviceId) void maybeReplenishOneTimeKeys(currentDeviceId).catch(() => undefined);
      },

      async removeDevice(id) {
        const epoch = accountEpoch;
        try {
          await api.delete(`/api/v1/devices/${pathSegment(id)}`);
        } catch (e) {
          if (epoch === accountEpoch) set({ error: messageOr(e, "Failed to remove device") });
          return;
        }
        if (epoch !== accountEpoch) return;
        e2eeContext().forgetPeer(id);
        const { devices, presenceMap, currentDeviceId } = get();
        const { [id]: _gone, ...rest } = presenceMap;
        set({
          devices: devices.filter((d) => d.id !== id),
          presenceMap: rest,
          currentDeviceId: currentDeviceId === id ? null : currentDeviceId,
        });
      },

      updatePresence(id, online) {
        const now = new Date().toISOString();
        set((s) => ({
          presenceMap: { ...s.presenceMap, [id]: online },
          devices: s.devices.map((d) => (d.id === id ? { ...d, isOnline: online, lastSeenAt: now } : d)),
        }));
      },

      setCurrentDeviceId(id) {
        set((s) => ({
          currentDeviceId: id,
          devices: s.devices.map((d) => ({ ...d, isCurrent: d.id === id })),
        }));
      },

      setLanInfo(id, info) {
        set((s) => {
          const devices = s.devices.map((d) => {
            if (d.id !== id) return d;
            const next: Device = { ...d, isLan: info.isLan, localIp: info.localIp };
            return next;
          });
          return { lanInfoMap: { ...s.lanInfoMap, [id]: { ...info } }, devices };
        });
      },

      clearKeyChangeNotice() {
        set({ keyChangeNotice: null });
      },
    }),
    {
      name: "nembrook.devices",
      version: 0,
      storage: envelopeStorage<Pick<DeviceFields, "currentDeviceId" | "presenceMap">>(),
      partialize: (s) => ({ currentDeviceId: s.currentDeviceId, presenceMap: s.presenceMap }),
      merge: mergeKnown<DeviceState>(["currentDeviceId", "presenceMap"], (key, value) =>
        key === "currentDeviceId" ? value === null || (typeof value === "string" && value !== "") : isPresenceMap(value),
      ),
    },
  ),
);

/**
 * The devices, the id of this installation among them, and the keys and group sessions held for
 * them are the signed-in account's. The account of the last session is the one its user record
 * (persisted with the session store) names; signing out or another account signing in empties
 * all of it, so nothing of one account is ever sealed for, sent to or trusted from another's.
 */
let owner = accountOf(useAuthStore.getState().user);

function followAccount(): void {
  const next = accountOf(useAuthStore.getState().user);
  if (next === owner) return;
  const previous = owner;
  owner = next;
  if (previous === null) return; // the first user record of a session: these are its devices
  accountEpoch++;
  useDeviceStore.setState(initialDeviceState());
  e2eeContext().forgetPeers();
  forgetGroupSessions();
}

useAuthStore.subscribe(followAccount);
