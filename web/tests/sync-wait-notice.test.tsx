// Copied items that wait long for the account's policy or its device list: told once per wait,
// naming what is missing, with a status that is not "connected" while it lasts; time without a
// socket is not counted.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../src/bridge/fake";
import { LONG_WAIT_MS, WaitNotice } from "../src/sync/waitNotice";
import type { Missing } from "../src/sync/askAgain";
import { ConnectionBanner } from "../src/shell/ConnectionBanner";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  bridge.on("send_notification", () => null);
});
afterEach(() => vi.useRealTimers());

const notices = () => bridge.calls.filter((c) => c.cmd === "send_notification").map((c) => (c.args as { body: string }).body);

function watch() {
  const state = { missing: null as Missing | null, open: true, long: [] as boolean[] };
  const notice = new WaitNotice({ missing: () => state.missing, open: () => state.open, long: (w) => state.long.push(w) }, () => Date.now());
  return { state, notice };
}

describe("a long wait", () => {
  it.each([
    ["policy", "has not said how this account encrypts them"],
    ["devices", "the list of your devices could not be loaded"],
  ] as const)("for the %s is told once, and the status follows it until the items go", async (missing, words) => {
    const { state, notice } = watch();
    state.missing = missing;
    notice.check();
    await vi.advanceTimersByTimeAsync(LONG_WAIT_MS - 100);
    expect(notices()).toEqual([]);
    expect(state.long).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(notices()).toHaveLength(1);
    expect(notices()[0]).toContain(words);
    expect(state.long).toEqual([true]);

    await vi.advanceTimersByTimeAsync(5 * LONG_WAIT_MS); // still waiting: not told again
    notice.check();
    expect(notices()).toHaveLength(1);

    state.missing = null; // the answer came
    await vi.advanceTimersByTimeAsync(10_000);
    expect(state.long).toEqual([true, false]);
    notice.stop();
  });

  it("counts only time with an open socket, and a wait answered in time is never told", async () => {
    const { state, notice } = watch();
    state.missing = "policy";
    notice.check();
    await vi.advanceTimersByTimeAsync(LONG_WAIT_MS / 2);
    state.open = false;
    await vi.advanceTimersByTimeAsync(3 * LONG_WAIT_MS);
    expect(notices()).toEqual([]);
    state.open = true;
    notice.check();
    await vi.advanceTimersByTimeAsync(LONG_WAIT_MS / 2);
    state.missing = null;
    notice.check();
    await vi.advanceTimersByTimeAsync(2 * LONG_WAIT_MS);
    expect(notices()).toEqual([]);
    expect(state.long).toEqual([]);
    notice.stop();
  });
});

describe("the banner while items wait", () => {
  it("says that copied items wait, with nothing to press", () => {
    render(<ConnectionBanner status="waiting" onReconnect={() => undefined} />);
    expect(screen.getByTestId("connection-banner").textContent).toContain("copied items are waiting");
    expect(screen.queryByRole("button")).toBeNull();
  });
});
