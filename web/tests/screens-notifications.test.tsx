import "../src/shell/i18n";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NotificationsScreen, notificationAge } from "../src/screens/notifications";
import { initialNotificationState, useNotificationStore } from "../src/stores/notifications";
import { settleRequestsBetweenTests } from "./screens-support";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
settleRequestsBetweenTests(h);
const LIST = "/api/v1/admin/me/notifications";
const COUNT = "/api/v1/admin/me/notifications/unread-count";
const MIN = 60000;
const ago = (ms: number) => new Date(Date.now() - ms).toISOString();

beforeEach(() => {
  useNotificationStore.setState(initialNotificationState());
  const u = h.service.addUser({ email: "ada@example.com" });
  signIn(h, h.service.issueTokens(u));
});
afterEach(cleanup);

function seed(list: Parameters<typeof h.service.addNotifications>[1]) {
  h.service.addNotifications("ada@example.com", list);
}

const cards = () => screen.queryAllByTestId("notification");
const card = (title: string) => cards().find((c) => within(c).queryByText(title))!;

async function mount() {
  const view = render(<NotificationsScreen />);
  await waitFor(() => expect(h.service.requestsTo(COUNT).length).toBeGreaterThan(0));
  await waitFor(() => expect(useNotificationStore.getState().isLoading).toBe(false));
  return view;
}

