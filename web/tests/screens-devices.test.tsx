import "../src/shell/i18n";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DevicesScreen, platformColors, platformKind, relativeTime, sortDevices } from "../src/screens/devices";
import { SITE_PAGES } from "../src/screens/help";
import { initialDeviceState, useDeviceStore, type Device } from "../src/stores/devices";
import { settleRequestsBetweenTests } from "./screens-support";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
settleRequestsBetweenTests(h);
const LIST = "/api/v1/devices";
const MIN = 60000;
const ago = (ms: number) => new Date(Date.now() - ms).toISOString();

let userId = "";

beforeEach(() => {
  useDeviceStore.setState(initialDeviceState());
  const u = h.service.addUser({ email: "ada@example.com" });
  userId = u.id;
  signIn(h, h.service.issueTokens(u));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function seed(id: string, fields: Record<string, unknown>) {
  h.service.devices.set(id, { id, user_id: userId, device_name: id, platform: "linux", last_seen_at: ago(10 * MIN), ...fields });
}

function card(name: string): HTMLElement {
  return screen.getAllByTestId("device-card").find((c) => within(c).queryByText(name))!;
}

const cardNames = () => screen.getAllByTestId("device-card").map((c) => c.getAttribute("data-device-id"));

async function mountWith(currentId: string | null) {
  useDeviceStore.setState({ currentDeviceId: currentId });
  render(<DevicesScreen />);
  await waitFor(() => expect(useDeviceStore.getState().isLoading).toBe(false));
  await waitFor(() => expect(h.service.requestsTo(LIST).length).toBeGreaterThan(0));
}

describe("device list", () => {
  it("shows the loading state while the first load runs, with a disabled spinning Refresh", async () => {
    const held = h.service.inject({ method: "GET", path: LIST, hold: true });
    seed("dev-a", { device_name: "Laptop" });
    render(<DevicesScreen />);
    expect(await screen.findByText("Loading devices...")).toBeTruthy();
    expect(screen.getByText("Fetching registered devices from server")).toBeTruthy();
    const refresh = screen.getByRole("button", { name: "Refresh" }) as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector("svg")!.getAttribute("class")).toContain("animate-spin");
    held.release();
    expect(await screen.findByText("Laptop")).toBeTruthy();
    expect(refresh.disabled).toBe(false);
  });

  it("with no devices and not loading says so", async () => {
    await mountWith(null);
    expect(screen.getByText("No devices found")).toBeTruthy();
    expect(screen.getByText("Devices will appear here once they are registered and connected to your account.")).toBeTruthy();
    expect(screen.getByText("0 devices registered")).toBeTruthy();
    expect(screen.queryByTestId("online-count")).toBeNull();
  });

  it("puts this device first, then online ones, then the most recently seen; counts in the header", async () => {
    seed("old", { last_seen_at: ago(3 * 86400000) });
    seed("me", { last_seen_at: ago(5 * 86400000) });
    seed("recent", { last_seen_at: ago(61 * MIN) });
    seed("online-a", { last_seen_at: ago(30 * 86400000) });
    seed("online-b", { last_seen_at: ago(1000) });
    // Online by the sync connection's presence, and by being seen just now.
    useDeviceStore.setState({ presenceMap: { "online-a": true, "online-b": false } });
    await mountWith("me");
    expect(cardNames()).toEqual(["me", "online-b", "online-a", "recent", "old"]);
    expect(screen.getByText("5 devices registered")).toBeTruthy();
    expect(screen.getByTestId("online-count").textContent).toBe("2 online");

    expect(within(card("recent")).getByText("Last seen 1h ago")).toBeTruthy();
    expect(within(card("old")).getByText("Last seen 3d ago")).toBeTruthy();
    expect(within(card("online-b")).getByText("Active now")).toBeTruthy();
    expect(within(card("online-b")).getByText("Online")).toBeTruthy();
    expect(within(card("me")).getByText("Offline")).toBeTruthy();
    expect(within(card("me")).getByText("This Device")).toBeTruthy();
    expect(within(card("me")).getByText("Linux")).toBeTruthy();
    expect(within(card("online-b")).getByTestId("status-dot").getAttribute("data-online")).toBe("true");
  });

  it("Refresh loads the list again", async () => {
    await mountWith(null);
    seed("later", { device_name: "Phone" });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByText("Phone")).toBeTruthy();
    expect(h.service.requestsTo(LIST)).toHaveLength(2);
  });

  it("shows a failed load in the error box and keeps the list", async () => {
    seed("dev-a", { device_name: "Laptop" });
    await mountWith(null);
    h.service.inject({ method: "GET", path: LIST, status: 500, body: { error: { code: "X", message: "Database unavailable" } } });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect((await screen.findByTestId("devices-error")).textContent).toBe("Database unavailable");
    expect(screen.getByText("Laptop")).toBeTruthy();
  });
});

