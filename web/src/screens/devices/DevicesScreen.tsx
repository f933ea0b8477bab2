// The account's devices: who is online, who shares this network, details, and removal.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { openUrl } from "../../bridge";
import { useDeviceStore, type Device } from "../../stores/devices";
import {
  ConfirmBox,
  EmptyState,
  Glyph,
  Icon,
  Spinner,
  focusAfterRemoval,
  insetSurface,
  secondaryButton,
  useFocusAfterCommit,
} from "../../widgets";
import { SITE_PAGES } from "../help/links";
import { capitalise, platformColors, platformIcon, relativeTime } from "./deviceLook";

const MONO = "'Cascadia Code', 'Fira Code', monospace";
const ACCENT = "var(--text-accent)";
const ACCENT_GRADIENT =
  "linear-gradient(135deg, var(--btn-primary) 0%, color-mix(in srgb, var(--btn-primary) 65%, var(--status-info)) 100%)";

function seenAt(d: Device): number {
  const t = Date.parse(d.lastSeenAt);
  return Number.isNaN(t) ? 0 : t;
}

/** This device first, then online before offline, then the most recently seen. */
export function sortDevices(devices: readonly Device[], currentDeviceId: string | null): Device[] {
  return [...devices].sort((a, b) => {
    const ac = a.id === currentDeviceId;
    const bc = b.id === currentDeviceId;
    if (ac !== bc) return ac ? -1 : 1;
    if (a.isOnline !== b.isOnline) return a.isOnline ? -1 : 1;
    return seenAt(b) - seenAt(a);
  });
}

export function InfoRow({ label, value, mono = false, color }: { label: string; value: string; mono?: boolean; color?: string }) {
  return (
    <div className="min-w-0" data-testid="info-row">
      <div className="text-[10px] font-semibold uppercase" style={{ color: "var(--text-muted)", letterSpacing: "0.06em" }}>
        {label}
      </div>
      <div
        dir="auto"
        className="truncate text-xs"
        title={value}
        data-selectable
        style={{ color: color ?? "var(--text-primary)", fontFamily: mono ? MONO : undefined, marginTop: 2 }}
      >
        {value}
      </div>
    </div>
  );
}

