// The device store against the fake service: the list, presence, LAN reachability, removal
// and what survives a restart.
import { describe, expect, it } from "vitest";
import { useFakeService, signIn } from "./support/service";
import { useFreshSyncState } from "./support/sync";
import { wireCryptoTransport } from "../src/sync/bootstrap";
import { deviceFromEntry, lanPeers, useDeviceStore, type DeviceContext } from "../src/stores/devices";

const h = useFakeService();
useFreshSyncState(h);
const store = () => useDeviceStore.getState();

const NOW = Date.parse("2024-05-01T12:00:00.000Z");
const ctx = (over: Partial<DeviceContext> = {}): DeviceContext => ({
  now: NOW,
  currentDeviceId: null,
  presenceMap: {},
  lanInfoMap: {},
  ...over,
});
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("device records from a list reply", () => {
  it.each([
    ["snake_case wins over camelCase", { id: "a", device_name: "Snake", deviceName: "Camel", name: "N", platform: "ios" }, { deviceName: "Snake", platform: "ios" }],
    ["camelCase before name", { id: "a", deviceName: "Camel", name: "N" }, { deviceName: "Camel", platform: "unknown" }],
    ["name as the last resort", { id: "a", name: "N" }, { deviceName: "N" }],
    ["no name at all", { id: "a" }, { deviceName: "Unknown", lastSeenAt: new Date(NOW).toISOString() }],
    ["is_lan and local_ip from the entry", { id: "a", is_lan: true, isLan: false, local_ip: "10.0.0.2", localIp: "10.0.0.9" }, { isLan: true, localIp: "10.0.0.2" }],
    ["lastSeenAt in camelCase", { id: "a", lastSeenAt: "2024-01-01T00:00:00.000Z" }, { lastSeenAt: "2024-01-01T00:00:00.000Z" }],
  ])("%s", (_name, entry, want) => {
    expect(deviceFromEntry(entry, ctx())).toMatchObject(want);
  });

  it("falls back to the LAN map for reachability and skips entries without an id", () => {
    const lan = { a: { isLan: true, localIp: "192.168.0.7", lanPort: 18924 } };
    expect(deviceFromEntry({ id: "a" }, ctx({ lanInfoMap: lan }))).toMatchObject({ isLan: true, localIp: "192.168.0.7" });
    expect(deviceFromEntry({ id: "b" }, ctx({ lanInfoMap: lan }))).toMatchObject({ isLan: false });
    expect(deviceFromEntry({ id: "b" }, ctx())!.localIp).toBeUndefined();
    expect(deviceFromEntry({ device_name: "no id" }, ctx())).toBeNull();
    expect(deviceFromEntry({ id: 7 }, ctx({ currentDeviceId: "7" }))).toMatchObject({ id: "7", isCurrent: true });
  });

  it.each([
    ["seen 119 s ago", { last_seen_at: ago(119_000), is_online: false }, {}, true],
    ["seen 121 s ago", { last_seen_at: ago(121_000), is_online: false }, {}, false],
    ["reported online", { last_seen_at: ago(3_600_000), isOnline: true }, {}, true],
    ["online in the presence map", { last_seen_at: ago(3_600_000) }, { a: true }, true],
    ["reported offline earlier but seen recently", { last_seen_at: ago(10_000) }, { a: false }, true],
    ["offline in the map and long unseen", { last_seen_at: ago(3_600_000) }, { a: false }, false],
  ])("presence: %s", (_name, entry, presenceMap, online) => {
    expect(deviceFromEntry({ id: "a", ...entry }, ctx({ presenceMap }))!.isOnline).toBe(online);
  });
});

