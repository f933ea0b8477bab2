import type { FakeService, FakeUser } from "./server.mjs";

export interface VaultControls {
  addVault(user: string | FakeUser, vault: Record<string, unknown>): Record<string, any>;
  vaultsOf(user: string | FakeUser): Record<string, any>[];
}

export function vaultControls(service: FakeService): VaultControls;
export function installVaultRoutes(service: FakeService): void;
