import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../src/bridge";
import { reply, serve } from "./stores-service-fake";
import { useClipboardStore } from "../src/stores/clipboard";
import { item } from "./support/history";
import {
  knownLevel,
  RATING_OVERLAP_CHARS,
  RATING_WINDOW_CHARS,
  WINDOWED_RATING_CHARS,
  knownLongLevel,
  luhnCheck,
  mapSensitivityRule,
  useSensitivityStore,
} from "../src/stores/sensitivity";

const T0 = Date.parse("2026-03-02T10:00:00.000Z");
const MIN = 60_000;
const store = () => useSensitivityStore.getState();

function serveRules(answer: () => unknown) {
  return serve(() => answer());
}

async function loadRules(rules: unknown) {
  serveRules(() => ({ rules }));
  await store().fetchRules();
}

const CARD = "4111111111111111"; // passes the Luhn check
const BAD_CARD = "4111111111111112";
const grouped = (n: string, sep: string) => n.match(/.{4}/g)!.join(sep);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
  useSensitivityStore.setState({ rules: [], lastFetch: null, patternCache: new Map() });
});
afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
});

describe("luhnCheck", () => {
  it.each([
    ["7", false],
    ["", false],
    ["00", true],
    [CARD, true],
    [BAD_CARD, false],
    [grouped(CARD, " "), true],
    ["79927398713", true],
    ["79927398710", false],
  ])("%j passes: %s", (text, ok) => {
    expect(luhnCheck(text)).toBe(ok);
    expect(store().luhnCheck(text)).toBe(ok);
  });
});

describe("mapSensitivityRule", () => {
  it("fills the defaults of missing fields", () => {
    expect(mapSensitivityRule({ id: "r1" })).toEqual({
      id: "r1",
      name: "",
      type: "keyword",
      pattern: "",
      category: "",
      level: "normal",
      action: "flag",
    });
  });
});

describe("fetchRules", () => {
  it.each([
    { ageMin: 59, fetches: false },
    { ageMin: 61, fetches: true },
  ])("a second load $ageMin minutes after a success fetches: $fetches", async ({ ageMin, fetches }) => {
    const calls = serveRules(() => []);
    await store().fetchRules();
    vi.setSystemTime(T0 + ageMin * MIN);
    await store().fetchRules();
    expect(calls).toEqual(Array(fetches ? 2 : 1).fill("GET /api/v1/sync/sensitivity-rules"));
  });

  it.each([
    { name: "a refusal", answer: () => reply(401, { message: "Unauthorized" }) },
    {
      name: "no connection",
      answer: () => {
        throw "connection refused";
      },
    },
    { name: "a reply without a rules list", answer: () => ({ rules: "x" }) },
  ])("after $name the old rules stay and the next call asks again at once", async ({ answer }) => {
    await loadRules([{ id: "k", type: "keyword", pattern: "secret", level: "sensitive" }]);
    const before = store().rules;
    vi.setSystemTime(T0 + 61 * MIN);
    const calls = serveRules(answer);
    await store().fetchRules();
    await store().fetchRules();
    expect(calls).toHaveLength(2);
    expect(store().rules).toBe(before);
    expect(store().lastFetch).toBe(T0);
  });

  it("a pattern that does not compile, or needs backtracking, only disables its own rule", async () => {
    await loadRules([
      { id: "bad", type: "regex", pattern: "([", level: "highly_sensitive" },
      { id: "lookahead", type: "regex", pattern: "(?=here)here", level: "highly_sensitive" },
      { id: "backref", type: "regex", pattern: "(a)\\1", level: "highly_sensitive" },
      { id: "good", type: "regex", pattern: "token_[a-z]+", level: "sensitive" },
    ]);
    const r = store().checkContent("here is TOKEN_abc and ([ aa");
    expect(r.level).toBe("sensitive");
    expect(r.matchedRules.map((m) => m.id)).toEqual(["good"]);
  });

  it("rules without ids keep their own patterns", async () => {
    await loadRules([
      { type: "regex", pattern: "alpha", level: "sensitive" },
      { type: "regex", pattern: "beta", level: "highly_sensitive" },
    ]);
    expect(store().checkContent("alpha").level).toBe("sensitive");
    expect(store().checkContent("beta").level).toBe("highly_sensitive");
  });
});

