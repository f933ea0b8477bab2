// The root component: sign-in gate, screen routing, shortcuts, native events, banner and hotkey.
import "../src/shell/i18n";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSyncExternalStore } from "react";
import { REQUEST_TIMEOUT_MS } from "../src/api";
import { App } from "../src/shell/App";
import { useAuthStore } from "../src/stores/auth";
import { useNotificationStore } from "../src/stores/notifications";
import { useSettingsStore } from "../src/stores/settings";
import { hotkeySettled } from "../src/sync/hotkey";
import type { ConnectionStatus } from "../src/sync/engine";
import { useFakeService } from "./support/service";
import { calls, useFreshSyncState } from "./support/sync";

// The sync engine is steered by the test: its status and its two actions.
const engine = vi.hoisted(() => {
  let status = "connected";
  const subs = new Set<() => void>();
  return {
    get status() {
      return status;
    },
    set(s: string) {
      status = s;
      for (const f of subs) f();
    },
    subscribe(f: () => void) {
      subs.add(f);
      return () => void subs.delete(f);
    },
    sendItem: vi.fn(),
    reconnect: vi.fn(),
    captureGot: [] as unknown[],
  };
});

vi.mock("../src/sync/engine", async (orig) => ({
  ...(await orig<typeof import("../src/sync/engine")>()),
  useSyncEngine: () => ({
    connectionStatus: useSyncExternalStore(engine.subscribe, () => engine.status) as ConnectionStatus,
    sendItem: engine.sendItem,
    reconnect: engine.reconnect,
  }),
}));
vi.mock("../src/sync/capture", async (orig) => ({
  ...(await orig<typeof import("../src/sync/capture")>()),
  useClipboardCapture: (send: unknown) => void engine.captureGot.push(send),
}));

// The screens are their own concern; here each one only shows itself and offers its exits.
vi.mock("../src/screens/history", () => ({
  HistoryScreen: () => (
    <div data-testid="screen-history">
      <input aria-label="Search" />
    </div>
  ),
}));
vi.mock("../src/screens/vaults", () => ({
  VaultListScreen: ({ onNavigateToDetail }: { onNavigateToDetail: (id: string) => void }) => (
    <div data-testid="screen-vaults">
      <button onClick={() => onNavigateToDetail("v-42")}>open vault</button>
    </div>
  ),
  VaultDetailScreen: ({ vaultId, onBack }: { vaultId: string; onBack: () => void }) => (
    <div data-testid="screen-vault-detail">
      {vaultId}
      <button onClick={onBack}>back</button>
    </div>
  ),
}));
vi.mock("../src/screens/devices", () => ({ DevicesScreen: () => <div data-testid="screen-devices" /> }));
vi.mock("../src/screens/notifications", () => ({ NotificationsScreen: () => <div data-testid="screen-notifications" /> }));
vi.mock("../src/screens/help", () => ({ HelpScreen: () => <div data-testid="screen-help" /> }));
vi.mock("../src/screens/storage", () => ({
  StorageScreen: ({ onBack }: { onBack: () => void }) => (
    <div data-testid="screen-storage">
      <button onClick={onBack}>back</button>
    </div>
  ),
}));
vi.mock("../src/screens/settings", () => ({
  SettingsScreen: (p: Record<string, any>) => (
    <div data-testid="screen-settings" data-status={p.connectionStatus}>
      <button onClick={p.onReconnect}>reconnect</button>
      <button onClick={p.onOpenMfaSetup}>two-factor</button>
      <button onClick={p.onOpenStorage}>storage</button>
      <button onClick={p.onOpenHelp}>help</button>
    </div>
  ),
}));
vi.mock("../src/screens/auth", async (orig) => ({
  ...(await orig<typeof import("../src/screens/auth")>()),
  MfaSetupWizard: ({ onComplete, onBack }: { onComplete: () => void; onBack: () => void }) => (
    <div data-testid="screen-mfa-setup">
      <button onClick={onComplete}>finish</button>
      <button onClick={onBack}>go back</button>
    </div>
  ),
}));

const h = useFakeService();
useFreshSyncState(h);

