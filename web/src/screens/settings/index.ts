export { SettingsScreen, KEYBOARD_SHORTCUTS, type SettingsScreenProps } from "./SettingsScreen";
export { NumberStepper, SettingsRow, SettingsSection, Toggle } from "./parts";
export { CloudStorageCard, ConnectionCard, LanSection, ReferralCard, SharedClipsList } from "./cards";
