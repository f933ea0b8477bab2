// Makes sure this installation is a known device of the signed-in account: by the id it
// remembers, by finding this machine in the account's list, or by registering it.
import { useEffect, useRef } from "react";
import { call } from "../bridge";
import { api } from "../api/client";
import { initCryptoManager } from "../crypto/manager";
import { prepareDeviceRegistrationKeys, setE2eeTransport, type RegistrationKeys } from "../crypto/e2ee";
import { cryptoTransportFromApi } from "../crypto/transport";
import { useAuthStore } from "../stores/auth";
import { KEY_CHANGED_NOTICE, deviceListOf, useDeviceStore } from "../stores/devices";
import { useNotificationStore } from "../stores/notifications";
import { deviceIdOf, isRecord, first, type JsonRecord } from "../lib/record";
import { RECONNECT_MAX_MS, reconnectDelay } from "./connection";

export const DEFAULT_DEVICE_LABEL = "Linux Desktop";
export const PLATFORM = "linux";

/** The encryption's service calls go through the service client. Safe to call repeatedly. */
export function wireCryptoTransport(): void {
  setE2eeTransport(cryptoTransportFromApi(api));
}


/** The entry of the account's list that is this machine, or null. */
export function findThisMachine(list: unknown[], fingerprint: string): JsonRecord | null {
  for (const entry of list) {
    if (!isRecord(entry) || deviceIdOf(entry.id) === null) continue;
    if (fingerprint) {
      if (first(entry, "fingerprint", "device_fingerprint") === fingerprint) return entry;
    } else if (entry.platform === PLATFORM && first(entry, "device_name", "deviceName") === DEFAULT_DEVICE_LABEL) {
      return entry;
    }
  }
  return null;
}

/** The registration request body, keys in the order the service documents. */
export function registrationBody(label: string, keys: RegistrationKeys | null, fingerprint: string): JsonRecord {
  const body: JsonRecord = {
    device_name: label,
    platform: PLATFORM,
    identity_key_pub: keys?.identity_key_pub ?? "",
    signing_key_pub: keys?.signing_key_pub ?? "",
    one_time_keys: keys?.one_time_keys ?? [],
  };
  if (keys) {
    body.crypto_versions = keys.crypto_versions;
    body.e2ee_capable = keys.e2ee_capable;
  }
  if (fingerprint) body.device_fingerprint = fingerprint;
  return body;
}

async function readFingerprint(): Promise<string> {
  try {
    const v: unknown = await call("get_device_fingerprint");
    return typeof v === "string" ? v.trim() : "";
  } catch {
    return "";
  }
}

async function readLabel(): Promise<string> {
  try {
    const v: unknown = await call("get_device_label");
    const label = typeof v === "string" ? v.trim() : "";
    return label || DEFAULT_DEVICE_LABEL;
  } catch {
    return DEFAULT_DEVICE_LABEL;
  }
}

/**
 * Each registration counts until a device list confirms the id it gave; the next one waits as
 * the sync connection's reconnect does, so a failing or forgetful service is not hammered.
 */
function noteRegistrationAttempt(): void {
  const attempts = useDeviceStore.getState().registrationAttempts;
  const delay = reconnectDelay(attempts, Math.floor(Math.random() * 1000));
  useDeviceStore.setState({ registrationAttempts: attempts + 1, registrationNotBefore: Date.now() + delay });
}

/**
 * Waits out the back-off; false once the run is no longer wanted. No back-off is longer than
 * the reconnect cap, so that bounds the whole wait: a clock set back meanwhile must not stretch
 * it to hours.
 */
async function registrationTurn(stillWanted: () => boolean): Promise<boolean> {
  let left = RECONNECT_MAX_MS;
  for (;;) {
    const wait = Math.min(useDeviceStore.getState().registrationNotBefore - Date.now(), left);
    if (wait <= 0) return stillWanted();
    left -= wait;
    await new Promise((r) => setTimeout(r, wait));
    if (!stillWanted()) return false;
  }
}

/** Takes the id; the run that the new id starts loads the list, unless nothing watches the id. */
async function adopt(id: string, stillWanted: () => boolean): Promise<void> {
  useDeviceStore.getState().setCurrentDeviceId(id);
  if (stillWanted()) await useDeviceStore.getState().loadDevices();
}

/**
 * One identification run. `stillWanted` is asked at every step boundary; once it answers false
 * the run ends without touching anything.
 */
export async function identifyDevice(stillWanted: () => boolean): Promise<void> {
  if (!useAuthStore.getState().isAuthenticated) return;
  wireCryptoTransport();
  try {
    await initCryptoManager();
  } catch {
    // The group scheme stays unavailable; per-device keys and the rest still work.
  }
  if (!stillWanted()) return;
  const devices = useDeviceStore.getState();
  if (devices.currentDeviceId) {
    await devices.loadDevices();
    return;
  }

  const fingerprint = await readFingerprint();
  if (!stillWanted()) return;

  try {
    const found = findThisMachine(deviceListOf(await api.get("/api/v1/devices")) ?? [], fingerprint);
    if (!stillWanted()) return;
    const id = found && deviceIdOf(found.id);
    if (id) {
      await adopt(id, stillWanted);
      return;
    }
  } catch {
    if (!stillWanted()) return;
    // Could not ask: register, as for a machine the account does not know.
  }

  if (!(await registrationTurn(stillWanted))) return;
  noteRegistrationAttempt();

  let keys: RegistrationKeys | null = null;
  try {
    keys = await prepareDeviceRegistrationKeys();
  } catch {
    keys = null; // registered without keys; encryption to this device stays off
  }
  if (!stillWanted()) return;

  const label = await readLabel();
  if (!stillWanted()) return;

  try {
    const reply = await api.post("/api/v1/devices", registrationBody(label, keys, fingerprint));
    if (!stillWanted()) return;
    const r: JsonRecord = isRecord(reply) ? reply : {};
    const id = deviceIdOf(first(r, "device_id", "deviceId", "id"));
    if (!id) return;
    if (r.key_changed === true) useDeviceStore.setState({ keyChangeNotice: KEY_CHANGED_NOTICE });
    await adopt(id, stillWanted);
  } catch {
    // The next change of the sign-in state or of the device id tries again.
  }
}

/**
 * Restores the session at start and identifies the device whenever the sign-in state or the
 * device id changes. Returns what the root component's sign-in gate needs.
 */
export function useDeviceBootstrap() {
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const isLoading = useAuthStore((s) => s.isLoading);
  const user = useAuthStore((s) => s.user);
  const currentDeviceId = useDeviceStore((s) => s.currentDeviceId);

  useEffect(() => {
    wireCryptoTransport();
    void useAuthStore.getState().restoreSession().catch(() => undefined);
  }, []);

  useEffect(() => {
    if (!isAuthenticated) return;
    let cancelled = false;
    // Read the stores, not the rendered values: a change made inside the run itself (the id
    // it adopts) must end it at once, before React has rendered again.
    const stillWanted = () =>
      !cancelled &&
      useAuthStore.getState().isAuthenticated === isAuthenticated &&
      useDeviceStore.getState().currentDeviceId === currentDeviceId;
    void identifyDevice(stillWanted).catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, [isAuthenticated, currentDeviceId]);

  const wasAuthenticated = useRef(false);
  useEffect(() => {
    if (isAuthenticated && !wasAuthenticated.current) {
      void useNotificationStore.getState().fetchUnreadCount();
    }
    wasAuthenticated.current = isAuthenticated;
  }, [isAuthenticated]);

  return { isAuthenticated, isLoading, user };
}