beforeEach(() => {
  engine.set("connected");
  engine.sendItem.mockClear();
  engine.reconnect.mockClear();
  engine.captureGot.length = 0;
  h.bridge.on("plugin:global-shortcut|is_registered", () => false);
  h.bridge.on("plugin:global-shortcut|register", () => null);
  h.bridge.on("plugin:global-shortcut|unregister", () => null);
  h.bridge.on("plugin:window|show", () => null);
  h.bridge.on("plugin:window|set_focus", () => null);
});
afterEach(async () => {
  cleanup();
  await hotkeySettled();
});

const shown = () => screen.queryAllByTestId(/^screen-/).map((e) => e.dataset.testid);
const current = () => screen.getAllByRole("button").find((b) => b.getAttribute("aria-current") === "page")?.dataset.nav;
const emit = (event: string, payload: unknown) => act(() => h.bridge.emit(event, payload));
const key = (init: KeyboardEventInit, target: Element | Window = window) => act(() => void fireEvent.keyDown(target, init));

/** A session of the fake service, as a finished sign-in leaves it (nothing stored to restore). */
async function signedIn(displayName = "Ada Lovelace") {
  const user = h.service.addUser({ email: "ada@example.com", displayName });
  const tokens = h.service.issueTokens(user);
  useAuthStore.setState({
    accessToken: tokens.access_token,
    refreshToken: tokens.refresh_token,
    isAuthenticated: true,
    user: { id: user.id, email: user.email, displayName },
  });
  render(<App />);
  await screen.findByRole("navigation", { name: "Main" });
  return user;
}

