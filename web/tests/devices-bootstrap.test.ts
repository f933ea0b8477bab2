// Identifying this installation with the service: remembered id, recognised machine, or a
// new registration with real keys.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { useFakeService, signIn } from "./support/service";
import { useFreshSyncState } from "./support/sync";
import { identifyDevice, useDeviceBootstrap } from "../src/sync/bootstrap";
import { RECONNECT_MAX_MS } from "../src/sync/engine";
import { KEY_CHANGED_NOTICE, useDeviceStore } from "../src/stores/devices";
import { useAuthStore } from "../src/stores/auth";
import { useNotificationStore } from "../src/stores/notifications";
import { getCryptoManager } from "../src/crypto/manager";
import { syncControls } from "../../tests/fake-service/sync-routes.mjs";
import { serve } from "./stores-service-fake";

const h = useFakeService();
useFreshSyncState(h);
const store = () => useDeviceStore.getState();
const registrations = () => h.service.requestsTo("/api/v1/devices", "POST");

function account() {
  const user = h.service.addUser({ email: "ada@example.com" });
  signIn(h, h.service.issueTokens(user));
  return user;
}

function existing(user: { id: string }, id: string, fields: Record<string, unknown>) {
  h.service.devices.set(id, { id, user_id: user.id, platform: "linux", device_name: "Old", ...fields });
}

describe("registration", () => {
  it("registers a new machine with its label, fingerprint and a real key set, then lists it as current", async () => {
    account();
    await identifyDevice(() => true);

    const [req] = registrations();
    expect(Object.keys(req.body)).toEqual([
      "device_name",
      "platform",
      "identity_key_pub",
      "signing_key_pub",
      "one_time_keys",
      "crypto_versions",
      "e2ee_capable",
      "device_fingerprint",
    ]);
    expect(req.body).toMatchObject({
      device_name: "my-laptop",
      platform: "linux",
      crypto_versions: [1],
      e2ee_capable: true,
      device_fingerprint: "fp-this-machine",
    });
    expect(req.body.one_time_keys).toHaveLength(10);
    expect(atob(req.body.identity_key_pub)).toHaveLength(32);

    const id = store().currentDeviceId!;
    expect(h.service.devices.get(id)).toMatchObject({ identity_key_pub: req.body.identity_key_pub });
    expect(store().devices).toEqual([expect.objectContaining({ id, deviceName: "my-laptop", isCurrent: true })]);
    expect(() => getCryptoManager()).not.toThrow();
    expect(JSON.parse(localStorage.getItem("nembrook.devices")!).state.currentDeviceId).toBe(id);
  });

  it.each([
    ["a label of spaces", () => "   ", "Linux Desktop"],
    ["a failing label command", () => Promise.reject("no hostname"), "Linux Desktop"],
    ["a label with spaces around it", () => "  box  ", "box"],
  ])("names the device from %s", async (_name, label, want) => {
    account();
    h.bridge.on("get_device_label", label);
    await identifyDevice(() => true);
    expect(registrations()[0].body.device_name).toBe(want);
  });

  it("still registers, without keys, when the key set cannot be prepared, and without a fingerprint it cannot read", async () => {
    account();
    h.bridge.failSecretReads = true; // the identity cannot be read: no keys may be made over it
    h.bridge.on("get_device_fingerprint", () => Promise.reject("no machine id"));
    await identifyDevice(() => true);
    const body = registrations()[0].body;
    expect(body).toEqual({ device_name: "my-laptop", platform: "linux", identity_key_pub: "", signing_key_pub: "", one_time_keys: [] });
    expect(store().currentDeviceId).not.toBeNull();
  });

  it("leaves the id unset when the registration fails, and a later run registers", async () => {
    account();
    h.service.inject({ method: "POST", path: "/api/v1/devices", status: 500, body: {} });
    await identifyDevice(() => true);
    expect(store().currentDeviceId).toBeNull();
    useDeviceStore.setState({ registrationNotBefore: 0 }); // the back-off has passed
    await identifyDevice(() => true);
    expect(store().currentDeviceId).not.toBeNull();
    expect(registrations()).toHaveLength(2);
  });

  it("shows the key-change notice when the service says this machine's identity changed", async () => {
    account();
    syncControls(h.service).setOptions({ keyChangedOnRegister: true });
    await identifyDevice(() => true);
    expect(store().keyChangeNotice).toBe(KEY_CHANGED_NOTICE);
    store().clearKeyChangeNotice();
    expect(store().keyChangeNotice).toBeNull();
  });

  it("stops at a step boundary once it is no longer wanted", async () => {
    account();
    let wanted = true;
    h.bridge.on("get_device_fingerprint", () => {
      wanted = false;
      return "fp";
    });
    await identifyDevice(() => wanted);
    expect(h.service.requestsTo("/api/v1/devices")).toHaveLength(0);
    expect(store().currentDeviceId).toBeNull();
  });
});

