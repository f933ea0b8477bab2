// The in-app notifications the service keeps for the user, a page at a time.
import { useTranslation } from "react-i18next";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useNotificationStore, type Notification } from "../../stores/notifications";
import { EmptyState, Glyph, Icon, LoadingState, Spinner } from "../../widgets";

const MINUTE = 60000;
const HOUR = 3600000;
const DAY = 86400000;
const WEEK = 604800000;

/**
 * How long ago a notification came, against `now` (ms). Up to a minute ahead reads "Just now"
 * (clocks differ a little); further ahead it has no age, so its date is shown.
 */
export function notificationAge(createdAt: string, now = Date.now()): string {
  const t = Date.parse(createdAt);
  if (Number.isNaN(t)) return "";
  const d = now - t;
  if (d <= -MINUTE || d >= WEEK) return new Date(t).toLocaleDateString("en-US", { month: "short", day: "numeric" });
  if (d < MINUTE) return "Just now";
  if (d < HOUR) return `${Math.floor(d / MINUTE)}m ago`;
  if (d < DAY) return `${Math.floor(d / HOUR)}h ago`;
  return `${Math.floor(d / DAY)}d ago`;
}

interface CategoryLook {
  colour: string;
  glyph: ReactNode;
}

function UploadCloud() {
  return (
    <Glyph size={18} data-icon="upload-cloud">
      <path d="M7 18a4.5 4.5 0 0 1-.5-9A6 6 0 0 1 18 8.5a4 4 0 0 1-.5 9.5M12 12v7M9 15l3-3l3 3" />
    </Glyph>
  );
}

export function categoryLook(category: string): CategoryLook {
  switch (category) {
    case "sync":
      return { colour: "var(--status-info)", glyph: <Icon name="refresh" size={18} /> };
    case "security":
      return { colour: "var(--status-warning)", glyph: <Icon name="lock" size={18} /> };
    case "device":
      return { colour: "var(--text-accent)", glyph: <Icon name="desktop" size={18} /> };
    case "update":
      return { colour: "#8b5cf6", glyph: <UploadCloud /> };
    default:
      return { colour: "var(--text-muted)", glyph: <Icon name="bell" size={18} /> };
  }
}

