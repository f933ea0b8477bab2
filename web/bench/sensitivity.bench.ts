// Rating a full history (200 items of about 30 sentences each) under a rule list that holds a
// nested repetition, the kind that makes a backtracking engine take seconds per text. The goal
// is one frame (16.7 ms) for the whole history; the reference is the same history rated under
// keyword rules only, measured in the same run.
// Run: cd web && npx vitest bench --run bench/sensitivity.bench.ts
import { bench, describe } from "vitest";
import { compileRulePattern, mapSensitivityRule, useSensitivityStore, type SensitivityRule } from "../src/stores/sensitivity";

const N = 200;
const FRAME_MS = 1000 / 60;
const words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split(" ");
const texts = Array.from(
  { length: N },
  (_, i) =>
    Array.from({ length: 30 }, (_, j) => words.slice(0, 5 + ((i + j) % 7)).join(" ") + ".").join(" ") +
    // half of them end in a mark, where a backtracking engine explores every split of the words
    (i % 2 ? " !" : ` item ${i}`),
);

const keywordRules = [
  { id: "pw", type: "keyword", pattern: "password", level: "sensitive" },
  { id: "key", type: "keyword", pattern: "api key", level: "highly_sensitive" },
];
const hostileRules = [
  ...keywordRules,
  { id: "nested", type: "regex", pattern: "(\\w+\\s?)+$", level: "sensitive" },
  { id: "ssn", type: "regex", pattern: "\\b\\d{3}-\\d{2}-\\d{4}\\b", level: "highly_sensitive" },
  { id: "card", type: "regex", pattern: "\\b(?:\\d[ -]*?){13,16}\\b", category: "credit_card", level: "highly_sensitive" },
];

/** Installs the rules the way a load does (fresh array, so nothing is cached yet). */
function install(entries: Record<string, unknown>[]) {
  const rules: SensitivityRule[] = entries.map(mapSensitivityRule);
  const patternCache = new Map<string, NonNullable<ReturnType<typeof compileRulePattern>>>();
  rules.forEach((r) => {
    const re = r.type === "regex" ? compileRulePattern(r.pattern) : null;
    if (re) patternCache.set(`id:${r.id}`, re);
  });
  useSensitivityStore.setState({ rules, patternCache });
}

function rateAll(entries: Record<string, unknown>[]): number {
  install(entries);
  const { levelOf } = useSensitivityStore.getState();
  let flagged = 0;
  for (const t of texts) if (levelOf(t) !== "normal") flagged++;
  return flagged;
}

function median(fn: () => void, minMs = 500): number {
  for (let i = 0; i < 5; i++) fn();
  const samples: number[] = [];
  const until = performance.now() + minMs;
  while (performance.now() < until || samples.length < 15) {
    const t = performance.now();
    fn();
    samples.push(performance.now() - t);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

const keywordMs = median(() => rateAll(keywordRules));
const hostileMs = median(() => rateAll(hostileRules));
const cachedMs = median(() => {
  const { levelOf } = useSensitivityStore.getState();
  for (const t of texts) levelOf(t);
});
const flagged = rateAll(hostileRules);

console.log(
  [
    "",
    `${N} texts of ${Math.round(texts.reduce((a, t) => a + t.length, 0) / N)} characters on average`,
    `keyword rules only (reference): ${keywordMs.toFixed(2)} ms`,
    `with a nested-repetition rule: ${hostileMs.toFixed(2)} ms (${(hostileMs / keywordMs).toFixed(2)}x reference; ` +
      `${hostileMs <= FRAME_MS ? "within" : "OVER"} the ${FRAME_MS.toFixed(1)} ms frame; ${flagged} flagged)`,
    `again from the level cache: ${cachedMs.toFixed(3)} ms`,
    "",
  ].join("\n"),
);

describe("sensitivity rating", () => {
  bench(`${N} texts, nested-repetition rule`, () => void rateAll(hostileRules));
  bench(`${N} texts, keyword rules`, () => void rateAll(keywordRules));
});
