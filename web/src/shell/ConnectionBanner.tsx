// The strip under the menubar that says why clipboard sync is not running.
import type { ConnectionStatus } from "../sync/engine";
import { Icon } from "../widgets";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";

export interface ConnectionBannerProps {
  status: ConnectionStatus;
  /** The session was kept at start without reaching the service. */
  offline?: boolean;
  /** The service refused the refresh token: only signing in again brings sync back. */
  sessionEnded?: boolean;
  onReconnect: () => void;
  onSignIn?: () => void;
}

interface BannerLook {
  icon: "spinner" | "info" | "alert-triangle";
  text: string;
  button: string | null;
  colour: string;
}

const LOOKS: Record<Exclude<ConnectionStatus, "connected" | "waiting">, BannerLook> = {
  connecting: { icon: "spinner", text: "Connecting to sync server...", button: null, colour: "var(--status-warning)" },
  disconnected: { icon: "info", text: "Disconnected — clipboard sync paused", button: "Reconnect", colour: "var(--status-warning)" },
  error: { icon: "alert-triangle", text: "Connection error", button: "Retry", colour: "var(--status-error)" },
};

// Whatever the socket is doing meanwhile, the reason is the service; a way to try again stays.
function offlineLook(look: BannerLook): BannerLook {
  return {
    icon: "alert-triangle",
    text: "Can't reach the sync service — working offline",
    button: look.button ?? "Retry",
    colour: "var(--status-warning)",
  };
}

// Connected, but copied items have waited long for the service's answers; nothing to press.
function waitingLook(t: TFunction): BannerLook {
  return { icon: "alert-triangle", text: t("clipboard.waitingStatus"), button: null, colour: "var(--status-warning)" };
}

// Said whatever the socket is doing: a socket still open ends with its access token.
function sessionEndedLook(t: TFunction): BannerLook {
  return { icon: "alert-triangle", text: t("auth.sessionEnded"), button: t("auth.login"), colour: "var(--status-error)" };
}

export function ConnectionBanner({ status, offline = false, sessionEnded = false, onReconnect, onSignIn }: ConnectionBannerProps) {
  const { t } = useTranslation();
  let look: BannerLook;
  if (sessionEnded) look = sessionEndedLook(t);
  else {
    if (status === "connected") return null;
    const own = status === "waiting" ? waitingLook(t) : LOOKS[status];
    if (!own) return null;
    look = offline ? offlineLook(own) : own;
  }
  const act = sessionEnded ? () => onSignIn?.() : () => onReconnect();
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="connection-banner"
      data-status={status}
      className="animate-slide-down flex shrink-0 items-center gap-2.5 px-5 text-[13px] font-medium"
      style={{
        height: 40,
        color: look.colour,
        background: `color-mix(in srgb, ${look.colour} 12%, var(--bg-primary))`,
        borderBottom: `1px solid color-mix(in srgb, ${look.colour} 30%, transparent)`,
      }}
    >
      {look.icon === "spinner" ? (
        <span
          aria-hidden="true"
          data-testid="banner-spinner"
          className="animate-spin inline-block rounded-full"
          style={{ width: 14, height: 14, border: "2px solid currentColor", borderTopColor: "transparent" }}
        />
      ) : (
        <Icon name={look.icon} size={16} />
      )}
      <span dir="auto" className="min-w-0 flex-1 truncate">
        {look.text}
      </span>
      {look.button && (
        <button
          type="button"
          onClick={act}
          className="shrink-0 cursor-pointer rounded-md px-3 py-1 text-[12px] font-semibold transition-opacity hover:opacity-80"
          style={{
            color: look.colour,
            background: `color-mix(in srgb, ${look.colour} 18%, transparent)`,
            border: `1px solid color-mix(in srgb, ${look.colour} 40%, transparent)`,
          }}
        >
          {look.button}
        </button>
      )}
    </div>
  );
}