describe("NotificationsScreen", () => {
  it("loads page 1 and the unread count, marks unread cards, and marks one read on click", async () => {
    seed([
      { id: "n1", title: "Sync paused", body: "Your devices stopped syncing", type: "sync" },
      { id: "n2", title: "Old news", body: "Seen", read: true },
    ]);
    await mount();
    expect(screen.getByRole("heading", { name: "Notifications" })).toBeTruthy();
    expect(h.service.requestsTo(LIST).map((r) => r.query.page)).toEqual(["1"]);
    expect(screen.getByTestId("unread-badge").textContent).toBe("1");
    expect(card("Sync paused").getAttribute("data-unread")).toBe("true");
    expect(within(card("Sync paused")).getByTestId("unread-dot")).toBeTruthy();
    expect(card("Old news").style.opacity).toBe("0.72");

    fireEvent.click(card("Old news"));
    fireEvent.click(card("Sync paused"));
    await waitFor(() => expect(card("Sync paused").getAttribute("data-unread")).toBe("false"));
    expect(h.service.requests.filter((r) => r.path.endsWith("/read")).map((r) => r.path)).toEqual([`${LIST}/n1/read`]);
    expect(screen.queryByTestId("unread-badge")).toBeNull();
    expect(screen.queryByRole("button", { name: "Mark all read" })).toBeNull();
  });

  it("a refused mark leaves the card unread", async () => {
    seed([{ id: "n1", title: "Hello", body: "x" }]);
    await mount();
    h.service.inject({ method: "POST", path: `${LIST}/n1/read`, status: 500, body: {} });
    fireEvent.click(card("Hello"));
    await waitFor(() => expect(h.service.requestsTo(`${LIST}/n1/read`)).toHaveLength(1));
    await waitFor(() => expect(h.service.requestsTo(`${LIST}/n1/read`)[0].status).toBe(500));
    expect(card("Hello").getAttribute("data-unread")).toBe("true");
  });

  it("Mark all read is disabled with a spinner until it returns", async () => {
    seed([
      { id: "a", title: "A", body: "" },
      { id: "b", title: "B", body: "" },
    ]);
    await mount();
    expect(screen.getByTestId("unread-badge").textContent).toBe("2");
    const held = h.service.inject({ method: "POST", path: `${LIST}/read-all`, hold: true });
    const button = screen.getByRole("button", { name: "Mark all read" }) as HTMLButtonElement;
    fireEvent.click(button);
    await waitFor(() => expect(held.hits).toBe(1));
    expect(button.disabled).toBe(true);
    expect(button.querySelector('[data-testid="spinner"]')).toBeTruthy();
    held.release();
    await waitFor(() => expect(screen.queryByTestId("unread-badge")).toBeNull());
    expect(cards().map((c) => c.getAttribute("data-unread"))).toEqual(["false", "false"]);
  });

  it("pages through a reply of items and total_pages until the last page", async () => {
    h.service.inject({
      method: "GET",
      path: LIST,
      times: Infinity,
      status: 200,
      body: { items: [{ id: "x", title: "Item", body: "", read: true }], total_pages: 3 },
    });
    await mount();
    const more = () => screen.queryByRole("button", { name: "Load More" }) as HTMLButtonElement | null;
    fireEvent.click(more()!);
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(more()!);
    await waitFor(() => expect(cards()).toHaveLength(3));
    expect(more()).toBeNull();
    expect(h.service.requestsTo(LIST).map((r) => r.query.page)).toEqual(["1", "2", "3"]);
  });

  it("Load More is disabled with a spinner while a page loads", async () => {
    seed(Array.from({ length: 25 }, (_, i) => ({ id: `n${i}`, title: `T${i}`, body: "" })));
    await mount();
    const held = h.service.inject({ method: "GET", path: LIST, hold: true });
    const more = screen.getByRole("button", { name: "Load More" }) as HTMLButtonElement;
    fireEvent.click(more);
    await waitFor(() => expect(held.hits).toBe(1));
    expect(more.disabled).toBe(true);
    expect(more.querySelector('[data-testid="spinner"]')).toBeTruthy();
    held.release();
    await waitFor(() => expect(cards()).toHaveLength(25));
  });

  it.each([
    { name: "while the first page loads", hold: true, want: ["Loading notifications..."] },
    { name: "with an empty list", hold: false, want: ["No notifications", "You're all caught up!"] },
  ])("shows the right state $name", async ({ hold, want }) => {
    const held = hold ? h.service.inject({ method: "GET", path: LIST, hold: true }) : null;
    render(<NotificationsScreen />);
    for (const text of want) expect(await screen.findByText(text)).toBeTruthy();
    held?.release();
    if (held) expect(await screen.findByText("No notifications")).toBeTruthy();
  });

  it("fetches page 1 again on every mount, replacing the list", async () => {
    seed(Array.from({ length: 25 }, (_, i) => ({ id: `n${i}`, title: `T${i}`, body: "" })));
    const first = await mount();
    fireEvent.click(screen.getByRole("button", { name: "Load More" }));
    await waitFor(() => expect(cards()).toHaveLength(25));
    first.unmount();
    render(<NotificationsScreen />);
    await waitFor(() => expect(h.service.requestsTo(LIST).map((r) => r.query.page)).toEqual(["1", "2", "1"]));
    await waitFor(() => expect(cards()).toHaveLength(20));
  });

  it("draws an icon per category, a bell for anything else", async () => {
    seed([
      { id: 1, title: "s", body: "", type: "sync" },
      { id: 2, title: "k", body: "", type: "security" },
      { id: 3, title: "d", body: "", type: "device" },
      { id: 4, title: "u", body: "", type: "update" },
      { id: 5, title: "g", body: "" },
      { id: 6, title: "x", body: "", type: "billing" },
    ]);
    await mount();
    const look = cards().map((c) => {
      const tile = within(c).getByTestId("category-icon");
      return [c.getAttribute("data-category"), tile.querySelector("svg")!.getAttribute("data-icon"), tile.style.color];
    });
    expect(look).toEqual([
      ["sync", "refresh", "var(--status-info)"],
      ["security", "lock", "var(--status-warning)"],
      ["device", "desktop", "var(--text-accent)"],
      ["update", "upload-cloud", "rgb(139, 92, 246)"],
      ["general", "bell", "var(--text-muted)"],
      ["billing", "bell", "var(--text-muted)"],
    ]);
  });

  it("writes the age of each notification", async () => {
    seed([
      { id: 1, title: "fresh", body: "", created_at: ago(59 * 1000) },
      { id: 2, title: "hour", body: "", created_at: ago(61 * MIN) },
    ]);
    await mount();
    expect(within(card("fresh")).getByText("Just now")).toBeTruthy();
    expect(within(card("hour")).getByText("1h ago")).toBeTruthy();
  });
});

describe("notificationAge", () => {
  const NOW = Date.parse("2025-03-13T12:00:00Z");
  it.each([
    [59 * 1000, "Just now"],
    [-59 * 1000, "Just now"],
    // further ahead than clocks usually differ: no age, the date
    [-10 * MIN, "Mar 13"],
    [-3 * 60 * MIN, "Mar 13"],
    [-49 * 60 * MIN, "Mar 15"],
    [5 * MIN, "5m ago"],
    [61 * MIN, "1h ago"],
    [6 * 86400000 + 23 * 60 * MIN, "6d ago"],
    [8 * 86400000, "Mar 5"],
  ])("%i ms ago is %s", (age, want) => {
    expect(notificationAge(new Date(NOW - age).toISOString(), NOW)).toBe(want);
  });
});