describe("what the root shows", () => {
  const auth = useAuthStore.setState;
  it.each([
    ["restoring the stored session", { isLoading: true, isRestoring: true }, "splash"],
    ["restoring while a session is held", { isLoading: true, isRestoring: true, isAuthenticated: true }, "splash"],
    // A submit under way keeps its form on screen.
    ["a sign-in under way", { isLoading: true }, "sign-in"],
    ["a second-factor check under way", { isLoading: true, mfaRequired: true }, "mfa-code"],
    ["second factor before e-mail verification", { mfaRequired: true, pendingEmailVerification: { email: "a@b.c", message: "" } }, "mfa-code"],
    ["e-mail verification", { pendingEmailVerification: { email: "a@b.c", message: "" } }, "verify-email"],
    ["nobody", {}, "sign-in"],
    ["signed in with the two-factor suggestion", { isAuthenticated: true, showMfaSuggestion: true }, "suggestion"],
    ["signed in", { isAuthenticated: true }, "main"],
  ] as const)("%s", async (_name, state, want) => {
    auth({ ...state, user: { id: "u", email: "ada@example.com", displayName: "Ada" } });
    render(<App />);
    const seen = () => {
      if (screen.queryByTestId("splash")) return "splash";
      if (screen.queryByText("Enter the 6-digit code from your authenticator app")) return "mfa-code";
      if (screen.queryByText("Check your email")) return "verify-email";
      if (screen.queryByRole("button", { name: "Sign In" })) return "sign-in";
      if (screen.queryByRole("navigation")) return "main";
      if (screen.queryByTestId("screen-mfa-setup")) return "suggestion";
      return "nothing";
    };
    expect(seen()).toBe(want);
    if (want === "main") expect(shown()).toEqual(["screen-history"]);
    if (want === "suggestion") expect(screen.queryByRole("navigation")).toBeNull();
  });

  it("the splash shows the logo, the product name and Loading...", () => {
    useAuthStore.setState({ isLoading: true, isRestoring: true });
    render(<App />);
    const splash = screen.getByTestId("splash");
    expect(splash.querySelector("svg")?.getAttribute("width")).toBe("40");
    expect(splash.textContent).toBe("NembrookLoading...");
  });

  it("a stored session is restored behind the splash, then the main layout shows", async () => {
    const user = h.service.addUser({ email: "ada@example.com", displayName: "Ada Lovelace" });
    const tokens = h.service.issueTokens(user);
    h.bridge.secrets.set("nembrook.access_token", tokens.access_token);
    h.bridge.secrets.set("nembrook.refresh_token", tokens.refresh_token);
    const held = h.service.inject({ method: "GET", path: "/api/v1/auth/me", hold: true });
    render(<App />);
    await screen.findByTestId("splash");
    held.release();
    await screen.findByRole("navigation", { name: "Main" });
    expect(shown()).toEqual(["screen-history"]);
    expect(screen.getByTestId("user-avatar").textContent).toBe("AL");
  });

  // The session is kept and the app opens; the banner names the service as the reason, keeps a
  // way to try again, and goes back to the socket's own texts once a connection succeeds.
  it.each([
    [
      "never answers",
      () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        h.bridge.on("plugin:http|fetch", () => new Promise(() => {}));
      },
      async () => {
        await act(() => vi.advanceTimersByTimeAsync(0));
        expect(screen.getByTestId("splash")).toBeTruthy();
        await act(() => vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS));
        vi.useRealTimers();
      },
    ],
    ["refuses the connection", () => h.service.setOffline(true), async () => {}],
  ])("a stored session restored against a service that %s opens the app offline", async (_name, setup, wait) => {
    const user = h.service.addUser({ email: "ada@example.com" });
    const tokens = h.service.issueTokens(user);
    h.bridge.secrets.set("nembrook.access_token", tokens.access_token);
    h.bridge.secrets.set("nembrook.refresh_token", tokens.refresh_token);
    engine.set("connecting");
    try {
      setup();
      render(<App />);
      await wait();
    } finally {
      vi.useRealTimers();
    }
    await screen.findByRole("navigation", { name: "Main" });
    expect(shown()).toEqual(["screen-history"]);
    const banner = () => screen.queryByTestId("connection-banner");
    const offline = "Can't reach the sync service — working offline";
    expect(banner()?.textContent).toBe(`${offline}Retry`);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(engine.reconnect).toHaveBeenCalledTimes(1);

    act(() => engine.set("disconnected"));
    expect(banner()?.textContent).toBe(`${offline}Reconnect`);
    act(() => engine.set("connected"));
    expect(banner()).toBeNull();
    act(() => engine.set("disconnected"));
    expect(banner()?.textContent).toBe("Disconnected — clipboard sync pausedReconnect");
  });

  it("both exits of the two-factor suggestion dismiss it and open the main layout", () => {
    for (const exit of ["finish", "go back"]) {
      useAuthStore.setState({ isAuthenticated: true, showMfaSuggestion: true, user: null });
      const view = render(<App />);
      fireEvent.click(screen.getByRole("button", { name: exit }));
      expect(useAuthStore.getState().showMfaSuggestion).toBe(false);
      expect(shown()).toEqual(["screen-history"]);
      view.unmount();
    }
  });

  it("submitting the sign-in form keeps the form with a busy button until the service answers", async () => {
    h.service.addUser({ email: "ada@example.com", password: "right" });
    render(<App />);
    const submit = async (password: string) => {
      const held = h.service.inject({ method: "POST", path: "/api/v1/auth/login", hold: true });
      fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ada@example.com" } });
      fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
      fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
      await waitFor(() => expect(held.hits).toBe(1));
      const button = screen.getByRole("button", { name: "Sign In" }) as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      expect(button.querySelector(".animate-spin")).not.toBeNull();
      expect(screen.queryByTestId("splash")).toBeNull();
      expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("ada@example.com");
      held.release();
    };

    await submit("wrong");
    await waitFor(() => expect(useAuthStore.getState().error).toBeTruthy());
    expect((screen.getByRole("button", { name: "Sign In" }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("ada@example.com");

    await submit("right");
    // The first sign-in suggests two-factor set-up; skipping it opens the main layout.
    fireEvent.click(await screen.findByRole("button", { name: "go back" }));
    expect(shown()).toEqual(["screen-history"]);
  });

  it("the two-factor code screen's back action signs out to the sign-in screen", async () => {
    useAuthStore.setState({ mfaRequired: true, mfaToken: "t" });
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "Back to login" }));
    await screen.findByRole("button", { name: "Sign In" });
    expect(useAuthStore.getState().mfaRequired).toBe(false);
  });
});

