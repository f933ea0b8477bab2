// Types of the fake service's device and sync-message support.
import type { FakeService, FakeUser } from "./server.mjs";

export interface SyncOptions {
  /** Group-form items also go back to their sender. */
  echoToSender?: boolean;
  /** Every clipboard_sync is answered with delivery_ack (default true). */
  autoAck?: boolean;
  /** Registrations answer key_changed true. */
  keyChangedOnRegister?: boolean;
  /** Deliveries to a device without an open socket wait for its next connection. */
  holdForOffline?: boolean;
  /** A clipboard_sync it matches closes the sender's socket (1009), unread, with what came after it. */
  refuse?: ((message: any) => boolean) | null;
}

export interface SyncControls {
  readonly deliveries: { to: string; message: any }[];
  readonly otkUploads: { deviceId: string; keys: string[] }[];
  setOptions(opts: SyncOptions): void;
  setPolicy(user: string | FakeUser, mode: string, opts?: { enabled?: boolean; push?: boolean }): void;
  setLanPeer(deviceId: string, localIp: string, lanPort?: number): void;
  dropSockets(deviceId: string): number;
  /** The account loses the device; its open sockets stay. */
  removeDevice(deviceId: string): boolean;
  /** The server stops reading the device's sockets (a half-open connection). */
  stallSockets(deviceId: string): number;
  /** A session_key_request from that device, with that group identity key, to the user's other devices. */
  requestGroupKey(fromDeviceId: string, identityKey: string): void;
  sentBy(deviceId: string, type?: string): any[];
}

export function syncControls(service: FakeService): SyncControls;
export function installSyncRoutes(service: FakeService): void;
