// The bar across the top of the main layout: product name, connection dot, screens, user.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { ConnectionStatus } from "../sync/engine";
import { Icon } from "../widgets";

export const MENU_ITEMS = ["clipboard", "vaults", "devices", "notifications", "settings"] as const;
export type MenuItemId = (typeof MENU_ITEMS)[number];

export interface MenuBarUser {
  displayName?: string | null;
  email?: string | null;
}

export interface MenuBarProps {
  /** The item to highlight, or null when the screen shown is none of them. */
  currentScreen: string | null;
  onNavigate: (id: MenuItemId) => void;
  connectionStatus: ConnectionStatus;
  user: MenuBarUser | null | undefined;
  unreadCount: number;
}

const DOT: Record<ConnectionStatus, { colour: string; label: string }> = {
  connected: { colour: "var(--status-success)", label: "Connected" },
  connecting: { colour: "var(--status-warning)", label: "Connecting..." },
  waiting: { colour: "var(--status-warning)", label: "Connected, items waiting" },
  disconnected: { colour: "var(--status-error)", label: "Disconnected" },
  error: { colour: "var(--status-error)", label: "Connection error" },
};

/** Two letters for the avatar: of the first two words, else the first two characters; "?" for nobody. */
export function userInitials(user: MenuBarUser | null | undefined): string {
  if (!user) return "?";
  const source = (user.displayName || user.email || "").trim();
  const words = source.split(/\s+/).filter(Boolean);
  const letters = words.length >= 2 ? words[0].charAt(0) + words[1].charAt(0) : source.slice(0, 2);
  return letters.toUpperCase();
}

/** "99+" above 99, the count itself otherwise; null when there is nothing unread. */
export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? "99+" : String(Math.floor(count));
}

const KEYFRAMES_ID = "menubar-keyframes";
const KEYFRAMES = `
@keyframes nb-menubar-ring {
  0% { transform: scale(1); opacity: 0.7; }
  100% { transform: scale(2.6); opacity: 0; }
}
@keyframes nb-menubar-badge {
  0%, 100% { transform: scale(1); }
  50% { transform: scale(1.12); }
}`;

function ensureKeyframes(): void {
  if (typeof document === "undefined" || document.getElementById(KEYFRAMES_ID)) return;
  const style = document.createElement("style");
  style.id = KEYFRAMES_ID;
  style.textContent = KEYFRAMES;
  document.head.appendChild(style);
}

function ConnectionDot({ status }: { status: ConnectionStatus }) {
  const look = DOT[status] ?? DOT.disconnected;
  return (
    <span
      className="relative inline-flex shrink-0 items-center justify-center"
      style={{ width: 8, height: 8 }}
      title={look.label}
      aria-label={look.label}
      role="img"
      data-testid="connection-dot"
      data-status={status}
    >
      {status === "connecting" && (
        <span
          aria-hidden="true"
          className="absolute inset-0 rounded-full"
          style={{ background: look.colour, animation: "nb-menubar-ring 1.5s ease-out infinite" }}
        />
      )}
      <span
        className="relative rounded-full"
        style={{ width: 8, height: 8, background: look.colour, boxShadow: `0 0 6px ${look.colour}` }}
      />
    </span>
  );
}

/** The width the items take side by side, gaps included, as drawn now. */
function itemsWidth(list: HTMLElement): number {
  const items = [...list.children] as HTMLElement[];
  const gap = parseFloat(getComputedStyle(list).columnGap) || 0;
  return items.reduce((sum, el) => sum + el.getBoundingClientRect().width, 0) + gap * Math.max(0, items.length - 1);
}

/**
 * Whether the items must drop their labels to fit the bar: measured with the labels drawn (again
 * for each new look of the items: language, current item, badge) and held against the list's
 * width as the window changes. Label widths differ by language and by the desktop's text size, so no
 * fixed window width tells.
 */
