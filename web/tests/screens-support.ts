// Shared by the screen tests: every REST request a test starts has finished before the next
// test begins, so none lands in the next test's request log or store.
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect } from "vitest";
import type { Harness } from "./support/service";

export function settleRequestsBetweenTests(h: Harness): void {
  let inFlight = 0;
  beforeEach(() => {
    const send = h.bridge.handlers.get("plugin:http|fetch")!;
    h.bridge.on("plugin:http|fetch", async (args) => {
      inFlight++;
      try {
        return await send(args);
      } finally {
        inFlight--;
      }
    });
  });
  afterEach(async () => {
    cleanup();
    for (const rule of (h.service as unknown as { rules: { release(): void }[] }).rules) rule.release();
    await waitFor(() => expect(inFlight).toBe(0));
  });
}

/** Polls with the real clock, so it also works while intervals are faked. */
export async function eventually(check: () => void, timeoutMs = 3000): Promise<void> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    try {
      check();
      return;
    } catch (e) {
      if (Date.now() > until) throw e;
    }
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}
