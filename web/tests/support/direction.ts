// How a text is laid out on a right-to-left page, read from the markup jsdom keeps.
import { afterEach, beforeEach } from "vitest";

/**
 * The direction an element's text takes: that of the nearest element that sets one (a <bdi>
 * without `dir` is "auto"); "rtl" when only the page's own direction applies.
 */
export function ownDirection(el: Element): string {
  for (let e: Element | null = el; e && e !== document.documentElement; e = e.parentElement) {
    const dir = e.getAttribute("dir");
    if (dir) return dir;
    if (e.tagName === "BDI") return "auto";
  }
  return document.documentElement.getAttribute("dir") ?? "ltr";
}

/** The tests of the calling block run on a right-to-left page, as with Arabic chosen. */
export function onRightToLeftPage(): void {
  beforeEach(() => document.documentElement.setAttribute("dir", "rtl"));
  afterEach(() => document.documentElement.removeAttribute("dir"));
}
