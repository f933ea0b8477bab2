// The bar across the top of the main layout: product name, connection dot, screens, user.
import { useEffect } from "react";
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

// Below this width the five labelled items and the user do not fit in either language.
const NARROW_LABEL = "max-[640px]:sr-only";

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

export function MenuBar({ currentScreen, onNavigate, connectionStatus, user, unreadCount }: MenuBarProps) {
  const { t } = useTranslation();
  useEffect(ensureKeyframes, []);

  const badge = badgeText(unreadCount);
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

      <ul className="flex min-w-0 flex-1 items-center justify-center gap-1">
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
                {/* In a narrow window the icons alone stand for the items; the label still names them. */}
                <span className={NARROW_LABEL}>{t(`nav.${id}`)}</span>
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