export function NotificationsScreen() {
  const notifications = useNotificationStore((s) => s.notifications);
  const unreadCount = useNotificationStore((s) => s.unreadCount);
  const isLoading = useNotificationStore((s) => s.isLoading);
  const currentPage = useNotificationStore((s) => s.currentPage);
  const totalPages = useNotificationStore((s) => s.totalPages);
  const fetchNotifications = useNotificationStore((s) => s.fetchNotifications);
  const fetchUnreadCount = useNotificationStore((s) => s.fetchUnreadCount);
  const markRead = useNotificationStore((s) => s.markRead);
  const markAllRead = useNotificationStore((s) => s.markAllRead);
  const [markingAll, setMarkingAll] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    void fetchNotifications(1);
    void fetchUnreadCount();
    return () => {
      live.current = false;
    };
  }, [fetchNotifications, fetchUnreadCount]);

  async function onMarkAll() {
    setMarkingAll(true);
    try {
      await markAllRead();
    } finally {
      if (live.current) setMarkingAll(false);
    }
  }

  const now = Date.now();

  return (
    <div className="flex h-full w-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <header className="flex items-center gap-3 px-6 pt-5 pb-4">
        <h1 className="m-0 text-xl font-bold" style={{ color: "var(--text-primary)" }}>
          Notifications
        </h1>
        {unreadCount > 0 && (
          <>
            <span
              data-testid="unread-badge"
              className="rounded-full px-2 py-0.5 text-xs font-bold"
              style={{ background: "var(--status-error)", color: "#fff" }}
            >
              {unreadCount}
            </span>
            <span className="flex-1" />
            <button
              type="button"
              onClick={() => void onMarkAll()}
              disabled={markingAll}
              className={`flex items-center gap-1.5 rounded-lg border-0 px-3 py-1.5 text-sm font-medium ${markingAll ? "cursor-not-allowed" : "cursor-pointer"}`}
              style={{ background: "var(--btn-secondary)", color: "var(--btn-secondary-text)", opacity: markingAll ? 0.6 : 1 }}
            >
              {markingAll ? <Spinner size={13} /> : <Icon name="check" size={14} />}
              Mark all read
            </button>
          </>
        )}
      </header>

      <div className="flex-1 overflow-y-auto px-6 pb-6">
        {isLoading && notifications.length === 0 ? (
          <LoadingState text="Loading notifications..." />
        ) : notifications.length === 0 ? (
          <EmptyState icon="bell" title="No notifications" text="You're all caught up!" />
        ) : (
          <>
            <ul className="m-0 flex list-none flex-col gap-2 p-0">
              {notifications.map((n, i) => (
                <NotificationCard key={`${String(n.id)}:${i}`} n={n} now={now} onRead={() => void markRead(n.id)} />
              ))}
            </ul>
            {currentPage < totalPages && (
              <div className="mt-4 flex justify-center">
                <button
                  type="button"
                  disabled={isLoading}
                  onClick={() => void fetchNotifications(currentPage + 1)}
                  className={`flex items-center gap-2 rounded-lg border-0 px-4 py-2 text-sm font-medium ${isLoading ? "cursor-not-allowed" : "cursor-pointer"}`}
                  style={{ background: "var(--btn-secondary)", color: "var(--btn-secondary-text)", opacity: isLoading ? 0.6 : 1 }}
                >
                  {isLoading && <Spinner size={13} />}
                  Load More
                </button>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}

function NotificationCard({ n, now, onRead }: { n: Notification; now: number; onRead: () => void }) {
  const { t } = useTranslation();
  const unread = !n.read;
  const { colour, glyph } = categoryLook(n.category);
  const activate = () => {
    if (unread) onRead();
  };
  return (
    <li>
      <div
        data-testid="notification"
        data-unread={unread}
        data-category={n.category}
        role={unread ? "button" : undefined}
        tabIndex={unread ? 0 : undefined}
        aria-label={unread ? t("a11y.unreadNotice", { title: n.title }) : undefined}
        onClick={activate}
        onKeyDown={(e) => {
          if (unread && (e.key === "Enter" || e.key === " ")) {
            e.preventDefault();
            onRead();
          }
        }}
        className={`card-elevated relative flex gap-3 overflow-hidden px-4 py-3.5 ${unread ? "cursor-pointer hover-lift" : ""}`}
        style={{ opacity: unread ? 1 : 0.72 }}
      >
        {unread && (
          <span aria-hidden="true" className="absolute top-0 bottom-0 start-0" style={{ width: 3, background: "var(--text-accent)" }} />
        )}
        <div
          className="flex shrink-0 items-center justify-center rounded-xl"
          data-testid="category-icon"
          style={{ width: 36, height: 36, color: colour, background: `color-mix(in srgb, ${colour} 12%, transparent)` }}
        >
          {glyph}
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-baseline gap-2">
            <span
              dir="auto"
              className="min-w-0 flex-1 truncate text-sm"
              style={{ color: "var(--text-primary)", fontWeight: unread ? 700 : 500 }}
            >
              {n.title}
            </span>
            <span dir="auto" className="shrink-0 text-xs" style={{ color: "var(--text-muted)" }}>
              {notificationAge(n.createdAt, now)}
            </span>
            {unread && (
              <span
                aria-hidden="true"
                data-testid="unread-dot"
                className="shrink-0 rounded-full"
                style={{ width: 8, height: 8, background: "var(--status-info)" }}
              />
            )}
          </div>
          <p
            dir="auto"
            className="m-0 mt-1 text-sm"
            style={{
              color: "var(--text-secondary)",
              display: "-webkit-box",
              WebkitLineClamp: 2,
              WebkitBoxOrient: "vertical",
              overflow: "hidden",
            }}
          >
            {n.body}
          </p>
        </div>
      </div>
    </li>
  );
}
