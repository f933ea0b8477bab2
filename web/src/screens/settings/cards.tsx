// The settings cards that hold more than switches: connection, LAN, storage, shares, referrals.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { api } from "../../api/client";
import { DEFAULT_LAN_PORT } from "../../api/constants";
import { Env } from "../../api/env";
import { normalizeError } from "../../api/errors";
import { writeClipboard } from "../../bridge";
import { isRecord } from "../../lib/record";
import { useDeviceStore, type LanInfo } from "../../stores/devices";
import { useSettingsStore } from "../../stores/settings";
import { useStorageStore } from "../../stores/storage";
import type { ConnectionStatus } from "../../sync/engine";
import { LAN_FILE_SIZE_LIMIT } from "../../sync/upload";
import { Spinner, focusAfterRemoval, insetSurface, useFocusAfterCommit, usePending, type ToastOptions } from "../../widgets";
import { SettingsRow, SettingsSection, SmallButton, Toggle } from "./parts";

const GB = 1073741824;
const MB = 1048576;
const MONO = "'Cascadia Code', 'Fira Code', monospace";

const STATUS_LOOK: Record<ConnectionStatus, { label: string; color: string }> = {
  connected: { label: "Connected", color: "var(--status-success)" },
  connecting: { label: "Connecting...", color: "var(--status-warning)" },
  waiting: { label: "Connected, items waiting", color: "var(--status-warning)" },
  disconnected: { label: "Disconnected", color: "var(--status-error)" },
  error: { label: "Connection Error", color: "var(--status-error)" },
};

/** "wss://sync.example.com:8443/api/v1/sync/ws" → "sync.example.com:8443". */
export function hostOf(url: string): string {
  const start = url.indexOf("://");
  const rest = start < 0 ? url : url.slice(start + 3);
  const slash = rest.indexOf("/");
  return slash < 0 ? rest : rest.slice(0, slash);
}

export function withoutScheme(url: string): string {
  return url.replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, "");
}

/** Whole gigabytes from 1 GB up, else whole megabytes. */
export function lanLimitText(bytes: number): string {
  return bytes >= GB ? `${Math.round(bytes / GB)} GB` : `${Math.round(bytes / MB)} MB`;
}

/** One decimal: gigabytes from 1 GB up, else megabytes. */
export function usedText(bytes: number): string {
  return bytes >= GB ? `${(bytes / GB).toFixed(1)} GB` : `${(bytes / MB).toFixed(1)} MB`;
}

export function lanPeerCount(map: Record<string, LanInfo>, currentDeviceId: string | null): number {
  return Object.entries(map).filter(([id, info]) => id !== currentDeviceId && info?.isLan === true).length;
}

function InfoLine({ label, value, mono = false }: { label: string; value: string; mono?: boolean }) {
  return (
    <div className="flex items-center justify-between gap-4 py-1.5 text-xs" data-testid="connection-info">
      <span dir="auto" style={{ color: "var(--text-secondary)" }}>{label}</span>
      <span
        dir="auto"
        className="truncate"
        title={value}
        data-selectable
        style={{ color: "var(--text-primary)", fontFamily: mono ? MONO : undefined }}
      >
        {value}
      </span>
    </div>
  );
}

export function ConnectionCard({ status, reconnect }: { status: ConnectionStatus; reconnect: () => void }) {
  const { t } = useTranslation();
  const currentDeviceId = useDeviceStore((s) => s.currentDeviceId);
  const look = STATUS_LOOK[status] ?? STATUS_LOOK.disconnected;
  return (
    <SettingsSection title={t("settings.connection")} icon="link">
      <div className="flex items-center gap-3 py-2.5" style={{ borderTop: "1px solid var(--border-secondary)" }}>
        <span
          aria-hidden="true"
          data-testid="connection-dot"
          className={`inline-block rounded-full ${status === "connecting" ? "animate-glow-pulse" : ""}`}
          style={{ width: 10, height: 10, background: look.color, boxShadow: `0 0 8px ${look.color}` }}
        />
        <span dir="auto" className="flex-1 text-sm font-semibold" style={{ color: look.color }} data-testid="connection-status">
          {look.label}
        </span>
        {(status === "disconnected" || status === "error") && (
          <SmallButton tone="primary" onClick={reconnect}>
            Reconnect
          </SmallButton>
        )}
      </div>
      <div className="pb-2">
        <InfoLine label="Relay Server" value={hostOf(Env.WS_URL)} mono />
        <InfoLine label="Device ID" value={currentDeviceId ? `${currentDeviceId.slice(0, 8)}...` : "Not registered"} mono />
        <InfoLine label="API Gateway" value={withoutScheme(Env.API_URL)} mono />
        <InfoLine label="Protocol" value="WebSocket + E2E Encryption" />
      </div>
    </SettingsSection>
  );
}

