import { beforeEach, describe, expect, it } from "vitest";
import { initialNotificationState, mapNotification, useNotificationStore } from "../src/stores/notifications";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
const store = () => useNotificationStore.getState();
const LIST = "/api/v1/admin/me/notifications";

beforeEach(() => {
  useNotificationStore.setState(initialNotificationState());
  const u = h.service.addUser({ email: "ada@example.com" });
  signIn(h, h.service.issueTokens(u));
});

function seed(n: number) {
  return h.service.addNotifications(
    "ada@example.com",
    Array.from({ length: n }, (_, i) => ({ id: `n${i + 1}`, title: `T${i + 1}`, body: `B${i + 1}` })),
  );
}

describe("paging", () => {
  it("replaces the list with page 1 and appends later pages, 20 at a time", async () => {
    seed(45);
    await store().fetchNotifications();
    expect(store()).toMatchObject({ currentPage: 1, totalPages: 3, isLoading: false });
    expect(store().notifications.map((n) => n.id)).toEqual(Array.from({ length: 20 }, (_, i) => `n${i + 1}`));

    await store().fetchNotifications(2);
    await store().fetchNotifications(3);
    expect(store().notifications).toHaveLength(45);
    expect(store().notifications[44].id).toBe("n45");
    expect(store().currentPage).toBe(3);

    await store().fetchNotifications(1);
    expect(store().notifications).toHaveLength(20);
    expect(h.service.requestsTo(LIST).map((r) => r.search)).toEqual([
      "?page=1&limit=20",
      "?page=2&limit=20",
      "?page=3&limit=20",
      "?page=1&limit=20",
    ]);
  });

  it.each([
    { name: "items with total_pages", body: { items: [{ id: 1 }, { id: 2 }], total_pages: 3 }, ids: [1, 2], pages: 3 },
    { name: "a bare list", body: [{ id: 1 }], ids: [1], pages: 1 },
    { name: "data with pages", body: { data: [{ id: 7 }], pages: 2, total_pages: 9 }, ids: [7], pages: 2 },
    { name: "results", body: { results: [{ id: 3 }] }, ids: [3], pages: 1 },
    { name: "no list at all", body: { notifications: "none", items: {} }, ids: [], pages: 1 },
  ])("reads $name", async ({ body, ids, pages }) => {
    h.service.inject({ path: LIST, status: 200, body });
    await store().fetchNotifications();
    expect(store().notifications.map((n) => n.id)).toEqual(ids);
    expect(store().totalPages).toBe(pages);
  });

  it("keeps the list when a page fails", async () => {
    seed(25);
    await store().fetchNotifications();
    h.service.inject({ path: LIST, status: 500 });
    await store().fetchNotifications(2);
    expect(store()).toMatchObject({ isLoading: false, currentPage: 1 });
    expect(store().notifications).toHaveLength(20);
  });
});

describe("mapNotification", () => {
  it("falls back field by field, treating only missing and null as absent", () => {
    const mapped = mapNotification({ id: 5, message: "from message", created_at: "2024-01-01T00:00:00Z" });
    expect(mapped).toEqual({
      id: 5,
      title: "",
      body: "from message",
      category: "general",
      read: false,
      createdAt: "2024-01-01T00:00:00Z",
    });
    expect(mapNotification({ id: 1, body: "", message: "m", type: null, category: "billing", read: true })).toMatchObject({
      body: "",
      category: "billing",
      read: true,
    });
    expect(Date.parse(mapNotification({ id: 2 })!.createdAt)).not.toBeNaN();
  });
});

describe("unread count and marks", () => {
  it.each([
    { body: { count: 4, unread_count: 9 }, expected: 4 },
    { body: { unread_count: 9 }, expected: 9 },
    { body: {}, expected: 0 },
  ])("reads the count from $body", async ({ body, expected }) => {
    useNotificationStore.setState({ unreadCount: 2 });
    h.service.inject({ path: `${LIST}/unread-count`, status: 200, body });
    await store().fetchUnreadCount();
    expect(store().unreadCount).toBe(expected);
  });

  it("keeps the count when the request fails", async () => {
    useNotificationStore.setState({ unreadCount: 2 });
    h.service.inject({ path: `${LIST}/unread-count`, destroy: true });
    await store().fetchUnreadCount();
    expect(store().unreadCount).toBe(2);
  });

  it("marks one read after the service accepts, never below zero, and nothing when it refuses", async () => {
    seed(3);
    await store().fetchNotifications();
    await store().fetchUnreadCount();
    expect(store().unreadCount).toBe(3);

    await store().markRead("n2");
    expect(store().notifications.map((n) => n.read)).toEqual([false, true, false]);
    expect(store().unreadCount).toBe(2);

    h.service.inject({ path: `${LIST}/n1/read`, status: 500 });
    await store().markRead("n1");
    expect(store().notifications[0].read).toBe(false);
    expect(store().unreadCount).toBe(2);

    useNotificationStore.setState({ unreadCount: 0 });
    await store().markRead("n3");
    expect(store().unreadCount).toBe(0);
    expect(store().notifications[2].read).toBe(true);
  });

  it("marks all read only when the service accepts", async () => {
    seed(2);
    await store().fetchNotifications();
    await store().fetchUnreadCount();
    h.service.inject({ path: `${LIST}/read-all`, status: 503 });
    await store().markAllRead();
    expect(store().unreadCount).toBe(2);
    await store().markAllRead();
    expect(store().unreadCount).toBe(0);
    expect(store().notifications.every((n) => n.read)).toBe(true);
    await store().fetchUnreadCount();
    expect(store().unreadCount).toBe(0);
  });
});
