// The root of the front end: the long-lived sync parts, the sign-in gate and the screens.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { EmailVerificationScreen, MfaCodeScreen, MfaSetupWizard, SignInScreen } from "../screens/auth";
import { DevicesScreen } from "../screens/devices";
import { HelpScreen } from "../screens/help";
import { HistoryScreen } from "../screens/history";
import { NotificationsScreen } from "../screens/notifications";
import { SettingsScreen } from "../screens/settings";
import { StorageScreen } from "../screens/storage";
import { VaultDetailScreen, VaultListScreen } from "../screens/vaults";
import { useAuthStore } from "../stores/auth";
import { useNotificationStore } from "../stores/notifications";
import { useSettingsStore } from "../stores/settings";
import { useDeviceBootstrap } from "../sync/bootstrap";
import { useClipboardCapture } from "../sync/capture";
import { useSyncEngine, type ConnectionStatus } from "../sync/engine";
import { useGlobalHotkey } from "../sync/hotkey";
import { listenNativeEvents } from "../sync/nativeEvents";
import { ErrorBoundary, Logo } from "../widgets";
import { ConnectionBanner } from "./ConnectionBanner";
import { MENU_ITEMS, MenuBar, type MenuItemId } from "./MenuBar";
import { useShortcuts } from "./useShortcuts";
import { useTheme } from "./useTheme";

export const START_SCREEN = "clipboard";

/** The menubar item to highlight: a vault's detail belongs to Vaults; screens outside the bar light none. */
export function menuItemFor(screen: string): MenuItemId | null {
  if (screen === "vault-detail") return "vaults";
  if ((MENU_ITEMS as readonly string[]).includes(screen)) return screen as MenuItemId;
  // An unknown id shows the history, so it is the history's item that lights.
  return SCREENS_OUTSIDE_BAR.includes(screen) ? null : "clipboard";
}

const SCREENS_OUTSIDE_BAR: readonly string[] = ["help", "storage", "mfa-setup"];

let windowModule: Promise<typeof import("../bridge")> | null = null;

function windowApi() {
  windowModule ??= import("../bridge");
  return windowModule.then((m) => m.appWindow);
}

/** Brings the window forward: shows it, then gives it the focus. Failures change nothing. */
export async function showAndFocus(): Promise<void> {
  try {
    const appWindow = await windowApi();
    await appWindow.show();
    await appWindow.setFocus();
  } catch {
    // the window stays as it was
  }
}

/** The shell forgets "always on top" when the program ends; the stored choice puts it back. */
export async function applyStoredAlwaysOnTop(): Promise<void> {
  if (!useSettingsStore.getState().alwaysOnTop) return;
  try {
    await (await windowApi()).setAlwaysOnTop(true);
  } catch {
    // the choice stays stored; the settings switch can apply it again
  }
}

export function Splash() {
  return (
    <div
      data-testid="splash"
      className="flex h-screen w-full flex-col items-center justify-center gap-3"
      style={{ background: "var(--bg-primary)" }}
    >
      <Logo size={40} style={{ color: "var(--text-primary)" }} />
      <h1 className="text-3xl font-bold" style={{ color: "var(--text-primary)", letterSpacing: "-0.02em" }}>
        Nembrook
      </h1>
      <p className="text-sm" style={{ color: "var(--text-secondary)" }}>
        Loading...
      </p>
    </div>
  );
}

interface MainScreenProps {
  screen: string;
  vaultId: string | null;
  connectionStatus: ConnectionStatus;
  reconnect: () => void;
  go: (screen: string) => void;
  openVault: (id: string) => void;
}

function MainScreen({ screen, vaultId, connectionStatus, reconnect, go, openVault }: MainScreenProps) {
  switch (screen) {
    case "vaults":
      return <VaultListScreen onNavigateToDetail={openVault} />;
    case "vault-detail":
      return <VaultDetailScreen vaultId={vaultId ?? ""} onBack={() => go("vaults")} />;
    case "devices":
      return <DevicesScreen />;
    case "notifications":
      return <NotificationsScreen />;
    case "settings":
      return (
        <SettingsScreen
          connectionStatus={connectionStatus}
          onReconnect={reconnect}
          onOpenMfaSetup={() => go("mfa-setup")}
          onOpenStorage={() => go("storage")}
          onOpenHelp={() => go("help")}
        />
      );
    case "help":
      return <HelpScreen />;
    case "storage":
      return <StorageScreen onBack={() => go("settings")} />;
    case "mfa-setup":
      return <MfaSetupWizard onComplete={() => go("settings")} onBack={() => go("settings")} />;
    default:
      return <HistoryScreen />;
  }
}

