import "../src/shell/i18n";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeUser } from "../../tests/fake-service/server.mjs";
import { SettingsScreen, type SettingsScreenProps } from "../src/screens/settings";
import { i18n } from "../src/shell/i18n";
import { useTheme } from "../src/shell/useTheme";
import { useAuthStore } from "../src/stores/auth";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";
import { initialDeviceState, useDeviceStore } from "../src/stores/devices";
import { useLanguageStore } from "../src/stores/language";
import { DEFAULT_SETTINGS, useSettingsStore, type Settings } from "../src/stores/settings";
import { initialStorageState, useStorageStore } from "../src/stores/storage";
import { hotkeySettled, useGlobalHotkey, useHotkeyProblem } from "../src/sync/hotkey";
import { settleRequestsBetweenTests } from "./screens-support";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
let user: FakeUser;

function historyItem(id: string): ClipboardItem {
  return { id, contentType: "text", content: id, preview: id, synced: true, pinned: false, createdAt: "2025-01-01T00:00:00Z" };
}

beforeEach(async () => {
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useHotkeyProblem.setState({ problem: null });
  useClipboardStore.setState({ items: [] });
  useDeviceStore.setState(initialDeviceState());
  useStorageStore.setState(initialStorageState());
  useLanguageStore.setState({ language: "en", direction: "ltr", availableLanguages: [] });
  await i18n.changeLanguage("en");
  user = h.service.addUser({ email: "ada@example.com", displayName: "Ada" });
  signIn(h, h.service.issueTokens(user));
  useAuthStore.setState({ user: { id: user.id, email: "ada@example.com", displayName: "Ada Lovelace" }, mfaEnabled: false });
  h.bridge.on("plugin:app|version", () => "1.4.2");
  h.bridge.on("set_clipboard", () => null);
});
settleRequestsBetweenTests(h);
afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.classList.remove("dark", "light");
});

const noop = () => {};
function mount(props: Partial<SettingsScreenProps> = {}) {
  const all: SettingsScreenProps = {
    connectionStatus: "connected",
    onReconnect: vi.fn(),
    onOpenMfaSetup: vi.fn(),
    onOpenStorage: vi.fn(),
    onOpenHelp: vi.fn(),
    ...props,
  };
  const view = render(<SettingsScreen {...all} />);
  return { ...all, view };
}

/** The screen as the root mounts it: with the theme and the global hotkey applied. */
function Rooted(props: SettingsScreenProps) {
  useTheme();
  useGlobalHotkey(noop);
  return <SettingsScreen {...props} />;
}

const toggle = (label: string) => screen.getByRole("switch", { name: label });
const button = (name: string) => screen.getByRole("button", { name });
const rowOf = (label: string) => screen.getByText(label, { selector: "div" }).closest<HTMLElement>("[data-testid]")!;
const setting = <K extends keyof Settings>(k: K) => useSettingsStore.getState()[k];
const serviceShares = () => (h.service as unknown as { shares: Map<string, unknown> }).shares;
const settled = () => waitFor(() => expect(h.service.requests.every((r) => r.status !== undefined)).toBe(true));

