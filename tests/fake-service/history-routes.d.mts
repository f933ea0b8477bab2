import type { FakeService, FakeUser } from "./server.mjs";

export interface HistoryControls {
  addClips(user: string | FakeUser, list: Record<string, unknown>[]): Record<string, unknown>[];
  addVault(user: string | FakeUser, vault: Record<string, unknown>): Record<string, unknown>;
  setRules(list: Record<string, unknown>[]): void;
  tagsOf(clipId: string): string[];
}

export function historyControls(service: FakeService): HistoryControls;
export function installHistoryRoutes(service: FakeService): void;
