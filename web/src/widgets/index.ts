export { Icon, type IconProps } from "./Icon";
export { ICON_NAMES, ICON_PATHS, isIconName, type IconName } from "./icons";
export { Logo, type LogoProps } from "./Logo";
export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export { MenuItem, type MenuItemProps } from "./MenuItem";
export { ITEM_TYPE_COLORS, itemTypeColor, type TypeColor } from "./itemTypes";