describe("connection", () => {
  it.each([
    { status: "connected", label: "Connected", reconnect: false },
    { status: "connecting", label: "Connecting...", reconnect: false },
    { status: "disconnected", label: "Disconnected", reconnect: true },
    { status: "error", label: "Connection Error", reconnect: true },
  ] as const)("$status reads $label", async ({ status, label, reconnect }) => {
    const { onReconnect } = mount({ connectionStatus: status });
    expect(screen.getByTestId("connection-status").textContent).toBe(label);
    expect(screen.queryByRole("button", { name: "Reconnect" }) !== null).toBe(reconnect);
    if (reconnect) {
      fireEvent.click(button("Reconnect"));
      expect(onReconnect).toHaveBeenCalledTimes(1);
    }
    await settled();
  });

  it("shows the bare service hosts, the device id and the protocol", async () => {
    const saved = window.__NEMBROOK_CONFIG__;
    window.__NEMBROOK_CONFIG__ = { apiUrl: "https://api.example.test", wsUrl: "wss://relay.example.test:8443/custom" };
    try {
      h.bridge.on("plugin:http|fetch", () => Promise.reject("offline"));
      const info = () => Object.fromEntries(screen.getAllByTestId("connection-info").map((r) => [r.firstChild!.textContent, r.lastChild!.textContent]));
      mount();
      expect(info()).toEqual({
        "Relay Server": "relay.example.test:8443",
        "Device ID": "Not registered",
        "API Gateway": "api.example.test",
        Protocol: "WebSocket + E2E Encryption",
      });
      act(() => useDeviceStore.setState({ currentDeviceId: "0123456789abcdef" }));
      expect(info()["Device ID"]).toBe("01234567...");
    } finally {
      window.__NEMBROOK_CONFIG__ = saved;
    }
  });
});

