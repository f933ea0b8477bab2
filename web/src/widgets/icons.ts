// Line glyphs on a 24 x 24 grid, one path each, drawn with a 2 px round stroke and no fill.

export const ICON_PATHS = {
  clipboard: "M9 4H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2h-2M9 3h6v3H9z",
  devices: "M3 5h13v9H3zM7 18h5M9.5 14v4M18 9h3v11h-3zM19.5 17h0",
  settings:
    "M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1L7 17M17 7l2.1-2.1",
  notifications: "M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 21h4",
  vaults: "M3 7l9-4l9 4l-9 4zM3 12l9 4l9-4M3 17l9 4l9-4",
  search: "M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14zM16 16l5 5",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  delete: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  pin: "M9 3h6M10 3v6l-3 4h10l-3-4V3M12 13v8",
  share: "M18 3a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM6 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM18 15a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM8.6 13.5l6.8 4M15.4 6.5l-6.8 4",
  close: "M6 6l12 12M18 6L6 18",
  check: "M5 12l5 5L20 7",
  "chevron-right": "M9 6l6 6l-6 6",
  "chevron-down": "M6 9l6 6l6-6",
  plus: "M12 5v14M5 12h14",
  minus: "M5 12h14",
  refresh: "M20 5v5h-5M4 19v-5h5M5.5 9a7 7 0 0 1 13-1.5L20 10M18.5 15a7 7 0 0 1-13 1.5L4 14",
  filter: "M3 5h18l-7 8v6l-4 2v-8z",
  link: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1",
  code: "M8 7l-5 5l5 5M16 7l5 5l-5 5M14 4l-4 16",
  image: "M4 4h16v16H4zM8.5 7a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3zM20 15l-5-5L4 20",
  file: "M14 3H6v18h12V7zM14 3v4h4",
  audio: "M9 18V5l11-2v13M6 15a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM17 13a3 3 0 1 0 0 6a3 3 0 1 0 0-6z",
  video: "M3 6h13v12H3zM16 10l5-3v10l-5-3",
  text: "M14 3H6v18h12V7zM14 3v4h4M9 12h6M9 16h6M9 8h2",
  lock: "M5 11h14v10H5zM8 11V7a4 4 0 0 1 8 0v4M12 15v2",
  unlock: "M5 11h14v10H5zM8 11V7a4 4 0 0 1 7.5-2M12 15v2",
  star: "M12 3l2.8 5.7l6.2.9l-4.5 4.4l1.1 6.2L12 17.3l-5.6 2.9l1.1-6.2L3 9.6l6.2-.9z",
  tag: "M3 3h8l10 10l-8 8L3 11zM7.5 6a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3z",
  vault: "M3 4h18v15H3zM6 19v2M18 19v2M12 8a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7zM12 11.5h0M17 9v5",
  shield: "M12 3l8 3v6c0 5-3.5 8-8 9c-4.5-1-8-4-8-9V6z",
  "select-all": "M3 3h4M3 3v4M21 3h-4M21 3v4M3 21h4M3 21v-4M21 21h-4M21 21v-4M8 12l3 3l5-6",
  "check-square": "M4 4h16v16H4zM8 12l3 3l5-6",
  square: "M4 4h16v16H4z",
  download: "M12 4v11M7 10l5 5l5-5M4 20h16",
  folder: "M3 6h6l2 2h10v11H3z",
  "trash-2": "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  eye: "M2 12c2.5-4.5 6-7 10-7s7.5 2.5 10 7c-2.5 4.5-6 7-10 7S4.5 16.5 2 12zM12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z",
  clock: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM12 7v5l3 2",
  heart: "M12 20s-8-4.8-8-10.5A4.5 4.5 0 0 1 12 7a4.5 4.5 0 0 1 8 2.5C20 15.2 12 20 12 20z",
  bell: "M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 21h4",
  user: "M12 4a4 4 0 1 0 0 8a4 4 0 1 0 0-8zM4 21a8 8 0 0 1 16 0",
  logout: "M10 4H5v16h5M15 8l4 4l-4 4M19 12H9",
  sun: "M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8zM12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4",
  moon: "M20 14.5A8 8 0 0 1 9.5 4A8 8 0 1 0 20 14.5z",
  desktop: "M3 4h18v12H3zM8 20h8M12 16v4",
  "alert-triangle": "M12 3l10 18H2zM12 10v5M12 18h0",
  info: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM12 11v6M12 7.5h0",
  "help-circle": "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM9.5 9.5a2.5 2.5 0 0 1 4.9.7c0 1.7-2.4 2.1-2.4 3.8M12 17h0",
} as const satisfies Record<string, string>;

export type IconName = keyof typeof ICON_PATHS;

export const ICON_NAMES = Object.keys(ICON_PATHS) as IconName[];

export function isIconName(name: string): name is IconName {
  return Object.prototype.hasOwnProperty.call(ICON_PATHS, name);
}
