// Puts this installation into a signed-in, registered state against the fake service, with the
// native commands the sync code calls answered by the fake bridge.
import { beforeEach } from "vitest";
import { configure } from "@testing-library/react";
import { configureE2ee } from "../../src/crypto/e2ee";
import { resetCryptoManager } from "../../src/crypto/manager";
import { identifyDevice } from "../../src/sync/bootstrap";
import { initialDeviceState, useDeviceStore } from "../../src/stores/devices";
import { useClipboardStore, type ClipboardItem } from "../../src/stores/clipboard";
import { DEFAULT_SETTINGS, useSettingsStore } from "../../src/stores/settings";
import { initialNotificationState, useNotificationStore } from "../../src/stores/notifications";
import { syncControls, type SyncControls } from "../../../tests/fake-service/sync-routes.mjs";
import type { FakeUser } from "../../../tests/fake-service/server.mjs";
import { signIn, type Harness } from "./service";

export const OWN_IP = "192.168.1.10";

// Several round trips to the fake service (and real key work) can outlast the default second
// on a loaded machine.
configure({ asyncUtilTimeout: 5000 });

/** Fresh stores and encryption state before every test of a file. */
export function useFreshSyncState(h: Harness) {
  beforeEach(() => {
    configureE2ee({});
    resetCryptoManager();
    useDeviceStore.setState(initialDeviceState());
    useClipboardStore.setState({ items: [], recentMarks: {} });
    useSettingsStore.setState({ ...DEFAULT_SETTINGS });
    useNotificationStore.setState(initialNotificationState());
    const b = h.bridge;
    b.on("get_device_fingerprint", () => "fp-this-machine");
    b.on("get_device_label", () => "my-laptop");
    b.on("get_local_ip", () => OWN_IP);
    b.on("set_clipboard", () => null);
    b.on("send_notification", () => null);
    b.on("lan_send_clip", () => ({ ok: true }));
  });
}

export interface ThisDevice {
  user: FakeUser;
  deviceId: string;
  sync: SyncControls;
}

/** Signs a new user in and registers this installation, as the bootstrap does. */
export async function registerThisDevice(h: Harness, email = "ada@example.com"): Promise<ThisDevice> {
  const user = h.service.addUser({ email });
  signIn(h, h.service.issueTokens(user), user);
  await identifyDevice(() => true);
  const deviceId = useDeviceStore.getState().currentDeviceId;
  if (!deviceId) throw new Error("registration failed");
  return { user, deviceId, sync: syncControls(h.service) };
}

export function calls(h: Harness, cmd: string) {
  return h.bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

let n = 0;
export function textItem(content: string, extra: Partial<ClipboardItem> = {}): ClipboardItem {
  n++;
  return {
    id: `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`,
    contentType: "text",
    content,
    preview: content.slice(0, 200),
    synced: false,
    pinned: false,
    localOnly: false,
    sourcePlatform: "linux",
    createdAt: new Date().toISOString(),
    ...extra,
  };
}