export function LanSection() {
  const { t } = useTranslation();
  const lanEnabled = useSettingsStore((s) => s.lanEnabled);
  const lanOnlyMode = useSettingsStore((s) => s.lanOnlyMode);
  const blocked = useSettingsStore((s) => s._lanBlockedReason);
  const peers = useDeviceStore((s) => lanPeerCount(s.lanInfoMap, s.currentDeviceId));
  const [asking, setAsking] = useState(false);

  async function changeLan(next: boolean) {
    if (asking) return;
    setAsking(true);
    try {
      await useSettingsStore.getState().setLanEnabled(next);
    } finally {
      setAsking(false);
    }
  }

  return (
    <SettingsSection title={t("settings.lanSync")} icon="devices">
      <SettingsRow label={t("settings.lanEnabled")} description={t("settings.lanEnabledDesc")}>
        {asking && <Spinner size={12} style={{ color: "var(--text-secondary)" }} />}
        <Toggle label={t("settings.lanEnabled")} on={lanEnabled} disabled={asking} onChange={(v) => void changeLan(v)} />
      </SettingsRow>
      {!lanEnabled && blocked === "admin" && (
        <p role="alert" className="m-0 pb-2.5 text-xs" style={{ color: "var(--status-error)" }} data-testid="lan-blocked">
          LAN sync has been disabled by your administrator.
        </p>
      )}
      {lanEnabled && (
        <>
          <div
            className="flex flex-wrap items-center gap-x-2 gap-y-1 pb-2.5 text-xs"
            style={{ color: "var(--text-secondary)" }}
            data-testid="lan-status"
          >
            <span
              aria-hidden="true"
              className="inline-block rounded-full"
              style={{ width: 8, height: 8, background: "var(--status-success)" }}
            />
            <span>{t("settings.lanServerRunning")}</span>
            <span dir="ltr" style={{ fontFamily: MONO }}>:{DEFAULT_LAN_PORT}</span>
            <span aria-hidden="true">·</span>
            <span dir="auto" data-testid="lan-peers" style={{ color: peers > 0 ? "var(--text-accent)" : undefined, fontWeight: peers > 0 ? 600 : undefined }}>
              {peers} {peers === 1 ? "peer" : "peers"} on LAN
            </span>
            <span aria-hidden="true">·</span>
            <span dir="auto" data-testid="lan-max-file">Max file: {lanLimitText(LAN_FILE_SIZE_LIMIT)}</span>
          </div>
          <SettingsRow label={t("settings.lanOnlyMode")} description={t("settings.lanOnlyModeDesc")}>
            <Toggle
              label={t("settings.lanOnlyMode")}
              on={lanOnlyMode}
              onChange={(v) => useSettingsStore.getState().setLanOnlyMode(v)}
            />
          </SettingsRow>
          {lanOnlyMode && (
            <div
              role="note"
              data-testid="lan-only-warning"
              className="mb-2.5 rounded-lg px-3 py-2 text-xs"
              style={{
                color: "var(--text-primary)",
                background: "color-mix(in srgb, var(--status-warning) 12%, transparent)",
                border: "1px solid color-mix(in srgb, var(--status-warning) 35%, transparent)",
              }}
            >
              {t("settings.lanOnlyModeWarning")}
            </div>
          )}
        </>
      )}
    </SettingsSection>
  );
}

export function CloudStorageCard() {
  const { t } = useTranslation();
  const usage = useStorageStore((s) => s.storageUsage);
  useEffect(() => {
    void useStorageStore.getState().fetchStorageUsage();
  }, []);
  const files = usage?.fileCount ?? 0;
  return (
    <SettingsRow
      testId="cloud-storage"
      label={t("settings.cloudStorage")}
      description={usage ? `${files} file${files === 1 ? "" : "s"} uploaded` : "Loading..."}
    >
      <span dir="ltr" className="text-sm font-semibold tabular-nums" style={{ color: "var(--text-primary)" }} data-testid="storage-used">
        {usedText(usage?.usedBytes ?? 0)}
      </span>
    </SettingsRow>
  );
}

interface SharedClip {
  token?: string;
  view_count?: number;
  password_protected?: boolean;
  expires_at?: string;
}

const SHARES_SHOWN = 10;

/** One listed link as the service sent it; a field of the wrong type is left out, a non-record skipped. */
function readSharedClip(raw: unknown): SharedClip | null {
  if (!isRecord(raw)) return null;
  return {
    token: typeof raw.token === "string" && raw.token ? raw.token : undefined,
    view_count: typeof raw.view_count === "number" ? raw.view_count : undefined,
    password_protected: typeof raw.password_protected === "boolean" ? raw.password_protected : undefined,
    expires_at: typeof raw.expires_at === "string" ? raw.expires_at : undefined,
  };
}

function shareDetail(s: SharedClip): string {
  let out = `${typeof s.view_count === "number" ? s.view_count : 0} views`;
  if (s.password_protected === true) out += " · Password protected";
  if (s.expires_at) {
    const d = new Date(s.expires_at);
    out += ` · Expires ${Number.isNaN(d.getTime()) ? s.expires_at : d.toLocaleDateString()}`;
  }
  return out;
}