describe("loadDevices", () => {
  function account() {
    const user = h.service.addUser({ email: "ada@example.com" });
    signIn(h, h.service.issueTokens(user));
    return user;
  }

  it.each([
    ["a bare list", (list: unknown[]) => list],
    ["devices key", (list: unknown[]) => ({ devices: list })],
    ["devices inside data", (list: unknown[]) => ({ data: { devices: list } })],
  ])("reads %s and marks the current device", async (_name, wrap) => {
    account();
    const list = [
      { id: "d1", device_name: "Laptop", platform: "linux", last_seen_at: new Date().toISOString() },
      { id: "d2", device_name: "Phone", platform: "ios", last_seen_at: ago(1e9) },
    ];
    h.service.inject({ method: "GET", path: "/api/v1/devices", status: 200, body: wrap(list) });
    store().setCurrentDeviceId("d1");
    await store().loadDevices();
    expect(store().devices.map((d) => [d.id, d.isCurrent])).toEqual([["d1", true], ["d2", false]]);
    expect(store().isLoading).toBe(false);
    expect(store().currentDeviceId).toBe("d1");
  });

  it("forgets a current id only when a well-formed list lacks it", async () => {
    account();
    h.service.inject({ method: "GET", path: "/api/v1/devices", status: 200, body: { devices: [] } });
    store().setCurrentDeviceId("gone");
    await store().loadDevices();
    expect(store().devices).toEqual([]);
    expect(store().currentDeviceId).toBeNull();
  });

  it.each([
    ["devices that is not a list", { devices: "nope" }],
    ["data.devices that is an object", { data: { devices: { a: 1 } } }],
    ["a record without a list", { ok: true }],
    ["a number", 12345],
    ["null", null],
    ["a text", "<html>maintenance</html>"],
  ])("leaves the store as it was on a reply with %s", async (_name, body) => {
    account();
    const listed = { id: "kept", deviceName: "Kept", platform: "linux", lastSeenAt: "", isOnline: false, isCurrent: true, isLan: false };
    useDeviceStore.setState({ devices: [listed] });
    store().setCurrentDeviceId("kept");
    h.service.inject({ method: "GET", path: "/api/v1/devices", status: 200, body });
    await store().loadDevices();
    expect(store()).toMatchObject({ currentDeviceId: "kept", devices: [listed], isLoading: false, error: "Failed to load devices" });
  });

  it("keeps the list and reports the service's message, or a fixed text, on failure", async () => {
    account();
    useDeviceStore.setState({ devices: [{ id: "x", deviceName: "X", platform: "linux", lastSeenAt: "", isOnline: false, isCurrent: false, isLan: false }] });
    h.service.inject({ path: "/api/v1/devices", status: 500, body: { error: { message: "Database down" } } });
    await store().loadDevices();
    expect(store()).toMatchObject({ error: "Database down", isLoading: false });
    expect(store().devices).toHaveLength(1);

    h.bridge.on("plugin:http|fetch", () => {
      throw ""; // a transport failure without a message
    });
    await store().loadDevices();
    expect(store().error).toBe("Failed to load devices");
  });

  it("passes over an answer that comes back after a later one's", async () => {
    const user = account();
    h.service.devices.set("me", { id: "me", user_id: user.id, device_name: "Me", platform: "linux", identity_key_pub: "", signing_key_pub: "" });
    const stale = h.service.inject({
      method: "GET",
      path: "/api/v1/devices",
      status: 200,
      body: { devices: [{ id: "me", device_name: "Me" }, { id: "laptop", device_name: "Removed Laptop" }] },
      hold: true,
    });
    store().setCurrentDeviceId("me");
    const first = store().loadDevices();
    await h.service.waitFor((reqs) => reqs.some((r) => r.path === "/api/v1/devices"));
    await store().loadDevices();
    expect(store().devices.map((d) => d.id)).toEqual(["me"]);
    stale.release();
    await first;
    expect(store().devices.map((d) => d.id)).toEqual(["me"]);
    expect(store().isLoading).toBe(false);
  });

  it("tops up this device's one-time keys once the list holds it", async () => {
    const user = account();
    h.service.devices.set("d1", { id: "d1", user_id: user.id, device_name: "Me", platform: "linux", identity_key_pub: "", signing_key_pub: "" });
    wireCryptoTransport();
    store().setCurrentDeviceId("d1");
    await store().loadDevices();
    await h.service.waitFor((reqs) => reqs.some((r) => r.path === "/api/v1/devices/d1/one-time-keys"));
    const upload = h.service.requestsTo("/api/v1/devices/d1/one-time-keys")[0];
    expect(upload.body.one_time_keys).toHaveLength(10);
  });
});

