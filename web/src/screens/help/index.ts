export { HelpScreen, FAQ_ITEMS, type FaqItem, type HelpScreenProps } from "./HelpScreen";
export { SITE_PAGES, SITE_URL } from "./links";