describe("account", () => {
  it("shows the display name, or Not set, and the two-factor state", async () => {
    const { onOpenMfaSetup } = mount();
    const name = rowOf("Display Name");
    expect(within(name).getByText("ada@example.com")).toBeTruthy();
    expect(within(name).getByText("Ada Lovelace")).toBeTruthy();
    expect(screen.getByText("Add an extra layer of security")).toBeTruthy();
    fireEvent.click(button("Set Up"));
    fireEvent.click(button("Setup"));
    expect(onOpenMfaSetup).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Protect your account with TOTP")).toBeTruthy();

    act(() => useAuthStore.setState({ user: { id: "u", email: "x@example.com", displayName: "" }, mfaEnabled: true }));
    expect(within(rowOf("Display Name")).getByText("Not set")).toBeTruthy();
    expect(screen.getByText("Enabled — your account is more secure")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Set Up" })).toBeNull();
    // the security entry opens set-up whatever the state
    expect(button("Setup")).toBeTruthy();
    await settled();
  });
});

describe("switches", () => {
  it("flips the setting behind each plain switch", async () => {
    const table = [
      ["Auto-sync clipboard", "syncEnabled"],
      ["Auto-paste from other devices", "autoPaste"],
      ["Start Minimized", "startMinimized"],
      ["Close to Tray", "closeToTray"],
      ["Notification Sound", "notificationSound"],
      ["Desktop Notifications", "showNotifications"],
      ["Auto-Delete Old Files", "autoDeleteOldFiles"],
      ["Biometric Auth", "biometricEnabled"],
    ] as const;
    mount();
    for (const [label, key] of table) {
      const before = setting(key);
      expect(toggle(label).getAttribute("aria-checked"), label).toBe(String(before));
      fireEvent.click(toggle(label));
      expect(setting(key), label).toBe(!before);
      expect(toggle(label).getAttribute("aria-checked"), label).toBe(String(!before));
    }
    await settled();
  });

  it.each([
    { lang: "en", says: "preference only" },
    { lang: "ar", says: "تفضيلًا فقط" },
  ])("in $lang, the switches that only store a choice say so and promise nothing else", async ({ lang, says }) => {
    await act(() => i18n.changeLanguage(lang));
    try {
      mount();
      for (const key of ["startMinimized", "notificationSound", "autoDeleteOldFiles", "biometric"]) {
        const row = rowOf(i18n.t(`settings.${key}`));
        expect(row.textContent, key).toContain(says);
      }
    } finally {
      await act(() => i18n.changeLanguage("en"));
    }
    await settled();
  });

  it("keeps both sensitivity switches on the one setting", async () => {
    mount();
    fireEvent.click(toggle("Sorvelle sensitivity detection"));
    expect(setting("sorvelleEnabled")).toBe(true);
    expect(toggle("Sensitive Content Detection").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(toggle("Sensitive Content Detection"));
    expect(toggle("Sorvelle sensitivity detection").getAttribute("aria-checked")).toBe("false");
    await settled();
  });

  it("dims the sound switch while notifications are off, and the content types never turn off", async () => {
    useSettingsStore.setState({ showNotifications: false, notificationSound: true });
    mount();
    fireEvent.click(toggle("Notification Sound"));
    expect(setting("notificationSound")).toBe(true);
    expect(toggle("Notification Sound").getAttribute("aria-disabled")).toBe("true");
    for (const label of ["Text", "Images", "Files", "Code", "Links"]) {
      fireEvent.click(toggle(label));
      expect(toggle(label).getAttribute("aria-checked")).toBe("true");
    }
    await settled();
  });

  it.each([
    { key: "maxHistoryItems", label: "Max history items", value: 50, minus: false, plus: true },
    { key: "maxHistoryItems", label: "Max history items", value: 1000, minus: true, plus: false },
    { key: "expiryHours", label: "Auto-Expire (hours)", value: 0, minus: false, plus: true },
    { key: "expiryHours", label: "Auto-Expire (hours)", value: 720, minus: true, plus: false },
  ] as const)("$label at $value: minus $minus, plus $plus", async ({ key, label, value, minus, plus }) => {
    useSettingsStore.setState({ [key]: value });
    mount();
    const group = screen.getByRole("group", { name: label });
    // each button names the setting it changes, so the two steppers' buttons differ
    expect((within(group).getByRole("button", { name: `Decrease ${label}` }) as HTMLButtonElement).disabled).toBe(!minus);
    expect((within(group).getByRole("button", { name: `Increase ${label}` }) as HTMLButtonElement).disabled).toBe(!plus);
    await settled();
  });

  it("steps by 50 and by 1", async () => {
    mount();
    fireEvent.click(within(screen.getByRole("group", { name: "Max history items" })).getByRole("button", { name: /^Increase / }));
    expect(setting("maxHistoryItems")).toBe(250);
    fireEvent.click(within(screen.getByRole("group", { name: "Auto-Expire (hours)" })).getByRole("button", { name: /^Increase / }));
    expect(setting("expiryHours")).toBe(1);
    // the new value is said where it is shown
    const shown = within(screen.getByRole("group", { name: "Auto-Expire (hours)" })).getByTestId("stepper-value");
    expect([shown.textContent, shown.getAttribute("aria-live")]).toEqual(["1", "polite"]);
    await settled();
  });
});

describe("desktop integration", () => {
  it("turns start at login on and off through the shell, and leaves it when the shell fails", async () => {
    let fail = false;
    h.bridge.on("plugin:autostart|enable", () => (fail ? Promise.reject("no autostart dir") : null));
    h.bridge.on("plugin:autostart|disable", () => null);
    mount();
    fireEvent.click(toggle("Start on login"));
    await waitFor(() => expect(setting("autoStart")).toBe(true));
    fireEvent.click(toggle("Start on login"));
    await waitFor(() => expect(setting("autoStart")).toBe(false));
    expect(h.bridge.calls.filter((c) => c.cmd.startsWith("plugin:autostart")).map((c) => c.cmd)).toEqual([
      "plugin:autostart|enable",
      "plugin:autostart|disable",
    ]);

    fail = true;
    fireEvent.click(toggle("Start on login"));
    expect(within(rowOf("Start on login")).getByTestId("spinner")).toBeTruthy();
    await waitFor(() => expect(within(rowOf("Start on login")).queryByTestId("spinner")).toBeNull());
    expect(setting("autoStart")).toBe(false);
    expect(toggle("Start on login").getAttribute("aria-checked")).toBe("false");
  });

  it("keeps the window on top through the shell, and changes nothing when it fails", async () => {
    const asked: boolean[] = [];
    let fail = false;
    h.bridge.on("plugin:window|set_always_on_top", ({ value }) => {
      asked.push(value);
      return fail ? Promise.reject("no window") : null;
    });
    mount();
    fireEvent.click(toggle("Always on Top"));
    await waitFor(() => expect(setting("alwaysOnTop")).toBe(true));
    fail = true;
    fireEvent.click(toggle("Always on Top"));
    await waitFor(() => expect(asked).toEqual([true, false]));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(setting("alwaysOnTop")).toBe(true);
  });

  it("registers and releases the global hotkey as the switch changes, showing its keys", async () => {
    const registered = new Set<string>();
    h.bridge.on("plugin:global-shortcut|register", ({ shortcut }) => void registered.add(shortcut));
    h.bridge.on("plugin:global-shortcut|unregister", ({ shortcut }) => void registered.delete(shortcut));
    h.bridge.on("plugin:global-shortcut|is_registered", ({ shortcut }) => registered.has(shortcut));
    useSettingsStore.setState({ hotkeyCombination: "Ctrl + Shift+V" });
    render(<Rooted connectionStatus="connected" onReconnect={noop} onOpenMfaSetup={noop} onOpenStorage={noop} onOpenHelp={noop} />);
    await act(() => hotkeySettled());
    expect([...registered]).toEqual(["Ctrl + Shift+V"]);
    const caps = within(rowOf("Combination")).getAllByText(/./, { selector: "kbd" }).map((k) => k.textContent);
    expect(caps).toEqual(["Ctrl", "Shift", "V"]);

    fireEvent.click(toggle("Enable global hotkey"));
    await act(() => hotkeySettled());
    expect(registered.size).toBe(0);
    expect(screen.queryByText("Combination")).toBeNull();

    fireEvent.click(toggle("Enable global hotkey"));
    await act(() => hotkeySettled());
    expect([...registered]).toEqual(["Ctrl + Shift+V"]);
    await settled();
  });

  it.each([
    {
      desktop: "a desktop without global shortcuts",
      refusal: "Global shortcuts are not supported on this display",
      description: "Global shortcuts are not available on this desktop",
      alert: null,
    },
    {
      desktop: "a key another program holds",
      refusal: "Failed to register shortcut Super+V: the key is taken or unknown",
      description: "Open Nembrook from anywhere with a key combination",
      alert: "The hotkey could not be registered: Failed to register shortcut Super+V: the key is taken or unknown",
    },
  ])("says why the hotkey is not active on $desktop, once", async ({ refusal, description, alert }) => {
    h.bridge.on("plugin:global-shortcut|register", () => Promise.reject(refusal));
    h.bridge.on("plugin:global-shortcut|unregister", () => null);
    h.bridge.on("plugin:global-shortcut|is_registered", () => false);
    render(<Rooted connectionStatus="connected" onReconnect={noop} onOpenMfaSetup={noop} onOpenStorage={noop} onOpenHelp={noop} />);
    await act(() => hotkeySettled());
    const row = rowOf("Enable global hotkey");
    expect(within(row).getByText(description)).toBeTruthy();
    expect(screen.queryAllByTestId("hotkey-failed").map((a) => a.textContent)).toEqual(alert ? [alert] : []);

    // Tried again on a change: still said once, whatever the number of tries.
    act(() => useSettingsStore.getState().setHotkeyCombination("Super+B"));
    await act(() => hotkeySettled());
    expect(screen.queryAllByTestId("hotkey-failed")).toHaveLength(alert ? 1 : 0);
    expect(within(rowOf("Enable global hotkey")).getByText(description)).toBeTruthy();

    // A registration that works clears a failure; a desktop without shortcuts stays one.
    h.bridge.on("plugin:global-shortcut|register", () => (alert ? null : Promise.reject(refusal)));
    act(() => useSettingsStore.getState().setHotkeyCombination("Super+C"));
    await act(() => hotkeySettled());
    expect(screen.queryAllByTestId("hotkey-failed")).toHaveLength(0);
    await settled();
  });

  it("switches the theme classes of the page", async () => {
    render(<Rooted connectionStatus="connected" onReconnect={noop} onOpenMfaSetup={noop} onOpenStorage={noop} onOpenHelp={noop} />);
    const root = document.documentElement.classList;
    fireEvent.click(button("Dark"));
    expect(setting("theme")).toBe("dark");
    expect([root.contains("dark"), root.contains("light")]).toEqual([true, false]);
    expect(button("Dark").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("Light"));
    expect([root.contains("dark"), root.contains("light")]).toEqual([false, true]);
    fireEvent.click(button("System"));
    expect(setting("theme")).toBe("system");
    expect(button("Light").getAttribute("aria-pressed")).toBe("false");
    await settled();
  });

  it("lists the languages and switches the interface language", async () => {
    h.service.route(
      "GET",
      "/api/v1/i18n/languages",
      () => ({
        languages: [
          { code: "en", name: "English", native_name: "English" },
          { code: "es", name: "Spanish", native_name: "Español" },
          { code: "ar", name: "Arabic", native_name: "العربية" },
        ],
      }),
      { auth: false },
    );
    mount();
    const select = screen.getByRole("combobox", { name: "Language" }) as HTMLSelectElement;
    await waitFor(() => expect(select.options).toHaveLength(3));
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["en", "English"],
      ["ar", "العربية (Arabic)"],
      ["es", "Español (Spanish)"],
    ]);
    expect(select.value).toBe("en");

    fireEvent.change(select, { target: { value: "ar" } });
    await waitFor(() => expect(useLanguageStore.getState().language).toBe("ar"));
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    await screen.findByText("المزامنة");
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("ar");
    await act(() => i18n.changeLanguage("en"));
  });

  it("shows the version from the shell, or … when it cannot be read", async () => {
    const { view } = mount();
    await waitFor(() => expect(screen.getByTestId("app-version").textContent).toBe("1.4.2"));
    view.unmount();
    h.bridge.on("plugin:app|version", () => Promise.reject("no app"));
    mount();
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByTestId("app-version").textContent).toBe("…");
  });
});