export function DevicesScreen() {
  const { t } = useTranslation();
  const devices = useDeviceStore((s) => s.devices);
  const currentDeviceId = useDeviceStore((s) => s.currentDeviceId);
  const isLoading = useDeviceStore((s) => s.isLoading);
  const error = useDeviceStore((s) => s.error);
  const keyChangeNotice = useDeviceStore((s) => s.keyChangeNotice);
  const loadDevices = useDeviceStore((s) => s.loadDevices);
  const removeDevice = useDeviceStore((s) => s.removeDevice);
  const clearKeyChangeNotice = useDeviceStore((s) => s.clearKeyChangeNotice);

  const [confirmId, setConfirmId] = useState<string | null>(null);
  const [removingId, setRemovingId] = useState<string | null>(null);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const opener = useRef<Element | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const focusAfter = useFocusAfterCommit();

  useEffect(() => {
    void loadDevices();
  }, [loadDevices]);

  const list = sortDevices(devices, currentDeviceId);
  const onlineCount = devices.filter((d) => d.isOnline).length;
  const now = Date.now();

  async function reverify() {
    await loadDevices();
    try {
      await openUrl(SITE_PAGES.devices);
    } catch {
      window.open(SITE_PAGES.devices, "_blank");
    }
  }

  async function confirmRemove(id: string) {
    const refocus = focusAfterRemoval(opener.current, { row: '[data-testid="device-card"]' }, () => heading.current);
    setRemovingId(id);
    try {
      await removeDevice(id);
    } finally {
      setRemovingId(null);
      setConfirmId(null);
      // A refused removal keeps the card, and the box hands the focus back to its button.
      if (!useDeviceStore.getState().devices.some((d) => d.id === id)) focusAfter(refocus);
    }
  }

  return (
    <div className="flex h-full w-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <header className="flex items-start gap-3 px-6 pt-5 pb-4">
        <div className="min-w-0 flex-1">
          <h1 ref={heading} tabIndex={-1} className="m-0 text-xl font-bold outline-none" style={{ color: "var(--text-primary)" }}>
            {t("devices.title")}
          </h1>
          <p className="m-0 mt-1 flex items-center gap-2 text-sm" style={{ color: "var(--text-secondary)" }}>
            <span>{t("devices.registered", { count: devices.length })}</span>
            {onlineCount > 0 && (
              <>
                <span aria-hidden="true">·</span>
                <span style={{ color: "var(--status-success)" }} data-testid="online-count">
                  {t("devices.onlineCount", { count: onlineCount })}
                </span>
              </>
            )}
          </p>
        </div>
        <button
          type="button"
          onClick={() => void loadDevices()}
          disabled={isLoading}
          className={`flex items-center gap-1.5 rounded-lg border-0 px-3 py-1.5 text-sm font-medium ${isLoading ? "cursor-not-allowed" : "cursor-pointer"}`}
          style={{ background: "var(--btn-secondary)", color: "var(--btn-secondary-text)", opacity: isLoading ? 0.6 : 1 }}
        >
          <Icon name="refresh" size={14} className={isLoading ? "animate-spin" : ""} />
          {t("devices.refresh")}
        </button>
      </header>

      <div className="flex flex-1 flex-col gap-3 overflow-y-auto px-6 pb-6">
        {keyChangeNotice && (
          <div
            role="alert"
            className="animate-slide-down flex gap-3 rounded-xl p-4"
            style={{
              background: "color-mix(in srgb, var(--status-warning) 10%, transparent)",
              border: "1px solid color-mix(in srgb, var(--status-warning) 35%, transparent)",
            }}
          >
            <Icon name="shield" size={20} className="mt-0.5 shrink-0" style={{ color: "var(--status-warning)" }} />
            <div className="min-w-0 flex-1">
              <div className="text-sm font-semibold" style={{ color: "var(--text-primary)" }}>
                Device encryption identity changed
              </div>
              <p className="m-0 mt-1 text-sm" style={{ color: "var(--text-primary)" }}>
                {keyChangeNotice}
              </p>
              <p className="m-0 mt-1 text-xs" style={{ color: "var(--text-secondary)" }}>
                A device's encryption identity changed — re-verify it before trusting it.
              </p>
              <div className="mt-3 flex gap-2">
                <button
                  type="button"
                  title="Compare safety numbers / re-pair this device"
                  onClick={() => void reverify()}
                  className="cursor-pointer rounded-lg border-0 px-3 py-1.5 text-xs font-semibold"
                  style={{ background: "var(--status-warning)", color: "#1d1d1f" }}
                >
                  Re-verify
                </button>
                <button
                  type="button"
                  onClick={() => clearKeyChangeNotice()}
                  className="cursor-pointer rounded-lg border-0 px-3 py-1.5 text-xs font-semibold"
                  style={secondaryButton}
                >
                  Dismiss
                </button>
              </div>
            </div>
          </div>
        )}

        {error && (
          <div
            role="alert"
            data-testid="devices-error"
            className="flex items-center gap-2 rounded-lg px-3 py-2.5 text-sm"
            style={{
              color: "var(--status-error)",
              background: "color-mix(in srgb, var(--status-error) 10%, transparent)",
              border: "1px solid color-mix(in srgb, var(--status-error) 28%, transparent)",
            }}
          >
            <Icon name="alert-triangle" size={16} className="shrink-0" />
            {error}
          </div>
        )}

        {isLoading && list.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-16 text-center">
            <Spinner size={26} style={{ color: "var(--text-secondary)" }} />
            <span className="mt-2 text-sm font-semibold" style={{ color: "var(--text-primary)" }}>
              Loading devices...
            </span>
            <span className="text-xs" style={{ color: "var(--text-secondary)" }}>
              Fetching registered devices from server
            </span>
          </div>
        ) : list.length === 0 ? (
          <EmptyState
            icon="devices"
            title="No devices found"
            text="Devices will appear here once they are registered and connected to your account."
            textWidth={320}
          />
        ) : (
          <ul className="m-0 flex list-none flex-col gap-2.5 p-0">
            {list.map((d, i) => (
              <DeviceCard
                key={d.id}
                device={d}
                current={d.id === currentDeviceId}
                index={i}
                now={now}
                expanded={expandedId === d.id}
                removing={removingId === d.id}
                onToggle={() => setExpandedId(expandedId === d.id ? null : d.id)}
                onRemove={() => {
                  opener.current = document.activeElement;
                  setConfirmId(d.id);
                }}
              />
            ))}
          </ul>
        )}
      </div>

      {confirmId && (
        <RemoveDialog
          removing={removingId === confirmId}
          onCancel={() => setConfirmId(null)}
          onConfirm={() => confirmRemove(confirmId)}
        />
      )}
    </div>
  );
}

