export { DevicesScreen, InfoRow, sortDevices } from "./DevicesScreen";
export { platformColors, platformIcon, platformKind, relativeTime } from "./deviceLook";
