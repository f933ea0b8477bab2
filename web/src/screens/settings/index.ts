export { SettingsScreen, type SettingsScreenProps } from "./SettingsScreen";
export { KEYBOARD_SHORTCUTS } from "./sections";
export { NumberStepper, SettingsRow, SettingsSection, Toggle } from "./parts";
export { CloudStorageCard, ConnectionCard, LanSection, ReferralCard, SharedClipsList } from "./cards";