interface CardProps {
  device: Device;
  current: boolean;
  index: number;
  now: number;
  expanded: boolean;
  removing: boolean;
  onToggle: () => void;
  onRemove: () => void;
}

function DeviceCard({ device: d, current, index, now, expanded, removing, onToggle, onRemove }: CardProps) {
  const { t } = useTranslation();
  const tile = platformColors(d.platform);
  const ip = d.localIp || undefined;
  const tileStyle: CSSProperties = current
    ? { background: ACCENT_GRADIENT, color: "var(--btn-primary-text)" }
    : { background: tile.background, color: tile.color };

  return (
    <li
      data-testid="device-card"
      data-device-id={d.id}
      className="card-elevated relative overflow-hidden"
      style={{
        animation: `nb-slide-up 0.3s ease ${index * 0.05}s backwards`,
        borderColor: current ? ACCENT : undefined,
      }}
    >
      {current && <span aria-hidden="true" className="absolute top-0 right-0 left-0" style={{ height: 3, background: ACCENT_GRADIENT }} />}
      <div className="flex items-center gap-3.5 px-4 py-3.5">
        <div className="relative shrink-0">
          <div className="flex items-center justify-center rounded-xl" style={{ width: 44, height: 44, ...tileStyle }} data-testid="platform-tile">
            {platformIcon(d.platform)}
          </div>
          <span
            data-testid="status-dot"
            data-online={d.isOnline}
            className={`absolute ${d.isOnline ? "status-dot" : ""}`}
            style={{
              right: -2,
              bottom: -2,
              width: 12,
              height: 12,
              borderRadius: 9999,
              border: "2px solid var(--card-bg)",
              background: d.isOnline ? "var(--status-success)" : "var(--text-muted)",
              display: "block",
            }}
          />
        </div>

        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 items-center gap-2">
            <span dir="auto" className="truncate text-sm font-semibold" style={{ color: "var(--text-primary)" }}>
              {d.deviceName}
            </span>
            {current && (
              <span
                className="shrink-0 rounded-full px-2 py-0.5 text-[10px] font-bold uppercase"
                style={{ background: "color-mix(in srgb, var(--text-accent) 12%, transparent)", color: ACCENT, letterSpacing: "0.04em" }}
              >
                {t("devices.thisDevice")}
              </span>
            )}
            {d.isLan && (
              <span
                data-testid="lan-badge"
                title={ip ? `LAN: ${ip}` : "Local network"}
                className="flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-[10px] font-bold uppercase"
                style={{ background: "color-mix(in srgb, var(--status-success) 14%, transparent)", color: "var(--status-success)" }}
              >
                <NetworkGlyph />
                {t("devices.lan")}
              </span>
            )}
          </div>
          <div className="mt-1 flex flex-wrap items-center gap-x-2 text-xs" style={{ color: "var(--text-secondary)" }}>
            <span style={{ color: d.isOnline ? "var(--status-success)" : "var(--text-muted)", fontWeight: 600 }}>
              {d.isOnline ? t("devices.online") : t("devices.offline")}
            </span>
            <span aria-hidden="true">·</span>
            <span dir="auto">{d.isOnline ? "Active now" : t("devices.lastSeen", { time: relativeTime(d.lastSeenAt, now) })}</span>
            <span aria-hidden="true">·</span>
            <span dir="auto">{capitalise(d.platform)}</span>
          </div>
        </div>

        <div className="flex shrink-0 items-center gap-1">
          <button
            type="button"
            title="Device info"
            aria-label={t("a11y.deviceInfo", { device: d.deviceName })}
            aria-expanded={expanded}
            onClick={onToggle}
            className="flex cursor-pointer items-center justify-center rounded-lg border-0 p-2 hover:bg-[var(--hover-bg)]"
            style={{ background: expanded ? "var(--bg-tertiary)" : "transparent", color: "var(--text-secondary)" }}
          >
            <Icon name="info" size={16} />
          </button>
          {!current && (
            <button
              type="button"
              title="Remove device"
              aria-label={t("a11y.deviceRemove", { device: d.deviceName })}
              disabled={removing}
              onClick={onRemove}
              className={`flex items-center justify-center rounded-lg border-0 bg-transparent p-2 ${removing ? "cursor-not-allowed" : "cursor-pointer hover:bg-[var(--hover-bg)]"}`}
              style={{ color: "var(--status-error)", opacity: removing ? 0.5 : 1 }}
            >
              {removing ? <Spinner size={14} /> : <Icon name="trash-2" size={16} />}
            </button>
          )}
        </div>
      </div>

      {expanded && (
        <div
          data-testid="device-details"
          className="animate-slide-down grid grid-cols-2 gap-x-4 gap-y-3 px-4 pt-3 pb-4"
          style={{ borderTop: "1px solid var(--border-secondary)", background: insetSurface }}
        >
          <InfoRow label="Device ID" value={d.id} mono />
          <InfoRow label="Platform" value={capitalise(d.platform)} />
          <InfoRow
            label="Status"
            value={d.isOnline ? "Online" : "Offline"}
            color={d.isOnline ? "var(--status-success)" : "var(--text-muted)"}
          />
          <InfoRow label="Last Seen" value={d.isOnline ? "Now" : relativeTime(d.lastSeenAt, now)} />
          {ip && <InfoRow label="Local IP" value={ip} mono />}
          {d.isLan && <InfoRow label="Network" value="Same LAN" color="var(--status-success)" />}
          <InfoRow label="Registered" value="Not recorded" color="var(--text-muted)" />
          {current && <InfoRow label="Role" value="Current Device" color={ACCENT} />}
        </div>
      )}
    </li>
  );
}

function RemoveDialog({ removing, onCancel, onConfirm }: { removing: boolean; onCancel: () => void; onConfirm: () => Promise<void> }) {
  const { t } = useTranslation();
  return (
    <ConfirmBox
      title="Remove Device"
      description="Are you sure you want to remove this device? It will need to be registered again to sync clipboard content."
      confirmLabel={t("devices.remove")}
      variant="danger"
      busy={removing}
      testId="remove-backdrop"
      onConfirm={onConfirm}
      onCancel={onCancel}
    />
  );
}

function NetworkGlyph() {
  return (
    <Glyph size={11} strokeWidth={2.4}>
      <path d="M2 9a15 15 0 0 1 20 0M5.5 12.5a10 10 0 0 1 13 0M9 16a5 5 0 0 1 6 0M12 19.5h0" />
    </Glyph>
  );
}