describe("screens of the main layout", () => {
  it.each([
    ["Clipboard", "screen-history", "clipboard"],
    ["Vaults", "screen-vaults", "vaults"],
    ["Devices", "screen-devices", "devices"],
    ["Notifications", "screen-notifications", "notifications"],
    ["Settings", "screen-settings", "settings"],
  ])("the menubar item %s opens %s", async (label, testId, nav) => {
    await signedIn();
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(shown()).toEqual([testId]);
    expect(current()).toBe(nav);
  });

  it("opens a vault and goes back to the list; the detail highlights Vaults", async () => {
    await signedIn();
    fireEvent.click(screen.getByRole("button", { name: "Vaults" }));
    fireEvent.click(screen.getByRole("button", { name: "open vault" }));
    expect(shown()).toEqual(["screen-vault-detail"]);
    expect(screen.getByTestId("screen-vault-detail").textContent).toContain("v-42");
    expect(current()).toBe("vaults");
    fireEvent.click(screen.getByRole("button", { name: "back" }));
    expect(shown()).toEqual(["screen-vaults"]);
  });

  it.each([
    ["two-factor", "screen-mfa-setup", ["finish", "go back"]],
    ["storage", "screen-storage", ["back"]],
    ["help", "screen-help", []],
  ])("settings opens %s (no item highlighted) and it returns to settings", async (entry, testId, exits) => {
    await signedIn();
    for (const exit of exits.length ? exits : [null]) {
      fireEvent.click(screen.getByRole("button", { name: "Settings" }));
      fireEvent.click(screen.getByRole("button", { name: entry }));
      expect(shown()).toEqual([testId]);
      expect(current()).toBeUndefined();
      if (exit) {
        fireEvent.click(screen.getByRole("button", { name: exit }));
        expect(shown()).toEqual(["screen-settings"]);
      }
    }
  });

  it("hands the settings screen the connection status and the reconnect action", async () => {
    await signedIn();
    act(() => engine.set("error"));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByTestId("screen-settings").dataset.status).toBe("error");
    fireEvent.click(screen.getByRole("button", { name: "reconnect" }));
    expect(engine.reconnect).toHaveBeenCalledTimes(1);
  });

  it("shows the signed-in user, the unread badge and the engine's status in bar and banner", async () => {
    await signedIn("Grace Hopper");
    expect(screen.getByTestId("user-avatar").textContent).toBe("GH");
    act(() => useNotificationStore.setState({ unreadCount: 100 }));
    expect(screen.getByTestId("unread-badge").textContent).toBe("99+");
    expect(screen.queryByTestId("connection-banner")).toBeNull();

    act(() => engine.set("disconnected"));
    expect(screen.getByTestId("connection-dot").dataset.status).toBe("disconnected");
    fireEvent.click(screen.getByRole("button", { name: "Reconnect" }));
    expect(engine.reconnect).toHaveBeenCalledTimes(1);
    act(() => engine.set("connected"));
    expect(screen.queryByTestId("connection-banner")).toBeNull();
  });

  it("gives the capture pipeline the engine's sendItem", () => {
    render(<App />);
    expect(engine.captureGot.at(-1)).toBe(engine.sendItem);
  });
});

describe("in-app shortcuts", () => {
  it.each([
    [{ key: "2", ctrlKey: true }, "screen-vaults"],
    [{ key: "3", ctrlKey: true }, "screen-devices"],
    [{ key: "4", ctrlKey: true }, "screen-notifications"],
    [{ key: "5", ctrlKey: true }, "screen-settings"],
    [{ key: "5", metaKey: true }, "screen-settings"],
  ])("%o opens %s", async (init, testId) => {
    await signedIn();
    key(init);
    expect(shown()).toEqual([testId]);
  });

  it("Ctrl+3 in the search field switches screens; 3 alone and Ctrl+Shift+1 do not; Meta+1 returns", async () => {
    await signedIn();
    const search = screen.getByLabelText("Search");
    key({ key: "3" }, search);
    expect(shown()).toEqual(["screen-history"]);
    key({ key: "3", ctrlKey: true }, search);
    expect(shown()).toEqual(["screen-devices"]);
    key({ key: "1", ctrlKey: true, shiftKey: true });
    expect(shown()).toEqual(["screen-devices"]);
    key({ key: "1", metaKey: true });
    expect(shown()).toEqual(["screen-history"]);
  });
});