/** The root, behind the boundary that keeps a fault anywhere from blanking the window. */
export function App() {
  return (
    <ErrorBoundary>
      <Root />
    </ErrorBoundary>
  );
}

function Root() {
  const { isAuthenticated, user } = useDeviceBootstrap();
  const { connectionStatus, sendItem, reconnect } = useSyncEngine();
  useClipboardCapture(sendItem);
  useTheme();

  const [screen, setScreen] = useState<string>(START_SCREEN);
  const [vaultId, setVaultId] = useState<string | null>(null);

  useGlobalHotkey(showAndFocus);

  const shortcuts = useMemo(
    () => ({
      "Ctrl+1": () => setScreen("clipboard"),
      "Ctrl+2": () => setScreen("vaults"),
      "Ctrl+3": () => setScreen("devices"),
      "Ctrl+4": () => setScreen("notifications"),
      "Ctrl+5": () => setScreen("settings"),
    }),
    [],
  );
  useShortcuts(shortcuts);

  useEffect(() => listenNativeEvents((id) => setScreen(id)), []);
  useEffect(() => void applyStoredAlwaysOnTop(), []);

  const isRestoring = useAuthStore((s) => s.isRestoring);
  const mfaRequired = useAuthStore((s) => s.mfaRequired);
  const pendingEmailVerification = useAuthStore((s) => s.pendingEmailVerification);
  const showMfaSuggestion = useAuthStore((s) => s.showMfaSuggestion);
  const offlineStart = useAuthStore((s) => s.offlineStart);
  const sessionEnded = useAuthStore((s) => s.sessionEnded);
  const unreadCount = useNotificationStore((s) => s.unreadCount);

  const openVault = useCallback((id: string) => {
    setVaultId(id);
    setScreen("vault-detail");
  }, []);

  // The next user starts on the clipboard, not where the last one left.
  const wasSignedIn = useRef(isAuthenticated);
  useEffect(() => {
    if (wasSignedIn.current && !isAuthenticated) {
      setScreen(START_SCREEN);
      setVaultId(null);
    }
    wasSignedIn.current = isAuthenticated;
  }, [isAuthenticated]);

  // An open sync connection means the service is reached again: the offline start is over.
  useEffect(() => {
    if (connectionStatus === "connected" || connectionStatus === "waiting") useAuthStore.getState().markServiceReached();
  }, [connectionStatus, offlineStart]);

  // Only the restore of a stored session at start hides everything; a submit keeps its
  // form on screen and shows its busy button.
  if (isRestoring) return <Splash />;

  if (!isAuthenticated) {
    if (mfaRequired) return <MfaCodeScreen onBack={() => void useAuthStore.getState().logout()} />;
    if (pendingEmailVerification) return <EmailVerificationScreen />;
    return <SignInScreen />;
  }

  if (showMfaSuggestion) {
    const dismiss = () => useAuthStore.getState().dismissMfaSuggestion();
    return <MfaSetupWizard onComplete={dismiss} onBack={dismiss} />;
  }

  return (
    <div className="flex h-screen w-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <MenuBar
        currentScreen={menuItemFor(screen)}
        onNavigate={setScreen}
        connectionStatus={connectionStatus}
        user={user}
        unreadCount={unreadCount}
      />
      <ConnectionBanner
        status={connectionStatus}
        offline={offlineStart}
        sessionEnded={sessionEnded}
        onReconnect={reconnect}
        onSignIn={() => void useAuthStore.getState().logout()}
      />
      <main className="min-h-0 flex-1 overflow-hidden" data-screen={screen}>
        <ErrorBoundary resetKey={screen}>
          <MainScreen
            screen={screen}
            vaultId={vaultId}
            connectionStatus={connectionStatus}
            reconnect={reconnect}
            go={setScreen}
            openVault={openVault}
          />
        </ErrorBoundary>
      </main>
    </div>
  );
}
