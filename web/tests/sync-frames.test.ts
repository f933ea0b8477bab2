// Frames of the sync connection written and read in slices: the same text and the same values
// as one JSON call would give, byte arrays as bytes, and bad frames refused as JSON.parse does.
import { describe, expect, it } from "vitest";
import { LARGE_FRAME_CHARS, bytesJson, frameText, parseFrame } from "../src/sync/frames";

const big = Uint8Array.from({ length: LARGE_FRAME_CHARS }, (_, i) => (i * 7919) % 256);

describe("writing", () => {
  it.each([
    ["empty", new Uint8Array(0)],
    ["small", Uint8Array.of(0, 9, 10, 255)],
    ["several slices", big],
  ])("%s bytes give the JSON of the same array, keys in order", async (_name, bytes) => {
    const message = { type: "clipboard_sync", encrypted_content: await bytesJson(bytes), skipped: undefined, target_devices: null };
    expect(frameText(message)).toBe(JSON.stringify({ type: "clipboard_sync", encrypted_content: Array.from(bytes), target_devices: null }));
  });
});

describe("reading", () => {
  const pad = "x".repeat(LARGE_FRAME_CHARS);
  it("a large frame gives the values of JSON.parse, with byte arrays as bytes", async () => {
    const frame = {
      type: "clipboard_delivery",
      message_id: 'id "quoted" \\ ]}',
      encrypted_content: Array.from(big),
      signature: [],
      nested: { a: [1, [2, "]"]], b: null },
      numbers: [1, -2, 300, 1.5],
      lamport_ts: 1e308,
      ok: true,
      __proto__text: pad,
    };
    const text = JSON.stringify(frame).replace('"__proto__text"', '"__proto__"');
    const got = (await parseFrame(text)) as Record<string, unknown>;
    const want = JSON.parse(text);
    expect(got.encrypted_content).toEqual(big);
    expect(got.signature).toEqual(new Uint8Array(0));
    for (const k of ["type", "message_id", "nested", "numbers", "lamport_ts", "ok"]) expect(got[k]).toEqual(want[k]);
    expect(Object.getPrototypeOf(got)).toBe(Object.prototype);
    expect(Object.prototype.hasOwnProperty.call(got, "__proto__")).toBe(true);
  });

  it.each([
    ["text after the object", `{"a":1} x`],
    ["a missing comma", `{"a":1 "b":2}`],
    ["an unterminated string", `{"a":"`],
    ["a broken value", `{"a":[1,2,}`],
    ["a byte array with a leading zero", `{"a":[01]}`],
  ])("a large frame with %s fails as JSON.parse does", async (_name, head) => {
    const text = head.replace("{", `{"pad":"${pad}",`);
    expect(() => JSON.parse(text)).toThrow();
    await expect(parseFrame(text)).rejects.toThrow();
  });
});
