// In-app notifications the service keeps for the user, and their unread count. Memory only.
import { create } from "zustand";
import { api } from "../api/client";
import { booleanOf, isRecord, numberOf, pickOf, textOf, type JsonRecord } from "../lib/record";

export interface Notification {
  id: string | number;
  title: string;
  body: string;
  category: string;
  read: boolean;
  createdAt: string;
}

export interface NotificationState {
  notifications: Notification[];
  unreadCount: number;
  isLoading: boolean;
  currentPage: number;
  totalPages: number;
  fetchNotifications(page?: number): Promise<void>;
  fetchUnreadCount(): Promise<void>;
  markRead(id: string | number): Promise<void>;
  markAllRead(): Promise<void>;
}

const PAGE_SIZE = 20;


/** One record of the service as a notification; null for one without a usable id. */
export function mapNotification(raw: unknown): Notification | null {
  if (!isRecord(raw)) return null;
  const id = typeof raw.id === "string" ? raw.id : numberOf(raw.id);
  if (id === undefined) return null;
  return {
    id,
    title: pickOf(raw, textOf, "title") ?? "",
    body: pickOf(raw, textOf, "body", "message") ?? "",
    category: pickOf(raw, textOf, "type", "category") ?? "general",
    read: booleanOf(raw.read) ?? false,
    createdAt: pickOf(raw, textOf, "created_at", "createdAt") ?? new Date().toISOString(),
  };
}

/** The list inside a reply of any of the usual envelope shapes; anything else is empty. */
export function unwrapList(reply: unknown): unknown[] {
  if (Array.isArray(reply)) return reply;
  if (reply && typeof reply === "object") {
    for (const key of ["notifications", "items", "data", "results"]) {
      const v = (reply as JsonRecord)[key];
      if (Array.isArray(v)) return v;
    }
  }
  return [];
}

function pagesOf(reply: unknown): number {
  if (!reply || typeof reply !== "object" || Array.isArray(reply)) return 1;
  const r = reply as JsonRecord;
  const n = numberOf(r.pages) ?? numberOf(r.total_pages);
  return n !== undefined && n >= 1 ? Math.floor(n) : 1;
}

export function initialNotificationState() {
  return { notifications: [] as Notification[], unreadCount: 0, isLoading: false, currentPage: 1, totalPages: 1 };
}

export const useNotificationStore = create<NotificationState>()((set, get) => ({
  ...initialNotificationState(),

  async fetchNotifications(page = 1) {
    set({ isLoading: true });
    try {
      const reply = await api.listNotifications({ page, limit: PAGE_SIZE });
      const list = unwrapList(reply)
        .map(mapNotification)
        .filter((n): n is Notification => n !== null);
      set({
        notifications: page === 1 ? list : [...get().notifications, ...list],
        currentPage: page,
        totalPages: pagesOf(reply),
        isLoading: false,
      });
    } catch {
      set({ isLoading: false });
    }
  },

  async fetchUnreadCount() {
    try {
      const reply = await api.getUnreadCount();
      const r: JsonRecord = reply && typeof reply === "object" ? reply : {};
      const n = numberOf(r.count) ?? numberOf(r.unread_count);
      set({ unreadCount: n !== undefined && n > 0 ? Math.floor(n) : 0 });
    } catch {
      // the badge keeps its last value
    }
  },

  async markRead(id) {
    try {
      await api.markNotificationRead(id);
    } catch {
      return;
    }
    set((s) => ({
      notifications: s.notifications.map((n) => (n.id === id ? { ...n, read: true } : n)),
      unreadCount: Math.max(0, s.unreadCount - 1),
    }));
  },

  async markAllRead() {
    try {
      await api.markAllNotificationsRead();
    } catch {
      return;
    }
    set((s) => ({ notifications: s.notifications.map((n) => ({ ...n, read: true })), unreadCount: 0 }));
  },
}));