describe("checkContent", () => {
  const cardRules = [
    { id: "cc-cat", type: "regex", pattern: "\\d{4}[ -]?\\d{4}", category: "credit_card", level: "highly_sensitive" },
  ];

  it.each([
    { name: "no rules", rules: [], text: "anything", level: "normal", matched: [] },
    { name: "default type, empty pattern matches everything", rules: [{ id: "all", level: "sensitive" }], text: "hello", level: "sensitive", matched: ["all"] },
    { name: "keyword ignores case", rules: [{ id: "pw", type: "keyword", pattern: "password", level: "sensitive" }], text: "My Password: x", level: "sensitive", matched: ["pw"] },
    { name: "keyword absent", rules: [{ id: "pw", type: "keyword", pattern: "password", level: "sensitive" }], text: "nothing here", level: "normal", matched: [] },
    { name: "unknown type never counts", rules: [{ id: "u", type: "glob", pattern: "", level: "highly_sensitive" }], text: "x", level: "normal", matched: [] },
    { name: "only normal rules matched", rules: [{ id: "n", type: "keyword", pattern: "hi", level: "normal" }], text: "hi", level: "normal", matched: ["n"] },
    {
      name: "highest level wins, matches in list order",
      rules: [
        { id: "a", type: "keyword", pattern: "key", level: "highly_sensitive" },
        { id: "b", type: "regex", pattern: "K.Y", level: "sensitive" },
        { id: "c", type: "keyword", pattern: "zzz", level: "sensitive" },
      ],
      text: "api key",
      level: "highly_sensitive",
      matched: ["a", "b"],
    },
    { name: "card in groups of four with blanks", rules: cardRules, text: `pay ${grouped(CARD, " ")} now`, level: "highly_sensitive", matched: ["cc-cat"] },
    { name: "card in groups of four with dashes", rules: cardRules, text: grouped(CARD, "-"), level: "highly_sensitive", matched: ["cc-cat"] },
    { name: "card with a wrong last digit", rules: cardRules, text: grouped(BAD_CARD, " "), level: "normal", matched: [] },
    { name: "card run too short", rules: cardRules, text: "4111 1111 1111", level: "normal", matched: [] },
    {
      name: "a rule named credit card, any case and category, gets the Luhn test",
      rules: [{ id: "cc-name", name: "Visa CREDIT Card", type: "regex", pattern: "\\d{8}", category: "payments", level: "sensitive" }],
      text: BAD_CARD,
      level: "normal",
      matched: [],
    },
    {
      name: "a plain regex rule counts on the match alone",
      rules: [{ id: "digits", type: "regex", pattern: "\\d{8}", level: "sensitive" }],
      text: BAD_CARD,
      level: "sensitive",
      matched: ["digits"],
    },
  ])("$name", async ({ rules, text, level, matched }) => {
    await loadRules(rules);
    const r = store().checkContent(text);
    expect(r.level).toBe(level);
    expect(r.matchedRules.map((m) => m.id)).toEqual(matched);
  });

  // Thirty ordinary sentences: a backtracking engine needs seconds (or for ever) on each of these.
  const sentences = Array.from({ length: 30 }, (_, i) => `Sentence number ${i} says nothing much at all.`).join(" ");
  it.each([
    { name: "ends in a word", text: sentences + " done", level: "sensitive" },
    { name: "ends in a mark", text: sentences + "!", level: "normal" },
  ])("a nested repetition rates a long text that $name", async ({ text, level }) => {
    await loadRules([{ id: "nested", type: "regex", pattern: "(\\w+\\s?)+$", level: "sensitive" }]);
    expect(store().checkContent(text).level).toBe(level);
  });

  it("reads the service's pattern syntax: named groups, escaped slashes", async () => {
    await loadRules([
      { id: "named", type: "regex", pattern: "(?<key>sk_live_[0-9a-z]{6,})", level: "highly_sensitive" },
      { id: "path", type: "regex", pattern: "\\/etc\\/shadow", level: "sensitive" },
    ]);
    expect(store().checkContent("SK_LIVE_abcdef12").matchedRules.map((m) => m.id)).toEqual(["named"]);
    expect(store().checkContent("cat /etc/shadow").matchedRules.map((m) => m.id)).toEqual(["path"]);
  });

  it("gives the same answer on repeated checks of a global pattern", async () => {
    await loadRules([{ id: "r", type: "regex", pattern: "abc", level: "sensitive" }]);
    for (let i = 0; i < 3; i++) expect(store().checkContent("xx abc").level).toBe("sensitive");
  });
});

