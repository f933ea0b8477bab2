import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { COMMAND_KEYS, EVENT_NAMES } from "../src/bridge/contract";

// The native side's list of the same names, read from its header.
function nativeContract() {
  const header = readFileSync(path.resolve(__dirname, "../../src/common/contract.h"), "utf8");
  const constants = new Map<string, string>();
  for (const block of header.matchAll(/namespace (\w+) \{\n([\s\S]*?)\n\}  \/\/ namespace \1/g)) {
    for (const [, name, text] of block[2].matchAll(/inline constexpr const char\* (\w+) = "([^"]*)";/g))
      constants.set(`${block[1]}::${name}`, text);
  }
  const resolve = (ref: string) => {
    const text = constants.get(ref.trim());
    if (text === undefined) throw new Error(`unknown constant ${ref}`);
    return text;
  };
  const table = header.match(/kCommandKeys\[\] = \{([\s\S]*?)\n\};/)![1];
  const commands: Record<string, string[]> = {};
  for (const [, name, keys] of table.matchAll(/\{(\w+::\w+), \{([^}]*)\}\}/g))
    commands[resolve(name)] = keys.trim() ? keys.split(",").map(resolve) : [];
  const events = header.match(/kEvents\[\] = \{([\s\S]*?)\};/)![1].split(",").filter((s) => s.trim()).map(resolve);
  return { commands, events };
}

describe("the page's contract and the native header", () => {
  const native = nativeContract();

  it("name the same commands with the same argument keys in the same order", () => {
    expect(Object.keys(native.commands)).toHaveLength(52);
    expect(Object.keys(native.commands).sort()).toEqual(Object.keys(COMMAND_KEYS).sort());
    for (const [name, keys] of Object.entries(COMMAND_KEYS)) expect([name, native.commands[name]]).toEqual([name, keys]);
  });

  it("name the same events", () => {
    expect([...native.events].sort()).toEqual([...EVENT_NAMES].sort());
    expect(new Set(native.events).size).toBe(native.events.length);
  });
});
