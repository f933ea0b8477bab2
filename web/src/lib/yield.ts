// Long work on the page's one thread is cut into slices, with a turn for the page in between.

/** Gives the page a turn (rendering, input) before the work goes on. */
export function yieldToPage(): Promise<void> {
  if (typeof MessageChannel === "function") {
    return new Promise((resolve) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        ch.port1.close();
        resolve();
      };
      ch.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 0));
}