/** A listed link with a key that stays its own when rows before it go. */
interface ShareRow {
  key: number;
  share: SharedClip;
}

const SHARE_ROWS = { row: '[data-testid="shared-clip"]' };

export function SharedClipsList({ showToast }: { showToast: (text: string, options?: ToastOptions) => void }) {
  const { t } = useTranslation();
  const [rows, setRows] = useState<ShareRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, runOnce] = usePending<string>();
  const heading = useRef<HTMLHeadingElement>(null);
  const focusAfter = useFocusAfterCommit();
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    api
      .getMyShares()
      .then((list) => {
        if (!live.current || !Array.isArray(list)) return;
        const shares = list.map(readSharedClip).filter((s) => s !== null);
        setRows(shares.map((share, key) => ({ key, share })));
      })
      .catch(() => {
        // shown as no links
      })
      .finally(() => {
        if (live.current) setLoading(false);
      });
    return () => {
      live.current = false;
    };
  }, []);

  async function revoke(token: string, opener: Element) {
    const refocus = focusAfterRemoval(opener, SHARE_ROWS, () => heading.current);
    try {
      await api.burnShare(token);
    } catch (e) {
      // the link still works, so it stays listed
      showToast(t("sharing.revokeFailed", { error: normalizeError(e).message }), { failed: true });
      return;
    }
    if (!live.current) return;
    setRows((list) => list.filter((r) => r.share.token !== token));
    focusAfter(refocus);
  }

  return (
    <SettingsSection title={t("settings.sharedClips")} icon="share" headingRef={heading}>
      {loading ? (
        <p className="m-0 py-2.5 text-xs" style={{ color: "var(--text-secondary)", borderTop: "1px solid var(--border-secondary)" }}>
          Loading...
        </p>
      ) : rows.length === 0 ? (
        <p className="m-0 py-2.5 text-xs" style={{ color: "var(--text-secondary)", borderTop: "1px solid var(--border-secondary)" }}>
          No shared clips. Share a clipboard item to create a link.
        </p>
      ) : (
        rows.slice(0, SHARES_SHOWN).map(({ key, share: s }) => (
          <SettingsRow
            key={key}
            testId="shared-clip"
            label={<span style={{ fontFamily: MONO }}>{s.token ? `...${s.token.slice(-8)}` : "Shared clip"}</span>}
            description={shareDetail(s)}
          >
            {s.token && (
              <SmallButton
                tone="danger"
                busy={busy.has(s.token)}
                onClick={(e) => {
                  const opener = e.currentTarget;
                  runOnce(s.token!, () => revoke(s.token!, opener));
                }}
              >
                Revoke
              </SmallButton>
            )}
          </SettingsRow>
        ))
      )}
    </SettingsSection>
  );
}

const COPIED_MS = 2000;

export function ReferralCard() {
  const { t } = useTranslation();
  const [info, setInfo] = useState({ code: "", url: "", total: 0, successful: 0 });
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
    api
      .getReferralCode()
      .then((r: any) => {
        if (live) setInfo({ code: text(r?.code), url: text(r?.url), total: count(r?.total_referrals), successful: count(r?.successful_referrals) });
      })
      .catch(() => {
        // no code and zero figures
      });
    return () => {
      live = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const link = info.url || info.code;

  async function copy() {
    try {
      await writeClipboard(link);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }

  return (
    <SettingsSection title={t("settings.referFriend")} icon="heart">
      <div className="flex flex-col gap-3 py-2.5" style={{ borderTop: "1px solid var(--border-secondary)" }}>
        <p className="m-0 text-xs" style={{ color: "var(--text-secondary)" }}>
          Share your referral link and earn rewards when friends sign up.
        </p>
        {info.code && (
          <div className="flex items-center gap-2">
            <code
              data-testid="referral-link"
              data-selectable
              className="min-w-0 flex-1 truncate rounded-lg px-3 py-1.5 text-xs"
              style={{ background: insetSurface, color: "var(--text-primary)", fontFamily: MONO }}
            >
              {link}
            </code>
            <SmallButton tone="primary" onClick={() => void copy()}>
              {copied ? "Copied!" : "Copy"}
            </SmallButton>
          </div>
        )}
        <div className="grid grid-cols-2 gap-2">
          {[
            { n: info.total, label: "Invited" },
            { n: info.successful, label: "Signed up" },
          ].map(({ n, label }) => (
            <div key={label} className="rounded-lg px-3 py-2 text-center" style={{ background: "var(--bg-secondary)" }} data-testid="referral-figure">
              <div className="text-lg font-bold tabular-nums" style={{ color: "var(--text-primary)" }}>
                {n}
              </div>
              <div dir="auto" className="text-[11px]" style={{ color: "var(--text-secondary)" }}>
                {label}
              </div>
            </div>
          ))}
        </div>
      </div>
    </SettingsSection>
  );
}
