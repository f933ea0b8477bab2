// Every switch of the settings, the connection, the account, storage, shares and sign-out.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { appWindow, autostart } from "../../bridge";
import { useAuthStore } from "../../stores/auth";
import { useClipboardStore } from "../../stores/clipboard";
import { useLanguageStore } from "../../stores/language";
import { useSettingsStore } from "../../stores/settings";
import type { ConnectionStatus } from "../../sync/engine";
import { useHotkeyProblem } from "../../sync/hotkey";
import { normalizeError } from "../../api/errors";
import { Spinner, Toast, useToast } from "../../widgets";
import { CloudStorageCard, ConnectionCard, LanSection, ReferralCard, SharedClipsList } from "./cards";
import { NumberStepper, SettingsDialog, SettingsRow, SettingsSection, SmallButton, Toggle } from "./parts";
import { AboutSection, AppearanceSection, KeyboardSection, KeyCaps } from "./sections";

export interface SettingsScreenProps {
  connectionStatus: ConnectionStatus;
  onReconnect: () => void;
  onOpenMfaSetup: () => void;
  onOpenStorage: () => void;
  onOpenHelp: () => void;
}

const TOAST_MS = 2500;

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

export function SettingsScreen({ connectionStatus, onReconnect, onOpenMfaSetup, onOpenStorage, onOpenHelp }: SettingsScreenProps) {
  const { t } = useTranslation();
  const s = useSettingsStore();
  const hotkeyProblem = useHotkeyProblem((h) => h.problem);
  const user = useAuthStore((st) => st.user);
  const mfaEnabled = useAuthStore((st) => st.mfaEnabled);
  const historyCount = useClipboardStore((st) => st.items.length);

  const [autoStartBusy, setAutoStartBusy] = useState(false);
  const onTopBusy = useRef(false);
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [clearOpen, setClearOpen] = useState(false);
  const [toast, showToast] = useToast(TOAST_MS);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    void useLanguageStore.getState().fetchLanguages();
    return () => {
      mounted.current = false;
    };
  }, []);

  async function changeAutoStart(next: boolean) {
    if (autoStartBusy) return;
    setAutoStartBusy(true);
    try {
      await (next ? autostart.enable() : autostart.disable());
      useSettingsStore.getState().setAutoStart(next);
    } catch {
      // the login entry is as it was, and so is the switch
    } finally {
      if (mounted.current) setAutoStartBusy(false);
    }
  }

  async function changeAlwaysOnTop(next: boolean) {
    if (onTopBusy.current) return;
    onTopBusy.current = true;
    try {
      await appWindow.setAlwaysOnTop(next);
      useSettingsStore.getState().setAlwaysOnTop(next);
    } catch {
      // the window keeps its state
    } finally {
      onTopBusy.current = false;
    }
  }

  async function clearHistory() {
    try {
      await useClipboardStore.getState().clearAll();
    } catch (e) {
      showToast(t("clipboard.clearFailed", { error: normalizeError(e).message }), { failed: true });
    }
    if (mounted.current) setClearOpen(false);
  }

  async function signOut() {
    setSigningOut(true);
    try {
      await useAuthStore.getState().logout();
    } finally {
      if (mounted.current) {
        setSigningOut(false);
        setSignOutOpen(false);
      }
    }
  }

  const toggleRow = (key: string, on: boolean, change: (v: boolean) => void, opts: { disabled?: boolean; descKey?: string } = {}) => (
    <SettingsRow label={t(key)} description={opts.descKey ? t(opts.descKey) : undefined}>
      <Toggle label={t(key)} on={on} onChange={change} disabled={opts.disabled} />
    </SettingsRow>
  );

  const displayName = user?.displayName ? user.displayName : "Not set";

  return (
    <div className="page-enter flex h-full w-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <div className="flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-2xl flex-col gap-4 px-6 pt-5 pb-8">
          <header>
            <h1 className="m-0 text-xl font-bold" style={{ color: "var(--text-primary)" }}>
              Settings
            </h1>
            <p className="m-0 mt-1 text-sm" style={{ color: "var(--text-secondary)" }}>
              Manage your account, sync, and Linux desktop preferences
            </p>
          </header>

          <ConnectionCard status={connectionStatus} reconnect={onReconnect} />

          <SettingsSection title={t("settings.account")} icon="user">
            <SettingsRow label={t("auth.displayName")} description={user?.email}>
              <span className="text-sm" style={{ color: user?.displayName ? "var(--text-primary)" : "var(--text-muted)" }}>
                {displayName}
              </span>
            </SettingsRow>
            <SettingsRow
              label={t("mfa.title")}
              description={mfaEnabled ? "Enabled — your account is more secure" : "Add an extra layer of security"}
            >
              {mfaEnabled ? (
                <span
                  className="rounded-full px-2.5 py-0.5 text-xs font-semibold"
                  style={{ color: "var(--status-success)", background: "color-mix(in srgb, var(--status-success) 14%, transparent)" }}
                >
                  Enabled
                </span>
              ) : (
                <SmallButton tone="primary" onClick={onOpenMfaSetup}>
                  Set Up
                </SmallButton>
              )}
            </SettingsRow>
          </SettingsSection>

          <SettingsSection title={t("settings.sync")} icon="refresh">
            {toggleRow("settings.syncEnabled", s.syncEnabled, s.setSyncEnabled, { descKey: "settings.syncEnabledDesc" })}
            {toggleRow("settings.autoPaste", s.autoPaste, s.setAutoPaste, { descKey: "settings.autoPasteDesc" })}
            {toggleRow("settings.sorvelle", s.sorvelleEnabled, s.setSorvelleEnabled, { descKey: "settings.sorvelleDesc" })}
          </SettingsSection>

          <LanSection />

          <SettingsSection title={t("settings.linuxDesktop")} icon="desktop">
            <SettingsRow label={t("settings.autoStart")} description={t("settings.autoStartDesc")}>
              {autoStartBusy && <Spinner size={12} style={{ color: "var(--text-secondary)" }} />}
              <Toggle label={t("settings.autoStart")} on={s.autoStart} onChange={(v) => void changeAutoStart(v)} />
            </SettingsRow>
            {toggleRow("settings.startMinimized", s.startMinimized, s.setStartMinimized, { descKey: "settings.startMinimizedDesc" })}
            {toggleRow("settings.closeToTray", s.closeToTray, s.setCloseToTray, { descKey: "settings.closeToTrayDesc" })}
            {toggleRow("settings.alwaysOnTop", s.alwaysOnTop, (v) => void changeAlwaysOnTop(v), { descKey: "settings.alwaysOnTopDesc" })}
          </SettingsSection>

          <SettingsSection title={t("settings.hotkey")} icon="select-all">
            {toggleRow("settings.hotkeyEnabled", s.hotkeyEnabled, s.setHotkeyEnabled, {
              descKey: hotkeyProblem?.kind === "unavailable" ? "settings.hotkeyUnavailable" : "settings.hotkeyEnabledDesc",
            })}
            {s.hotkeyEnabled && hotkeyProblem?.kind === "failed" && (
              <p role="alert" className="m-0 pb-2.5 text-xs" style={{ color: "var(--status-error)" }} data-testid="hotkey-failed">
                {t("settings.hotkeyFailed", { reason: hotkeyProblem.reason })}
              </p>
            )}
            {s.hotkeyEnabled && (
              <SettingsRow label={t("settings.hotkeyCombination")}>
                <KeyCaps combination={s.hotkeyCombination} />
              </SettingsRow>
            )}
          </SettingsSection>

          <SettingsSection title={t("settings.notifications")} icon="bell">
            {toggleRow("settings.showNotifications", s.showNotifications, s.setShowNotifications, {
              descKey: "settings.showNotificationsDesc",
            })}
            {toggleRow("settings.notificationSound", s.notificationSound, s.setNotificationSound, {
              descKey: "settings.notificationSoundDesc",
              disabled: !s.showNotifications,
            })}
          </SettingsSection>

          <AppearanceSection />

          <SettingsSection title={`${t("settings.history")} & ${t("settings.storage")}`} icon="folder">
            <CloudStorageCard />
            <SettingsRow label={t("settings.storageManagement")} description={t("settings.storageManagementDesc")}>
              <SmallButton onClick={onOpenStorage}>{t("settings.manage")}</SmallButton>
            </SettingsRow>
            {toggleRow("settings.autoDeleteOldFiles", s.autoDeleteOldFiles, s.setAutoDeleteOldFiles, { descKey: "settings.autoDeleteDesc" })}
            <SettingsRow label={t("settings.maxItems")} description={t("settings.maxItemsDesc")}>
              <NumberStepper label={t("settings.maxItems")} value={s.maxHistoryItems} min={50} max={1000} step={50} onChange={s.setMaxHistoryItems} />
            </SettingsRow>
            <SettingsRow label="Auto-Expire (hours)" description={t("settings.expiryHoursDesc")}>
              <NumberStepper label="Auto-Expire (hours)" value={s.expiryHours} min={0} max={720} onChange={s.setExpiryHours} />
            </SettingsRow>
            <SettingsRow label={t("settings.clearHistory")} description={`${plural(historyCount, "item")} on this device and the service`}>
              <SmallButton tone="danger" disabled={historyCount === 0} onClick={() => setClearOpen(true)}>
                Clear All
              </SmallButton>
            </SettingsRow>
          </SettingsSection>

          <SettingsSection title={t("settings.contentTypes")} icon="filter">
            {(["text", "image", "file", "code", "link"] as const).map((kind) => (
              <SettingsRow key={kind} label={t(`settings.${kind}Sync`)} description={t(`settings.${kind}SyncDesc`)}>
                {/* Every type always syncs; the switch only says so. */}
                <Toggle label={t(`settings.${kind}Sync`)} on onChange={() => {}} />
              </SettingsRow>
            ))}
          </SettingsSection>

          <SettingsSection title={t("settings.security")} icon="shield">
            <SettingsRow label={t("mfa.title")} description={user?.id ? "Protect your account with TOTP" : undefined}>
              <SmallButton onClick={onOpenMfaSetup}>Setup</SmallButton>
            </SettingsRow>
            {toggleRow("settings.sensitiveDetection", s.sorvelleEnabled, s.setSorvelleEnabled, {
              descKey: "settings.sensitiveDetectionDesc",
            })}
            {toggleRow("settings.biometric", s.biometricEnabled, s.setBiometricEnabled, { descKey: "settings.biometricDesc" })}
          </SettingsSection>

          <SharedClipsList showToast={showToast} />

          <ReferralCard />

          <KeyboardSection />

          <AboutSection onOpenHelp={onOpenHelp} />

          <button
            type="button"
            onClick={() => setSignOutOpen(true)}
            className="hover-lift flex cursor-pointer items-center justify-center gap-2 rounded-xl border-0 px-4 py-2.5 text-sm font-semibold"
            style={{ background: "color-mix(in srgb, var(--status-error) 12%, transparent)", color: "var(--status-error)" }}
          >
            {t("auth.signOut")}
          </button>
        </div>
      </div>

      {signOutOpen && (
        <SettingsDialog
          title={t("auth.signOut")}
          text="Are you sure you want to sign out? Clipboard sync will stop and you will need to log in again."
          confirmLabel={t("auth.signOut")}
          busy={signingOut}
          onConfirm={signOut}
          onCancel={() => {
            if (!signingOut) setSignOutOpen(false);
          }}
        />
      )}

      {clearOpen && (
        <SettingsDialog
          title="Clear Clipboard History"
          text={`This will delete all ${plural(historyCount, "item")} from this device and from the service, so your other devices no longer see them either. This cannot be undone.`}
          confirmLabel="Clear All"
          onConfirm={clearHistory}
          onCancel={() => setClearOpen(false)}
        />
      )}

      <Toast toast={toast} />
    </div>
  );
}