describe("levelOf", () => {
  it("rates each text once per rule list and again under a new list", async () => {
    await loadRules([{ id: "k", type: "keyword", pattern: "secret", level: "sensitive" }]);
    const check = vi.spyOn(store(), "checkContent");
    useSensitivityStore.setState({ checkContent: check as never });
    expect([store().levelOf("a secret"), store().levelOf("a secret"), store().levelOf("plain")]).toEqual([
      "sensitive",
      "sensitive",
      "normal",
    ]);
    expect(check).toHaveBeenCalledTimes(2);

    vi.setSystemTime(T0 + 61 * MIN);
    await loadRules([{ id: "k", type: "keyword", pattern: "plain", level: "highly_sensitive" }]);
    expect([store().levelOf("a secret"), store().levelOf("plain")]).toEqual(["normal", "highly_sensitive"]);
    expect(check).toHaveBeenCalledTimes(4);
  });
});

describe("levels kept for the history's texts", () => {
  it("forget the texts that left the history and keep those it holds", async () => {
    await loadRules([{ id: "k", type: "keyword", pattern: "secret", level: "sensitive" }]);
    const text = (i: number) => `text ${i} ` + "x".repeat(1000);
    const rules = () => store().rules;
    // The history as it runs: each new item pushes the oldest out, and each is rated as drawn.
    for (let i = 0; i < 500; i++) {
      const items = [item(`i${i}`, { content: text(i) }), ...useClipboardStore.getState().items].slice(0, 200);
      useClipboardStore.setState({ items });
      store().levelOf(text(i));
    }
    const gone = Array.from({ length: 300 }, (_, i) => text(i)).filter((t) => knownLevel(rules(), t) !== undefined);
    const held = Array.from({ length: 200 }, (_, i) => text(300 + i)).filter((t) => knownLevel(rules(), t) === undefined);
    expect({ gone: gone.length, held: held.length }).toEqual({ gone: 0, held: 0 });
    useClipboardStore.setState({ items: [] });
  });
});

describe("a long text rated window by window", () => {
  const rules = [
    { id: "pw", type: "keyword", pattern: "PassWord", level: "sensitive" },
    { id: "key", type: "regex", pattern: "AKIA[0-9A-Z]{16}", level: "highly_sensitive" },
    { id: "cc", name: "Credit card", type: "regex", pattern: "\\d{4}[ -]?\\d{4}", level: "highly_sensitive" },
  ];
  const filler = (n: number) => "lorem ipsum dolor 12 ".repeat(Math.ceil(n / 21)).slice(0, n);
  const base = WINDOWED_RATING_CHARS + 3 * RATING_WINDOW_CHARS;
  /** `mark` placed so that it starts `back` characters before the end of the window numbered `w`. */
  const at = (mark: string, w: number, back: number) => {
    const pos = w * RATING_WINDOW_CHARS - back;
    return filler(pos) + mark + filler(base - pos);
  };

  it.each([
    ["nothing", filler(base)],
    ["a keyword at the very start", "password " + filler(base)],
    ["a keyword across a window's end", at("PASSWORD", 2, 3)],
    ["a key across a window's end", at("AKIA1234567890ABCDEF", 3, 10)],
    ["a valid card number across a window's end", at(grouped(CARD, " "), 1, 7)],
    ["a card-like number failing the Luhn check", at(grouped(BAD_CARD, "-"), 1, 7)],
    ["a keyword at the very end", filler(base) + "password"],
  ])("%s: the level of a check of the whole text", async (_name, text) => {
    await loadRules(rules);
    expect(text.length).toBeGreaterThan(WINDOWED_RATING_CHARS);
    const rating = store().rateInWindows("item-1", text);
    let steps = 1;
    while (!rating.step()) steps++;
    expect(steps).toBeGreaterThan(1);
    expect(rating.level).toBe(store().checkContent(text).level);
    // kept by the item's id, under the rules it was rated with
    expect(knownLongLevel(store().rules, "item-1")).toBe(rating.level);
    expect(RATING_OVERLAP_CHARS).toBeGreaterThan(grouped(CARD, " ").length);
  });
});
