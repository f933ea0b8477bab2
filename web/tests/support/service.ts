// Starts the fake service for a test file and wires the front end to it through the fake bridge.
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../src/bridge/fake";
import { startFakeService, type FakeService } from "../../../tests/fake-service/server.mjs";
import { initialAuthState, useAuthStore } from "../../src/stores/auth";

export interface Harness {
  service: FakeService;
  bridge: FakeBridge;
}

/** One service per file, reset before every test, with a fresh bridge, local storage and session. */
export function useFakeService(): Harness {
  const h = {} as Harness;
  beforeAll(async () => {
    h.service = await startFakeService();
    window.__NEMBROOK_CONFIG__ = { apiUrl: h.service.url, wsUrl: h.service.wsUrl };
  });
  afterAll(async () => {
    await h.service?.close();
    delete window.__NEMBROOK_CONFIG__;
  });
  beforeEach(() => {
    h.service.reset();
    h.bridge = installFakeBridge();
    useAuthStore.setState(initialAuthState());
    localStorage.clear();
  });
  afterEach(() => {
    h.bridge.uninstall();
  });
  return h;
}

/**
 * Puts a signed-in session into the store and the secret store, as a finished sign-in leaves it;
 * the user record is the given user's (a stand-in without one).
 */
export function signIn(
  h: Harness,
  tokens: { access_token: string; refresh_token?: string | null },
  user: { id: string; email: string; displayName?: string } = { id: "u", email: "u@example.com", displayName: "U" },
) {
  useAuthStore.setState({
    accessToken: tokens.access_token,
    refreshToken: tokens.refresh_token ?? null,
    isAuthenticated: true,
    user: { id: user.id, email: user.email, displayName: user.displayName ?? "" },
  });
  h.bridge.secrets.set("nembrook.access_token", tokens.access_token);
  if (tokens.refresh_token) h.bridge.secrets.set("nembrook.refresh_token", tokens.refresh_token);
}