describe("LAN", () => {
  it("counts the other LAN devices and shows the limit; with LAN off it hides the status and LAN-only", async () => {
    useDeviceStore.setState({
      currentDeviceId: "me",
      lanInfoMap: {
        me: { isLan: true, localIp: "192.168.1.2" },
        peer: { isLan: true, localIp: "192.168.1.3" },
        away: { isLan: false, localIp: "10.0.0.9" },
      },
    });
    mount();
    expect(screen.getByTestId("lan-peers").textContent).toBe("1 peer on LAN");
    expect(screen.getByTestId("lan-status").textContent).toContain("LAN server running:18923");
    expect(screen.getByTestId("lan-max-file").textContent).toBe("Max file: 2 GB");
    act(() => useDeviceStore.getState().setLanInfo("other", { isLan: true, localIp: "192.168.1.4" }));
    expect(screen.getByTestId("lan-peers").textContent).toBe("2 peers on LAN");

    fireEvent.click(toggle("LAN-Only Mode"));
    expect(setting("lanOnlyMode")).toBe(true);
    expect(screen.getByTestId("lan-only-warning").textContent).toContain("never sent to the cloud");

    fireEvent.click(toggle("LAN Sync"));
    await waitFor(() => expect(setting("lanEnabled")).toBe(false));
    expect(setting("lanOnlyMode")).toBe(false);
    expect(screen.queryByTestId("lan-status")).toBeNull();
    expect(screen.queryByRole("switch", { name: "LAN-Only Mode" })).toBeNull();
    await settled();
  });

  it("asks the service before turning LAN sync on and shows an administrator's refusal", async () => {
    useSettingsStore.setState({ lanEnabled: false });
    h.service.inject({ method: "GET", path: "/api/v1/sync/lan-peers", status: 403, body: { message: "LAN disabled" } });
    mount();
    fireEvent.click(toggle("LAN Sync"));
    await screen.findByTestId("lan-blocked");
    expect(setting("lanEnabled")).toBe(false);
    expect(h.service.requestsTo("/api/v1/sync/lan-peers")).toHaveLength(1);

    fireEvent.click(toggle("LAN Sync"));
    await waitFor(() => expect(setting("lanEnabled")).toBe(true));
    expect(screen.queryByTestId("lan-blocked")).toBeNull();
    // The service allowed it this time, so switching it off again shows no refusal.
    fireEvent.click(toggle("LAN Sync"));
    await waitFor(() => expect(setting("lanEnabled")).toBe(false));
    expect(screen.queryByTestId("lan-blocked")).toBeNull();
  });
});