function useCompactItems(listRef: RefObject<HTMLElement | null>, look: string): boolean {
  const [compact, setCompact] = useState(false);
  const labelled = useRef({ look: null as string | null, width: 0 });
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    if (labelled.current.look !== look) {
      // Drawn with the labels first (before the page paints), to measure them.
      if (compact) return setCompact(false);
      labelled.current = { look, width: itemsWidth(list) };
    }
    const fit = () => {
      // While the labels are drawn their width is read as it is (the items' padding narrows
      // in a narrower window); while they are not, the last one read stands.
      if (!compact) labelled.current.width = itemsWidth(list);
      setCompact(labelled.current.width > list.clientWidth + 0.5);
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(list);
    return () => observer.disconnect();
  }, [listRef, look, compact]);
  return compact;
}

export function MenuBar({ currentScreen, onNavigate, connectionStatus, user, unreadCount }: MenuBarProps) {
  const { t, i18n } = useTranslation();
  useEffect(ensureKeyframes, []);

  const badge = badgeText(unreadCount);
  const listRef = useRef<HTMLUListElement>(null);
  const compact = useCompactItems(listRef, `${i18n.language}|${currentScreen}|${badge ?? ""}`);
  const name = user?.displayName || "";
  const tooltip = user?.displayName || user?.email || "User";

  return (
    <nav
      aria-label="Main"
      className="flex shrink-0 items-center gap-4 px-4"
      style={{ height: 54, background: "var(--nav-bg)", borderBottom: "1px solid var(--nav-border)" }}
    >
      <div className="flex shrink-0 items-center gap-2">
        <span className="text-[15px] font-bold" style={{ color: "var(--text-accent)", letterSpacing: "-0.01em" }}>
          Nembrook
        </span>
        <ConnectionDot status={connectionStatus} />
      </div>

      <ul ref={listRef} className="flex min-w-0 flex-1 items-center justify-center gap-1" data-compact={compact || undefined}>
        {MENU_ITEMS.map((id) => {
          const current = id === currentScreen;
          return (
            <li key={id}>
              <button
                type="button"
                onClick={() => onNavigate(id)}
                aria-current={current ? "page" : undefined}
                data-nav={id}
                className={`relative flex cursor-pointer items-center gap-1.5 rounded-lg px-3 py-1.5 text-[13px] whitespace-nowrap max-[800px]:px-2 transition-all duration-150 ${
                  current ? "font-semibold" : "font-medium hover:-translate-y-px hover:bg-[var(--nav-item-hover)]"
                }`}
                style={
                  current
                    ? { background: "var(--nav-item-active)", color: "var(--btn-primary-text)" }
                    : { color: "var(--nav-text)" }
                }
              >
                <Icon name={id} size={15} />
                {/* Where the labels do not fit the icons alone stand for the items; the label still names them. */}
                <span className={compact ? "sr-only" : undefined}>{t(`nav.${id}`)}</span>
                {id === "notifications" && badge && (
                  <span
                    data-testid="unread-badge"
                    // In the row after the label rather than over its corner: "99+" would cover the
                    // end of the label in a narrow window.
                    className="flex shrink-0 items-center justify-center rounded-full px-1 text-[10px] font-bold leading-none"
                    style={{
                      minWidth: 16,
                      height: 16,
                      background: "var(--status-error)",
                      color: "#fff",
                      animation: "nb-menubar-badge 2s ease-in-out infinite",
                    }}
                  >
                    {badge}
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>

      <div className="flex shrink-0 items-center gap-2">
        <span
          title={tooltip}
          data-testid="user-avatar"
          className="flex items-center justify-center rounded-full text-[12px] font-semibold"
          style={{ width: 32, height: 32, background: "var(--btn-primary)", color: "var(--btn-primary-text)" }}
        >
          {userInitials(user)}
        </span>
        {name && (
          <span
            // Hidden in a narrow window so the five items keep their room; the avatar's tooltip still names the user.
            dir="auto"
            className="truncate text-[13px] font-medium max-[800px]:hidden"
            style={{ maxWidth: 110, color: "var(--text-primary)" }}
            data-testid="user-name"
          >
            {name}
          </span>
        )}
      </div>
    </nav>
  );
}
