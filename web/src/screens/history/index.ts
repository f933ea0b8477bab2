export { HistoryScreen } from "./HistoryScreen";
export { FilterChips, type FilterChipsProps } from "./FilterChips";
export { CloudImagePreview, type CloudImagePreviewProps } from "./CloudImagePreview";
export { downloadItem } from "./download";
export * from "./helpers";