describe("device card", () => {
  beforeEach(() => {
    seed("me", { device_name: "This Box", last_seen_at: ago(1000) });
    seed("lan-ip", { device_name: "Desk PC", platform: "Windows", is_lan: true, local_ip: "192.168.1.20" });
    seed("lan-noip", { device_name: "Old Mac", platform: "mac", is_lan: true });
  });

  const rows = (c: HTMLElement) =>
    within(c)
      .getAllByTestId("info-row")
      .map((r) => [r.children[0].textContent, r.children[1].textContent]);

  it("this device has no remove button and a Role row", async () => {
    await mountWith("me");
    const me = card("This Box");
    expect(within(me).queryByRole("button", { name: /^Remove device: / })).toBeNull();
    fireEvent.click(within(me).getByRole("button", { name: /^Device info: / }));
    expect(rows(me)).toEqual([
      ["Device ID", "me"],
      ["Platform", "Linux"],
      ["Status", "Online"],
      ["Last Seen", "Now"],
      ["Registered", "Not recorded"],
      ["Role", "Current Device"],
    ]);
  });

  it("a LAN device shows its address in the tooltip and in the details; without one, 'Local network'", async () => {
    await mountWith("me");
    const pc = card("Desk PC");
    expect(within(pc).getByTestId("lan-badge").getAttribute("title")).toBe("LAN: 192.168.1.20");
    expect(within(pc).getByTestId("lan-badge").textContent).toBe("LAN");
    fireEvent.click(within(pc).getByRole("button", { name: /^Device info: / }));
    expect(rows(pc)).toEqual([
      ["Device ID", "lan-ip"],
      ["Platform", "Windows"],
      ["Status", "Offline"],
      ["Last Seen", "10m ago"],
      ["Local IP", "192.168.1.20"],
      ["Network", "Same LAN"],
      ["Registered", "Not recorded"],
    ]);

    const mac = card("Old Mac");
    expect(within(mac).getByTestId("lan-badge").getAttribute("title")).toBe("Local network");
    fireEvent.click(within(mac).getByRole("button", { name: /^Device info: / }));
    // One panel at a time.
    expect(within(pc).queryByTestId("device-details")).toBeNull();
    expect(rows(mac).map((r) => r[0])).not.toContain("Local IP");
  });

  it("draws the platform's glyph and colours, whatever the case of the platform text", async () => {
    await mountWith("me");
    const tile = within(card("Desk PC")).getByTestId("platform-tile");
    expect(tile.querySelector("svg")!.getAttribute("data-platform")).toBe("windows");
    expect(tile.style.color).toBe("rgb(0, 120, 212)");
    expect(within(card("Old Mac")).getByTestId("platform-tile").querySelector("svg")!.getAttribute("data-platform")).toBe("macos");
  });
});

