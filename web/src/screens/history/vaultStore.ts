// The one place the history screen reaches the vault store (pins, tags, vault filing).
export { useVaultStore } from "../../stores/vaults";
