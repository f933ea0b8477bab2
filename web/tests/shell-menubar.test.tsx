import "../src/shell/i18n";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConnectionBanner } from "../src/shell/ConnectionBanner";
import { MenuBar, userInitials, type MenuBarProps } from "../src/shell/MenuBar";

afterEach(cleanup);

function bar(props: Partial<MenuBarProps> = {}) {
  const onNavigate = vi.fn();
  const view = render(
    <MenuBar
      currentScreen="clipboard"
      onNavigate={onNavigate}
      connectionStatus="connected"
      user={{ displayName: "Ada Lovelace", email: "ada@example.com" }}
      unreadCount={0}
      {...props}
    />,
  );
  return { onNavigate, ...view };
}

const navButtons = () => screen.getAllByRole("button").filter((b) => b.hasAttribute("data-nav"));

describe("MenuBar", () => {
  it("lists the five screens in order with their labels, marking only the current one", () => {
    const { onNavigate } = bar({ currentScreen: "devices" });
    expect(navButtons().map((b) => b.textContent)).toEqual(["Clipboard", "Vaults", "Devices", "Notifications", "Settings"]);
    expect(navButtons().map((b) => b.getAttribute("aria-current"))).toEqual([null, null, "page", null, null]);
    expect(navButtons().map((b) => b.querySelector("svg")?.getAttribute("data-icon"))).toEqual([
      "clipboard",
      "vaults",
      "devices",
      "notifications",
      "settings",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Vaults" }));
    expect(onNavigate).toHaveBeenCalledWith("vaults");
  });

  it.each([
    [0, null],
    [-3, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [12345, "99+"],
  ])("unread count %s shows badge %s on the notifications item only", (count, text) => {
    bar({ unreadCount: count });
    const badge = screen.queryByTestId("unread-badge");
    expect(badge?.textContent ?? null).toBe(text);
    if (badge) expect(badge.closest("button")?.getAttribute("data-nav")).toBe("notifications");
  });

  it.each([
    ["one word", { displayName: "ada", email: "x@example.com" }, "AD"],
    ["two words", { displayName: "ada lovelace", email: "" }, "AL"],
    ["three words and extra spaces", { displayName: "  grace   brewster murray ", email: "" }, "GB"],
    ["e-mail only", { displayName: "", email: "zoe@example.com" }, "ZO"],
    ["one letter", { displayName: "q", email: "" }, "Q"],
    ["nothing known", { displayName: "", email: "" }, ""],
    ["no user", null, "?"],
  ])("initials for %s", (_name, user, want) => {
    expect(userInitials(user)).toBe(want);
  });

  it.each([
    ["display name", { displayName: "Ada Lovelace", email: "ada@example.com" }, "Ada Lovelace", "Ada Lovelace"],
    ["e-mail only", { displayName: "", email: "ada@example.com" }, "ada@example.com", null],
    ["no user", null, "User", null],
  ])("avatar tooltip and name for %s", (_name, user, tooltip, shownName) => {
    bar({ user });
    expect(screen.getByTestId("user-avatar").getAttribute("title")).toBe(tooltip);
    expect(screen.queryByTestId("user-name")?.textContent ?? null).toBe(shownName);
  });

  it.each([
    ["connected", "Connected"],
    ["connecting", "Connecting..."],
    ["disconnected", "Disconnected"],
    ["error", "Connection error"],
  ] as const)("connection dot for %s reads %s", (status, label) => {
    bar({ connectionStatus: status });
    expect(screen.getByTestId("connection-dot").getAttribute("title")).toBe(label);
  });

  it("adds its pulse keyframes to the head once, however many bars appear", () => {
    document.getElementById("menubar-keyframes")?.remove();
    bar();
    bar();
    expect(document.head.querySelectorAll("style#menubar-keyframes")).toHaveLength(1);
  });
});

describe("ConnectionBanner", () => {
  const OFFLINE = "Can't reach the sync service — working offline";
  it.each([
    ["connecting", false, "Connecting to sync server...", null],
    ["disconnected", false, "Disconnected — clipboard sync paused", "Reconnect"],
    ["error", false, "Connection error", "Retry"],
    // After an offline start the reason is the service, whatever the socket does; a retry stays offered.
    ["connecting", true, OFFLINE, "Retry"],
    ["disconnected", true, OFFLINE, "Reconnect"],
    ["error", true, OFFLINE, "Retry"],
  ] as const)("%s, offline start %s: text %s, button %s", (status, offline, text, button) => {
    const onReconnect = vi.fn();
    render(<ConnectionBanner status={status} offline={offline} onReconnect={onReconnect} />);
    const banner = screen.getByTestId("connection-banner");
    expect(banner.textContent).toBe(text + (button ?? ""));
    const buttons = screen.queryAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(button ? [button] : []);
    if (button) {
      fireEvent.click(buttons[0]);
      expect(onReconnect).toHaveBeenCalledTimes(1);
    }
    expect(banner.style.color).toBe(status === "error" && !offline ? "var(--status-error)" : "var(--status-warning)");
  });

  it.each(["connected", "disconnected", "error"] as const)(
    "a session the service ended says so while %s, and offers signing in instead of reconnecting",
    (status) => {
      const onReconnect = vi.fn();
      const onSignIn = vi.fn();
      render(<ConnectionBanner status={status} offline sessionEnded onReconnect={onReconnect} onSignIn={onSignIn} />);
      expect(screen.getByTestId("connection-banner").textContent).toBe(
        "The service ended your session. Sign in again to keep syncing.Sign In",
      );
      fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
      expect([onSignIn.mock.calls.length, onReconnect.mock.calls.length]).toEqual([1, 0]);
    },
  );

  it("is absent while connected, also after an offline start", () => {
    for (const offline of [false, true]) {
      const view = render(<ConnectionBanner status="connected" offline={offline} onReconnect={() => {}} />);
      expect(screen.queryByTestId("connection-banner")).toBeNull();
      view.unmount();
    }
  });
});
