// The root of the front end: the long-lived sync parts, the sign-in gate and the screens.
import { useCallback, useEffect, useMemo, useState } from "react";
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

/** The menubar item to highlight: screens outside the bar count as the clipboard. */
export function menuItemFor(screen: string): MenuItemId {
  return (MENU_ITEMS as readonly string[]).includes(screen) ? (screen as MenuItemId) : "clipboard";
}

let windowModule: Promise<typeof import("../bridge")> | null = null;

/** Brings the window forward: shows it, then gives it the focus. Failures change nothing. */
export async function showAndFocus(): Promise<void> {
  try {
    windowModule ??= import("../bridge");
    const { appWindow } = await windowModule;
    await appWindow.show();
    await appWindow.setFocus();
  } catch {
    // the window stays as it was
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
  const { isAuthenticated, isLoading, user } = useDeviceBootstrap();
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

  const mfaRequired = useAuthStore((s) => s.mfaRequired);
  const pendingEmailVerification = useAuthStore((s) => s.pendingEmailVerification);
  const showMfaSuggestion = useAuthStore((s) => s.showMfaSuggestion);
  const unreadCount = useNotificationStore((s) => s.unreadCount);

  const openVault = useCallback((id: string) => {
    setVaultId(id);
    setScreen("vault-detail");
  }, []);

  if (!isAuthenticated) {
    const authScreen = mfaRequired ? (
      <MfaCodeScreen onBack={() => void useAuthStore.getState().logout()} />
    ) : pendingEmailVerification ? (
      <EmailVerificationScreen />
    ) : (
      <SignInScreen />
    );
    // The splash covers the form instead of unmounting it, so what the user typed
    // is still there when a sign-in attempt comes back with an error.
    return (
      <>
        <div className="h-full" style={isLoading ? { display: "none" } : undefined} aria-hidden={isLoading || undefined}>
          {authScreen}
        </div>
        {isLoading && <Splash />}
      </>
    );
  }

  if (isLoading) return <Splash />;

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
      <ConnectionBanner status={connectionStatus} onReconnect={reconnect} />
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
