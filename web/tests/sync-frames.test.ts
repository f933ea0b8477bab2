// Frames of the sync connection written and read in slices: the same text and the same values
// as one JSON call would give, byte arrays as bytes, and bad frames refused as JSON.parse does.
import { describe, expect, it } from "vitest";
import { LARGE_FRAME_CHARS, bytesJson, decodeFrame, frameText, parseFrame } from "../src/sync/frames";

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

describe("decoding", () => {
  it.each([
    ["an ack by message_id", { type: "delivery_ack", message_id: "m1" }, { type: "delivery_ack", messageId: "m1" }],
    ["an ack by id", { type: "delivery_ack", id: "m2" }, { type: "delivery_ack", messageId: "m2" }],
    ["an ack whose first key is no text", { type: "delivery_ack", message_id: 7, id: "m3" }, null],
    ["a device by deviceId", { type: "device_offline", deviceId: 12 }, { type: "device_offline", deviceId: "12" }],
    ["a type that names a property of every object", { type: "constructor", message_id: {} }, null],
    ["a device without an id", { type: "device_online", device_id: "" }, null],
    [
      "a LAN device with its port",
      { type: "device_online", device_id: "d", is_lan: true, local_ip: "10.0.0.2", lan_port: 9000 },
      { type: "device_online", deviceId: "d", lan: { localIp: "10.0.0.2", lanPort: 9000 } },
    ],
    [
      "a LAN flag that is no boolean",
      { type: "device_online", device_id: "d", is_lan: "true", local_ip: "10.0.0.2" },
      { type: "device_online", deviceId: "d", lan: null },
    ],
    ["a deletion by id", { type: "clipboard_deleted", id: "i" }, { type: "clipboard_deleted", itemId: "i" }],
    [
      "an upload with an empty file id",
      { type: "upload_status_update", message_id: "i", file_id: "", progress: 40 },
      { type: "upload_status_update", itemId: "i", fileId: null, progress: 40 },
    ],
    ["a key request without a key", { type: "session_key_request", identity_key: "" }, null],
    ["a key delivery without a key", { type: "session_key_delivery", encrypted_session_key: "k" }, null],
    ["an error", { type: "error", message: "x" }, null],
    ["no record", ["delivery_ack"], null],
    ["no type", { message_id: "m" }, null],
  ])("%s", (_name, msg, want) => {
    expect(decodeFrame(msg)).toEqual(want);
  });

  // Each frame decodes as it stands; with one of its text or id fields of another type it is refused.
  const wellFormed: Record<string, unknown>[] = [
    { type: "clipboard_delivery", message_id: "m", session_id: "s", content: "c", content_type: "text", source_platform: "ios", from_device_id: "p" },
    { type: "clipboard_delivery", fromDeviceId: "p" },
    { type: "delivery_ack", message_id: "m" },
    { type: "delivery_ack", id: "m" },
    { type: "device_online", device_id: "d", is_lan: true, local_ip: "10.0.0.2" },
    { type: "device_online", deviceId: "d" },
    { type: "device_offline", device_id: "d" },
    { type: "device_offline", deviceId: "d" },
    { type: "clipboard_deleted", item_id: "i" },
    { type: "clipboard_deleted", message_id: "i" },
    { type: "clipboard_deleted", id: "i" },
    { type: "upload_status_update", item_id: "i", file_id: "f" },
    { type: "upload_status_update", message_id: "i" },
    { type: "session_key_request", identity_key: "k", from_device_id: "p" },
    { type: "session_key_delivery", encrypted_session_key: "e", identity_key: "k" },
  ];
  const badValues: [string, unknown][] = [
    ["an object whose toString is no function", { toString: 5 }],
    ["a plain object", {}],
    ["a list", ["x"]],
    ["a boolean", true],
  ];
  const cases = wellFormed.flatMap((frame) =>
    Object.keys(frame)
      .filter((k) => k !== "type" && k !== "is_lan")
      .flatMap((field) => badValues.map(([what, bad]) => [frame.type, field, what, frame, bad] as const)),
  );
  it.each(wellFormed.map((f) => [f.type, Object.keys(f).join(" "), f] as const))("%s with %s decodes", (_t, _k, frame) => {
    expect(decodeFrame(frame)).not.toBeNull();
  });
  it.each(cases)("%s with %s as %s is refused", (_t, field, _what, frame, bad) => {
    expect(() => decodeFrame({ ...frame, [field]: bad })).not.toThrow();
    expect(decodeFrame({ ...frame, [field]: bad })).toBeNull();
  });

  it.each([
    ["a safe clock and the camel-case sender", { lamport_ts: 5, fromDeviceId: "p" }, { lamport: 5, sender: "p" }],
    ["a clock beyond safe integers", { lamport_ts: 2 ** 53, from_device_id: "p" }, { lamport: null, sender: "p" }],
    ["an empty message id", { message_id: "", lamport_ts: 1.5 }, { messageId: null, lamport: null }],
  ])("a delivery with %s", (_name, fields, want) => {
    const msg = { type: "clipboard_delivery", ...fields };
    expect(decodeFrame(msg)).toMatchObject({ type: "clipboard_delivery", raw: msg, ...want });
  });
});