describe("history and storage", () => {
  it("shows the usage once it arrives and opens the storage screen", async () => {
    const rule = h.service.inject({ method: "GET", path: "/api/v1/files/storage-usage", status: 200, body: { used_bytes: 5 * 1048576 + 104858, file_count: 1 }, hold: true });
    const { onOpenStorage } = mount();
    expect(within(screen.getByTestId("cloud-storage")).getByText("Loading...")).toBeTruthy();
    expect(screen.getByTestId("storage-used").textContent).toBe("0.0 MB");
    rule.release();
    await screen.findByText("1 file uploaded");
    expect(screen.getByTestId("storage-used").textContent).toBe("5.1 MB");
    act(() => useStorageStore.setState({ storageUsage: { usedBytes: 1.5 * 1073741824, fileCount: 3 } }));
    expect(screen.getByText("3 files uploaded")).toBeTruthy();
    expect(screen.getByTestId("storage-used").textContent).toBe("1.5 GB");
    fireEvent.click(button("Manage"));
    expect(onOpenStorage).toHaveBeenCalled();
  });

  it("clears the history here once the service did, busy meanwhile, and says so when it refused", async () => {
    mount();
    expect(screen.getByText("0 items on this device and the service")).toBeTruthy();
    expect((button("Clear All") as HTMLButtonElement).disabled).toBe(true);

    act(() => useClipboardStore.setState({ items: [historyItem("a")] }));
    expect(screen.getByText("1 item on this device and the service")).toBeTruthy();
    fireEvent.click(button("Clear All"));
    const dialog = screen.getByRole("dialog", { name: "Clear Clipboard History" });
    // Enter must not clear everything at once: the question starts on Cancel.
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(within(dialog).getByText("This will delete all 1 item from this device and from the service, so your other devices no longer see them either. This cannot be undone.")).toBeTruthy();
    fireEvent.click(screen.getByTestId("dialog-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useClipboardStore.getState().items).toHaveLength(1);

    const held = h.service.inject({ method: "DELETE", path: "/api/v1/sync/clips", hold: true });
    fireEvent.click(button("Clear All"));
    const confirm = within(screen.getByRole("dialog")).getByRole("button", { name: "Clear All" });
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    await waitFor(() => expect(held.hits).toBe(1));
    expect(confirm.getAttribute("aria-disabled")).toBe("true");
    expect(useClipboardStore.getState().items).toHaveLength(1);
    held.release();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(useClipboardStore.getState().items).toEqual([]);
    expect(screen.getByText("0 items on this device and the service")).toBeTruthy();
    expect(h.service.requestsTo("/api/v1/sync/clips", "DELETE")).toHaveLength(1);

    act(() => useClipboardStore.setState({ items: [historyItem("b")] }));
    h.service.inject({ method: "DELETE", path: "/api/v1/sync/clips", status: 500, body: { message: "Database is down" } });
    fireEvent.click(button("Clear All"));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Clear All" }));
    expect((await screen.findByTestId("toast")).textContent).toBe("Couldn't clear the history: Database is down");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useClipboardStore.getState().items.map((it) => it.id)).toEqual(["b"]);
  });
});

describe("shared links and referrals", () => {
  it("lists the first ten links and revokes one only when the service agrees", async () => {
    const shares = Array.from({ length: 11 }, (_, i) => ({
      token: `token-${String(i).padStart(2, "0")}-abcdefgh${i}`,
      user_id: user.id,
      view_count: i,
    }));
    shares[0] = { ...shares[0], password_protected: true, expires_at: "2030-06-01T00:00:00Z" } as (typeof shares)[0];
    delete (shares[1] as Partial<(typeof shares)[1]>).view_count;
    for (const s of shares) serviceShares().set(s.token, s);
    mount();
    await waitFor(() => expect(screen.getAllByTestId("shared-clip")).toHaveLength(10));
    const first = screen.getAllByTestId("shared-clip")[0];
    expect(within(first).getByText("...bcdefgh0")).toBeTruthy();
    expect(
      within(first).getByText(`0 views · Password protected · Expires ${new Date("2030-06-01T00:00:00Z").toLocaleDateString()}`),
    ).toBeTruthy();
    expect(within(screen.getAllByTestId("shared-clip")[1]).getByText("0 views")).toBeTruthy();

    // Refused: said with the service's text, and the link stays listed with the focus on its button.
    const revoke = (row: HTMLElement) => within(row).getByRole("button", { name: "Revoke" });
    const path = (token: string) => `/api/v1/sync/share/${token}`;
    h.service.inject({ method: "DELETE", path: path(shares[0].token), status: 500, body: { message: "Database is down" } });
    revoke(first).focus();
    fireEvent.click(revoke(first));
    expect((await screen.findByTestId("toast")).textContent).toBe("Couldn't revoke the link: Database is down");
    expect(screen.getAllByTestId("shared-clip")[0]).toBe(first);
    expect(document.activeElement).toBe(revoke(first));
    expect(revoke(first).getAttribute("aria-disabled")).toBeNull();

    // Pressed twice while the service thinks: one request, the button busy, the row kept until it agrees.
    const held = h.service.inject({ method: "DELETE", path: path(shares[0].token), hold: true });
    fireEvent.click(revoke(first));
    fireEvent.click(revoke(first));
    await waitFor(() => expect(held.hits).toBe(1));
    expect(revoke(first).getAttribute("aria-disabled")).toBe("true");
    expect(within(revoke(first)).getByTestId("spinner")).toBeTruthy();
    expect(screen.getByText("...bcdefgh0")).toBeTruthy();
    held.release();
    await waitFor(() => expect(screen.queryByText("...bcdefgh0")).toBeNull());
    expect(h.service.requestsTo(path(shares[0].token), "DELETE")).toHaveLength(2);
    expect(serviceShares().has(shares[0].token)).toBe(false);
    // The eleventh moves up, and the keyboard goes on from the next row.
    const rows = screen.getAllByTestId("shared-clip");
    expect(rows).toHaveLength(10);
    expect(within(rows[9]).getByText("...cdefgh10")).toBeTruthy();
    expect(document.activeElement).toBe(revoke(rows[0]));
    expect(within(rows[0]).getByText("...bcdefgh1")).toBeTruthy();
  });

  it("reads each listed link's fields by type: a token that is no text leaves its row without Revoke", async () => {
    serviceShares().set("bad", { token: 42, user_id: user.id, view_count: "7", expires_at: 5 });
    serviceShares().set("good", { token: "token-good-12345678", user_id: user.id, view_count: 3 });
    mount();
    await waitFor(() => expect(screen.getAllByTestId("shared-clip")).toHaveLength(2));
    const [bad, good] = screen.getAllByTestId("shared-clip");
    expect(within(bad).getByText("Shared clip")).toBeTruthy();
    expect(within(bad).getByText("0 views")).toBeTruthy();
    expect(within(bad).queryByRole("button", { name: "Revoke" })).toBeNull();
    expect(within(good).getByText("...12345678")).toBeTruthy();
    expect(within(good).getByText("3 views")).toBeTruthy();
  });

  it("puts the focus on the previous link, else the heading, once a revoked link is gone", async () => {
    const tokens = ["token-a-12345678", "token-b-87654321"];
    for (const token of tokens) serviceShares().set(token, { token, user_id: user.id, view_count: 0 });
    mount();
    await waitFor(() => expect(screen.getAllByTestId("shared-clip")).toHaveLength(2));
    const section = screen.getByRole("region", { name: "Shared Clips" });
    for (const [label, next] of [
      ["...87654321", () => within(screen.getByTestId("shared-clip")).getByRole("button", { name: "Revoke" })],
      ["...12345678", () => within(section).getByRole("heading", { name: "Shared Clips" })],
    ] as const) {
      const last = within(section).getAllByRole("button", { name: "Revoke" }).at(-1)!;
      last.focus();
      fireEvent.click(last);
      await waitFor(() => expect(within(section).queryByText(label)).toBeNull());
      expect(document.activeElement).toBe(next());
    }
    expect(within(section).getByText("No shared clips. Share a clipboard item to create a link.")).toBeTruthy();
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("shows the empty text when there are no links or the list fails", async () => {
    const rule = h.service.inject({ method: "GET", path: "/api/v1/sync/share", status: 500, body: {}, hold: true });
    mount();
    const section = screen.getByRole("region", { name: "Shared Clips" });
    expect(within(section).getByText("Loading...")).toBeTruthy();
    rule.release();
    await within(section).findByText("No shared clips. Share a clipboard item to create a link.");
  });

  it("shows the referral link with a copy button, and zero figures when the request fails", async () => {
    const { view } = mount();
    const link = `https://example.invalid/r/REF-${user.id}`;
    await waitFor(() => expect(screen.getByTestId("referral-link").textContent).toBe(link));
    const section = screen.getByRole("region", { name: "Refer a Friend" });
    expect(within(section).getByText("Share your referral link and earn rewards when friends sign up.")).toBeTruthy();
    fireEvent.click(within(section).getByRole("button", { name: "Copy" }));
    await within(section).findByRole("button", { name: "Copied!" });
    expect(h.bridge.calls.find((c) => c.cmd === "set_clipboard")!.args).toEqual({ content: link });
    view.unmount();

    h.service.inject({ method: "GET", path: "/api/v1/auth/referral/code", status: 500, body: {} });
    mount();
    await settled();
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(screen.queryByTestId("referral-link")).toBeNull();
    expect(screen.getAllByTestId("referral-figure").map((f) => f.textContent)).toEqual(["0Invited", "0Signed up"]);
  });
});

describe("about, shortcuts and sign-out", () => {
  it("lists the fixed shortcuts and opens help", async () => {
    const { onOpenHelp } = mount();
    const rows = screen.getAllByTestId("shortcut-row");
    expect(rows).toHaveLength(9);
    expect(within(rows[0]).getByText("Open Nembrook")).toBeTruthy();
    expect(rows.at(-1)!.textContent).toBe("Clear selection / CloseEscape");
    fireEvent.click(button("View"));
    expect(onOpenHelp).toHaveBeenCalled();
    await settled();
  });

  it("signs out after asking, with the button busy meanwhile", async () => {
    mount();
    fireEvent.click(button("Sign Out"));
    const dialog = screen.getByRole("dialog", { name: "Sign Out" });
    expect(
      within(dialog).getByText("Are you sure you want to sign out? Clipboard sync will stop and you will need to log in again."),
    ).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    let finish: () => void = noop;
    const logout = vi.spyOn(useAuthStore.getState(), "logout").mockImplementation(
      () => new Promise<void>((r) => (finish = () => {
        useAuthStore.setState({ isAuthenticated: false, user: null });
        r();
      })),
    );
    useAuthStore.setState({ logout });
    fireEvent.click(button("Sign Out"));
    const confirm = within(screen.getByRole("dialog")).getByRole("button", { name: "Sign Out" }) as HTMLButtonElement;
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    expect(confirm.getAttribute("aria-disabled")).toBe("true");
    expect(within(confirm).getByTestId("spinner")).toBeTruthy();
    await act(async () => finish());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(logout).toHaveBeenCalledTimes(1);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });
});
