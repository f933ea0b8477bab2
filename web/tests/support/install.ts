// A whole installation of this client in the test process: its own copy of every module (so
// its own stores, key managers and bridge with its own secret store), signed in to the fake
// service and registered as a device of the user.
import { vi } from "vitest";
import type { FakeService, FakeUser } from "../../../tests/fake-service/server.mjs";

export type Install = Awaited<ReturnType<typeof loadInstall>>;

export async function loadInstall(service: FakeService, user: FakeUser, name: string) {
  vi.resetModules();
  // Local storage is one per test process; what an earlier install persisted is not this one's.
  localStorage.clear();
  const { installFakeBridge } = await import("../../src/bridge/fake");
  const { useAuthStore } = await import("../../src/stores/auth");
  const { useDeviceStore } = await import("../../src/stores/devices");
  const { useClipboardStore } = await import("../../src/stores/clipboard");
  const { useSettingsStore } = await import("../../src/stores/settings");
  const { identifyDevice } = await import("../../src/sync/bootstrap");
  const { SyncEngine } = await import("../../src/sync/engine");
  const { getCryptoManager } = await import("../../src/crypto/manager");

  const bridge = installFakeBridge();
  bridge.on("get_device_fingerprint", () => `fp-${name}`);
  bridge.on("get_device_label", () => name);
  bridge.on("get_local_ip", () => "192.168.1.10");
  bridge.on("set_clipboard", () => null);
  bridge.on("send_notification", () => null);
  bridge.on("lan_send_clip", () => ({ ok: true }));

  const tokens = service.issueTokens(user);
  bridge.secrets.set("nembrook.access_token", tokens.access_token);
  useAuthStore.setState({
    accessToken: tokens.access_token,
    refreshToken: tokens.refresh_token ?? null,
    isAuthenticated: true,
    user: { id: user.id, email: user.email, displayName: name },
  });
  useSettingsStore.setState({ autoPaste: true });
  await identifyDevice(() => true);
  const deviceId = useDeviceStore.getState().currentDeviceId;
  if (!deviceId) throw new Error(`${name}: registration failed`);
  const engine = new SyncEngine().start();
  return {
    name,
    deviceId,
    engine,
    bridge,
    groupKeys: () => getCryptoManager(),
    items: () => useClipboardStore.getState().items,
    pasted: () => bridge.calls.filter((c) => c.cmd === "set_clipboard").map((c) => c.args.content),
    dispose: () => engine.dispose(),
  };
}