describe("removeDevice", () => {
  it("drops the device and its presence only when the service agrees", async () => {
    const user = h.service.addUser({ email: "ada@example.com" });
    signIn(h, h.service.issueTokens(user));
    for (const id of ["me", "other"]) h.service.devices.set(id, { id, user_id: user.id, device_name: id, platform: "linux" });
    store().setCurrentDeviceId("me");
    await store().loadDevices();
    store().updatePresence("other", true);

    h.service.inject({ method: "DELETE", path: "/api/v1/devices/other", status: 403, body: { error: { message: "Not allowed" } } });
    await store().removeDevice("other");
    expect(store().error).toBe("Not allowed");
    expect(store().devices.map((d) => d.id)).toEqual(["me", "other"]);

    await store().removeDevice("other");
    expect(store().devices.map((d) => d.id)).toEqual(["me"]);
    expect(store().presenceMap).not.toHaveProperty("other");
    expect(store().currentDeviceId).toBe("me");

    await store().removeDevice("me");
    expect(store().currentDeviceId).toBeNull();
  });
});

describe("presence, LAN reachability and persistence", () => {
  const listed = () => [
    { id: "a", deviceName: "A", platform: "linux", lastSeenAt: "2020-01-01T00:00:00.000Z", isOnline: false, isCurrent: false, isLan: false },
  ];

  it("updatePresence and setLanInfo change the map and the listed device", () => {
    useDeviceStore.setState({ devices: listed() });
    store().updatePresence("a", true);
    store().updatePresence("unlisted", false);
    expect(store().presenceMap).toEqual({ a: true, unlisted: false });
    expect(store().devices[0].isOnline).toBe(true);
    expect(Date.now() - Date.parse(store().devices[0].lastSeenAt)).toBeLessThan(5000);

    store().setLanInfo("a", { isLan: true, localIp: "192.168.1.5", lanPort: 18924 });
    expect(store().devices[0]).toMatchObject({ isLan: true, localIp: "192.168.1.5" });
    expect(store().lanInfoMap.a).toEqual({ isLan: true, localIp: "192.168.1.5", lanPort: 18924 });
  });

  it("lists as LAN peers only other devices with a plain IPv4 address and a valid port", () => {
    const peers = lanPeers({
      currentDeviceId: "me",
      lanInfoMap: {
        me: { isLan: true, localIp: "192.168.1.10" },
        a: { isLan: true, localIp: "192.168.1.20" },
        b: { isLan: true, localIp: "192.168.1.21", lanPort: 19000 },
        off: { isLan: false, localIp: "192.168.1.22" },
        noip: { isLan: true, localIp: "" },
        host: { isLan: true, localIp: "evil.example/x?" },
        port: { isLan: true, localIp: "192.168.1.23", lanPort: 70000 },
      },
    });
    expect(peers.map((p) => p.clipUrl)).toEqual(["http://192.168.1.20:18923/clip", "http://192.168.1.21:19000/clip"]);
  });

  it("persists the current id and the presence map only, in the versioned envelope", async () => {
    useDeviceStore.setState({ devices: listed() });
    store().setCurrentDeviceId("a");
    store().updatePresence("a", true);
    store().setLanInfo("a", { isLan: true, localIp: "192.168.1.5" });
    expect(JSON.parse(localStorage.getItem("nembrook.devices")!)).toEqual({
      state: { currentDeviceId: "a", presenceMap: { a: true } },
      version: 0,
    });

    localStorage.setItem("nembrook.devices", JSON.stringify({ state: { currentDeviceId: "b", presenceMap: { b: true } }, version: 0 }));
    await useDeviceStore.persist.rehydrate();
    expect(store()).toMatchObject({ currentDeviceId: "b", presenceMap: { b: true } });

    for (const bad of ['{"state":{"currentDeviceId":"c"},"version":1}', "not json", '{"state":{"presenceMap":{"x":"yes"}},"version":0}']) {
      useDeviceStore.setState({ currentDeviceId: null, presenceMap: {} });
      localStorage.setItem("nembrook.devices", bad);
      await useDeviceStore.persist.rehydrate();
      expect(store()).toMatchObject({ currentDeviceId: null, presenceMap: {} });
    }
  });
});
