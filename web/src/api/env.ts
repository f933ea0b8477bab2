import { appConfig } from "../bridge";

function trimSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

/**
 * The service's two endpoints. The native side injects them before the page's scripts run,
 * so reading them lazily gives the same values for the life of the process.
 */
export const Env = {
  /** REST base: scheme and host, no trailing slash; every path starts with /api/v1/. */
  get API_URL(): string {
    return trimSlashes(appConfig().apiUrl);
  },
  /** The sync WebSocket, path included. */
  get WS_URL(): string {
    const ws = trimSlashes(appConfig().wsUrl);
    return ws.endsWith("/api/v1/sync/ws") ? ws : `${ws}/api/v1/sync/ws`;
  },
};
