// A delivery whose handling ended the page is not opened again on the next load.
import { beforeEach, describe, expect, it } from "vitest";
import { beginOpening, deliveryMarkId, resetOpeningMarks } from "../src/sync/openingMarks";

const KEY = "nembrook.sync.opening";
/** What a new page load sees: the storage as the last page left it. */
const reload = () => resetOpeningMarks();

beforeEach(() => {
  localStorage.clear();
  reload();
});

describe("opening marks", () => {
  it("skip, after a reload, a delivery still being opened when the page ended; the user is told once", () => {
    beginOpening("user-1", "m-crash");
    const finished = beginOpening("user-1", "m-fine");
    if (finished.skip) throw new Error("unexpected skip");
    finished.done();
    reload();

    expect(beginOpening("user-1", "m-crash")).toEqual({ skip: true, tell: true });
    expect(beginOpening("user-1", "m-fine").skip).toBe(false);
    reload();
    expect(beginOpening("user-1", "m-crash")).toEqual({ skip: true, tell: false });
    // Another account's delivery of the same id is its own.
    expect(beginOpening("user-2", "m-crash").skip).toBe(false);
  });

  it("leave nothing behind once every delivery is handled, and nothing of the content", () => {
    const a = beginOpening("user-1", "m-1");
    expect(localStorage.getItem(KEY)).toContain("m-1");
    if (!a.skip) a.done();
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it("take a page closed on purpose as no crash", () => {
    beginOpening("user-1", "m-1");
    window.dispatchEvent(new Event("pagehide"));
    reload();
    expect(beginOpening("user-1", "m-1").skip).toBe(false);
  });

  it("stay bounded whatever is stored or delivered", () => {
    localStorage.setItem(KEY, JSON.stringify({ open: Array.from({ length: 500 }, (_, i) => ({ account: "u", id: `m${i}` })), ended: "x" }));
    beginOpening("u", "fresh");
    expect(JSON.parse(localStorage.getItem(KEY)!).ended.length).toBeLessThanOrEqual(64);
    for (const bad of ["{", "[1,2]", JSON.stringify({ open: [{ account: 1, id: {} }], ended: [null] })]) {
      localStorage.setItem(KEY, bad);
      reload();
      expect(beginOpening("u", "m").skip).toBe(false);
    }
    expect(deliveryMarkId({ message_id: "x".repeat(300) })).toBeNull();
    expect(deliveryMarkId({ session_id: "v1:s", message_index: 3 })).toBe("v1:s#3");
    expect(deliveryMarkId({ message_id: "m-1", session_id: "v1:s", message_index: 3 })).toBe("m-1");
  });
});