describe("removing a device", () => {
  beforeEach(() => {
    seed("me", { device_name: "This Box" });
    seed("other", { device_name: "Phone", platform: "android" });
  });

  const dialog = () => screen.queryByRole("dialog");

  it("asks first; Cancel and a click on the backdrop close the dialog without a request", async () => {
    await mountWith("me");
    fireEvent.click(within(card("Phone")).getByRole("button", { name: /^Remove device: / }));
    expect(within(dialog()!).getByText("Remove Device")).toBeTruthy();
    expect(
      within(dialog()!).getByText(
        "Are you sure you want to remove this device? It will need to be registered again to sync clipboard content.",
      ),
    ).toBeTruthy();
    fireEvent.click(within(dialog()!).getByRole("button", { name: "Cancel" }));
    expect(dialog()).toBeNull();

    fireEvent.click(within(card("Phone")).getByRole("button", { name: /^Remove device: / }));
    fireEvent.click(dialog()!); // inside the panel: stays open
    expect(dialog()).not.toBeNull();
    fireEvent.click(screen.getByTestId("remove-backdrop"));
    expect(dialog()).toBeNull();
    expect(h.service.requestsTo("/api/v1/devices/other", "DELETE")).toHaveLength(0);
  });

  it("removes after the service accepts, with the buttons disabled meanwhile", async () => {
    await mountWith("me");
    const held = h.service.inject({ method: "DELETE", path: "/api/v1/devices/other", hold: true });
    fireEvent.click(within(card("Phone")).getByRole("button", { name: /^Remove device: / }));
    fireEvent.click(within(dialog()!).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(held.hits).toBe(1));
    const danger = within(dialog()!).getByRole("button", { name: "Remove" }) as HTMLButtonElement;
    // off, yet keeping the focus: further presses do nothing
    expect(danger.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(danger);
    expect(danger.querySelector('[data-testid="spinner"]')).toBeTruthy();
    expect((within(card("Phone")).getByRole("button", { name: /^Remove device: / }) as HTMLButtonElement).disabled).toBe(true);
    held.release();
    await waitFor(() => expect(screen.queryByText("Phone")).toBeNull());
    expect(dialog()).toBeNull();
    expect(h.service.devices.has("other")).toBe(false);
    expect(h.service.requestsTo("/api/v1/devices/other", "DELETE")).toHaveLength(1);
  });

  it("a refusal closes the dialog, keeps the device and shows the error", async () => {
    await mountWith("me");
    h.service.inject({ method: "DELETE", path: "/api/v1/devices/other", status: 403, body: { error: { code: "F", message: "Not allowed" } } });
    fireEvent.click(within(card("Phone")).getByRole("button", { name: /^Remove device: / }));
    fireEvent.click(within(dialog()!).getByRole("button", { name: "Remove" }));
    expect((await screen.findByTestId("devices-error")).textContent).toBe("Not allowed");
    expect(dialog()).toBeNull();
    expect(screen.getByText("Phone")).toBeTruthy();
    expect((within(card("Phone")).getByRole("button", { name: /^Remove device: / }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("key-change banner", () => {
  const NOTICE = "This device's encryption identity changed. If you didn't reinstall, re-verify your devices.";

  it("shows the notice; Re-verify reloads and opens the management page without clearing it; Dismiss clears", async () => {
    await mountWith(null);
    useDeviceStore.setState({ keyChangeNotice: NOTICE });
    const banner = await screen.findByRole("alert");
    expect(within(banner).getByText("Device encryption identity changed")).toBeTruthy();
    expect(within(banner).getByText(NOTICE)).toBeTruthy();
    expect(within(banner).getByText("A device's encryption identity changed — re-verify it before trusting it.")).toBeTruthy();
    const reverify = within(banner).getByRole("button", { name: "Re-verify" });
    expect(reverify.getAttribute("title")).toBe("Compare safety numbers / re-pair this device");

    h.bridge.on("plugin:shell|open", () => null);
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    fireEvent.click(reverify);
    await waitFor(() => expect(h.bridge.calls.some((c) => c.cmd === "plugin:shell|open")).toBe(true));
    expect(h.bridge.calls.find((c) => c.cmd === "plugin:shell|open")!.args).toEqual({ path: SITE_PAGES.devices });
    expect(h.service.requestsTo(LIST)).toHaveLength(2);
    expect(open).not.toHaveBeenCalled();
    expect(useDeviceStore.getState().keyChangeNotice).toBe(NOTICE);

    fireEvent.click(within(banner).getByRole("button", { name: "Dismiss" }));
    expect(useDeviceStore.getState().keyChangeNotice).toBeNull();
    expect(screen.queryByText(NOTICE)).toBeNull();
  });

  it("falls back to a new window when the desktop cannot open the page", async () => {
    await mountWith(null);
    useDeviceStore.setState({ keyChangeNotice: NOTICE });
    h.bridge.on("plugin:shell|open", () => {
      throw "no handler";
    });
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    fireEvent.click(await screen.findByRole("button", { name: "Re-verify" }));
    await waitFor(() => expect(open).toHaveBeenCalledWith(SITE_PAGES.devices, "_blank"));
  });
});

describe("helpers", () => {
  const NOW = Date.parse("2025-03-10T12:00:00Z");
  it.each([
    [59 * 1000, "Just now"],
    [-59 * 1000, "Just now"],
    // further ahead than clocks usually differ: no age, the date
    [-MIN, "Mar 10"],
    [-3 * 60 * MIN, "Mar 10"],
    [-49 * 60 * MIN, "Mar 12"],
    [60 * 1000, "1m ago"],
    [59 * MIN + 59000, "59m ago"],
    [61 * MIN, "1h ago"],
    [23 * 60 * MIN, "23h ago"],
    [49 * 60 * MIN, "2d ago"],
  ])("relativeTime of %i ms ago is %s", (age, want) => {
    expect(relativeTime(new Date(NOW - age).toISOString(), NOW)).toBe(want);
  });

  it.each([
    ["Windows", "windows", "#0078d4"],
    ["MACOS", "macos", "#a2845e"],
    ["mac", "macos", "#a2845e"],
    ["iOS", "ios", "#007aff"],
    ["Android", "android", "#3ddc84"],
    ["linux", "linux", "#ffc107"],
    ["freebsd", "other", "#8e8e93"],
    ["", "other", "#8e8e93"],
  ])("platform %s is %s in %s", (platform, kind, color) => {
    expect(platformKind(platform)).toBe(kind);
    expect(platformColors(platform)).toEqual({ color, background: `${color}1a` });
  });

  it("sorting leaves the store's list as it was", () => {
    const d = (id: string, isOnline: boolean, lastSeenAt: string): Device => ({
      id,
      deviceName: id,
      platform: "linux",
      lastSeenAt,
      isOnline,
      isCurrent: false,
      isLan: false,
    });
    const list = [d("a", false, "2025-01-01T00:00:00Z"), d("b", false, "2025-02-01T00:00:00Z"), d("c", true, "2024-01-01T00:00:00Z")];
    expect(sortDevices(list, "a").map((x) => x.id)).toEqual(["a", "c", "b"]);
    expect(list.map((x) => x.id)).toEqual(["a", "b", "c"]);
  });
});