describe("native events", () => {
  it.each([
    ["devices", "screen-devices", "devices"],
    ["vaults", "screen-vaults", "vaults"],
    ["settings", "screen-settings", "settings"],
    ["no-such-screen", "screen-history", "clipboard"],
    [42, "screen-history", "clipboard"],
  ])("navigate %s shows %s", async (payload, testId, nav) => {
    await signedIn();
    fireEvent.click(screen.getByRole("button", { name: "Notifications" }));
    emit("navigate", payload);
    expect(shown()).toEqual([testId]);
    expect(current()).toBe(nav);
  });

  it("a navigate during e-mail verification takes effect once signed in", async () => {
    useAuthStore.setState({ pendingEmailVerification: { email: "ada@example.com", message: "" } });
    render(<App />);
    emit("navigate", "devices");
    expect(screen.getByText("Check your email")).toBeTruthy();
    expect(shown()).toEqual([]);
    act(() => useAuthStore.setState({ pendingEmailVerification: null, isAuthenticated: true }));
    expect(shown()).toEqual(["screen-devices"]);
  });

  it.each([
    ["a vault's detail", ["Vaults", "open vault"]],
    ["storage", ["Settings", "storage"]],
  ])("signing out from %s and in again opens the clipboard", async (_name, clicks) => {
    await signedIn();
    for (const name of clicks) fireEvent.click(screen.getByRole("button", { name }));
    expect(shown()).not.toEqual(["screen-history"]);
    await act(() => useAuthStore.getState().logout());
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    act(() => useAuthStore.setState({ isAuthenticated: true }));
    expect(shown()).toEqual(["screen-history"]);
    expect(current()).toBe("clipboard");
  });

  it("listens for the five events from mount to unmount, signed in or not", async () => {
    const listening = new Map<number, string>();
    const { listen, unlisten } = h.bridge.impl;
    h.bridge.impl.listen = (event, handler) => {
      const id = listen(event, handler);
      listening.set(id, event);
      return id;
    };
    h.bridge.impl.unlisten = (id) => {
      listening.delete(id);
      unlisten(id);
    };
    const five = ["lan-clip-received", "lan-file-received", "navigate", "tray-paste-last", "tray-toggle-sync"];
    const ours = () => [...listening.values()].filter((e) => five.includes(e)).sort();
    const view = render(<App />);
    await waitFor(() => expect(ours()).toEqual(five));
    view.unmount();
    await waitFor(() => expect(ours()).toEqual([]));
  });

  it("the tray's toggle-sync reaches its handler from the sign-in screen", async () => {
    render(<App />);
    await waitFor(() => expect(h.bridge.calls.length).toBeGreaterThan(0));
    const { useSettingsStore } = await import("../src/stores/settings");
    const before = useSettingsStore.getState().syncEnabled;
    await waitFor(() => {
      h.bridge.emit("tray-toggle-sync", null);
      expect(useSettingsStore.getState().syncEnabled).toBe(!before);
    });
  });
});

describe("window stacking at start", () => {
  it.each([
    [true, [{ label: "main", value: true }]],
    [false, []],
  ])("stored always-on-top %s is applied once at start", async (stored, want) => {
    h.bridge.on("plugin:window|set_always_on_top", () => null);
    localStorage.setItem("nembrook.settings", JSON.stringify({ state: { alwaysOnTop: stored }, version: 0 }));
    await useSettingsStore.persist.rehydrate();
    render(<App />);
    await hotkeySettled();
    await waitFor(() => expect(calls(h, "plugin:window|set_always_on_top")).toEqual(want));
  });
});

describe("global hotkey", () => {
  const calls = () => h.bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|"));
  const press = () => h.bridge.emit("shell://global-shortcut", { shortcut: "Super+V", state: "Pressed" });

  it("shows and then focuses the window, also from the sign-in screen", async () => {
    render(<App />);
    await hotkeySettled();
    expect(h.bridge.calls.some((c) => c.cmd === "plugin:global-shortcut|register" && c.args.shortcut === "Super+V")).toBe(true);
    press();
    await waitFor(() => expect(calls()).toEqual(["plugin:window|show", "plugin:window|set_focus"]));
    h.bridge.emit("shell://global-shortcut", { shortcut: "Super+V", state: "Released" });
    await new Promise((r) => setTimeout(r, 20));
    expect(calls()).toHaveLength(2);
  });

  it("a window that cannot be shown is left alone, silently", async () => {
    h.bridge.on("plugin:window|show", () => {
      throw "no window";
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<App />);
    await hotkeySettled();
    press();
    await waitFor(() => expect(calls()).toEqual(["plugin:window|show"]));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls()).toEqual(["plugin:window|show"]);
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(errors).not.toHaveBeenCalled();
  });
});