describe("recognising this machine", () => {
  it.each([
    ["by fingerprint", "fp-this-machine", { fingerprint: "fp-this-machine", device_name: "Whatever" }],
    ["by device_fingerprint", "fp-this-machine", { device_fingerprint: "fp-this-machine" }],
    ["by the default name when the fingerprint is unknown", "", { device_name: "Linux Desktop" }],
    ["by the default name in camelCase", "", { device_name: undefined, deviceName: "Linux Desktop" }],
  ])("adopts the listed device %s and registers nothing", async (_name, fingerprint, fields) => {
    const user = account();
    existing(user, "other-1", { fingerprint: "someone-else", device_name: "Linux Desktop", platform: "macos" });
    existing(user, "mine", fields);
    h.bridge.on("get_device_fingerprint", () => fingerprint);
    await identifyDevice(() => true);
    expect(store().currentDeviceId).toBe("mine");
    expect(registrations()).toHaveLength(0);
    expect(store().devices.find((d) => d.id === "mine")?.isCurrent).toBe(true);
  });

  it("registers when the list cannot be fetched or nothing matches", async () => {
    const user = account();
    existing(user, "phone", { platform: "ios", device_name: "Linux Desktop" });
    h.service.inject({ method: "GET", path: "/api/v1/devices", status: 503, body: {} });
    await identifyDevice(() => true);
    expect(registrations()).toHaveLength(1);
    expect(store().currentDeviceId).not.toBe("phone");
  });

  it("uses a remembered id without asking, and registers again once the service has lost it", async () => {
    const user = account();
    existing(user, "kept", { device_name: "Kept" });
    store().setCurrentDeviceId("kept");
    await identifyDevice(() => true);
    expect(registrations()).toHaveLength(0);
    expect(store().devices.map((d) => d.id)).toEqual(["kept"]);

    h.service.devices.delete("kept");
    await store().loadDevices();
    expect(store().currentDeviceId).toBeNull();
    await identifyDevice(() => true);
    expect(registrations()).toHaveLength(1);
    expect(store().currentDeviceId).not.toBeNull();
  });

  it("does nothing while signed out", async () => {
    await identifyDevice(() => true);
    expect(h.service.requests).toHaveLength(0);
  });
});

describe("useDeviceBootstrap", () => {
  it("restores the stored session, identifies the device once signed in and fetches the unread count", async () => {
    const user = h.service.addUser({ email: "ada@example.com" });
    const tokens = h.service.issueTokens(user);
    h.bridge.secrets.set("nembrook.access_token", tokens.access_token);
    h.bridge.secrets.set("nembrook.refresh_token", tokens.refresh_token);
    h.service.addNotifications(user, [{ body: "hello" }, { body: "again" }]);

    const { result, unmount } = renderHook(() => useDeviceBootstrap());
    await waitFor(() => expect(result.current.isAuthenticated).toBe(true));
    expect(result.current.user).toMatchObject({ email: "ada@example.com" });
    await waitFor(() => expect(store().currentDeviceId).not.toBeNull());
    await waitFor(() => expect(store().devices).toHaveLength(1));
    await waitFor(() => expect(useNotificationStore.getState().unreadCount).toBe(2));
    expect(registrations()).toHaveLength(1);
    // The adopted id starts one more run, which only loads the list.
    await waitFor(() => expect(h.service.requestsTo("/api/v1/devices", "GET").length).toBeGreaterThanOrEqual(2));

    // Removing this device on the service and reloading makes the bootstrap register again.
    await act(async () => {
      h.service.devices.clear();
      await store().loadDevices();
    });
    await waitFor(() => expect(registrations()).toHaveLength(2));
    await waitFor(() => expect(store().currentDeviceId).not.toBeNull());
    unmount();
    useAuthStore.setState({ isAuthenticated: false });
  });
});

describe("registration against a service that answers the list badly", () => {
  afterEach(() => {
    vi.useRealTimers();
    useAuthStore.setState({ isAuthenticated: false });
  });

  // The service registers every device; its list reply is given by the case.
  function run(listReply: (registered: string[]) => unknown) {
    const registered: string[] = [];
    serve((method, path) => {
      if (path === "/api/v1/devices" && method === "POST") {
        registered.push(`dev-${registered.length + 1}`);
        return { device_id: registered.at(-1) };
      }
      if (path === "/api/v1/devices" && method === "GET") return listReply(registered);
      return {};
    });
    useAuthStore.setState({ isAuthenticated: true, accessToken: "tok" });
    return registered;
  }

  it.each([
    ["a record without a list", () => ({ error: "maintenance" })],
    ["devices that is not a list", () => ({ devices: "none" })],
    ["a number", () => 12345],
  ])("%s: one registration, and the id it gave is kept", async (_name, listReply) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const registered = run(listReply);
    const { unmount } = renderHook(() => useDeviceBootstrap());
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    unmount();
    expect(registered).toEqual(["dev-1"]);
    expect(store().currentDeviceId).toBe("dev-1");
  });

  it("a back-off set before the clock was set back 3 h ends within the longest back-off", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const registered = run(() => ({ devices: [] }));
    useDeviceStore.setState({ registrationAttempts: 3, registrationNotBefore: Date.now() + 3 * 3_600_000 });
    const done = identifyDevice(() => true);
    await act(() => vi.advanceTimersByTimeAsync(RECONNECT_MAX_MS - 1000));
    expect(registered).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    await done;
    expect(registered).toEqual(["dev-1"]);
  });

  it("a well-formed list that never holds the new device: registrations back off", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const registered = run(() => ({ devices: [] }));
    const { unmount } = renderHook(() => useDeviceBootstrap());
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    unmount();
    // 0 s, then after about 2, 4 and 8 s of back-off: a handful, not a hundred.
    expect(registered.length).toBeGreaterThanOrEqual(2);
    expect(registered.length).toBeLessThanOrEqual(4);
  });
});
