// Timings the history screen leaves on the page's performance timeline, read by the
// web-view benchmarks: the screen's first paint and the cost of a search keystroke.
export const FIRST_PAINT = "history:first-paint";
export const SEARCH_RENDER = "history:search-render";
export const SEARCH_FRAME = "history:search-frame";
// A long session must not grow the timeline without end.
const KEEP = 200;

/** Runs fn once the next frame has been drawn (a frame callback, then a task after it). */
export function afterNextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame !== "function" || typeof MessageChannel !== "function") return;
  requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      fn();
    };
    ch.port2.postMessage(null);
  });
}

export function measureSince(name: string, start: number): void {
  if (typeof performance === "undefined" || typeof performance.measure !== "function") return;
  try {
    if (performance.getEntriesByName(name, "measure").length >= KEEP) performance.clearMeasures(name);
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // a timeline without user timing just records nothing
  }
}
