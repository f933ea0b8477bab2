export { StorageScreen, usagePercent, type StorageScreenProps } from "./StorageScreen";
export { cloudFileItems, storageSizeText, type CloudFileRow } from "./files";
