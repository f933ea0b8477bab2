export { VaultListScreen, type VaultListScreenProps } from "./VaultListScreen";
export { VaultDetailScreen, type VaultDetailScreenProps } from "./VaultDetailScreen";
export { VAULT_COLORS, VAULT_EMOJIS, isLockedVault } from "./look";
