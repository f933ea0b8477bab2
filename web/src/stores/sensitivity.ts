// Rates clipboard text against the account's sensitivity rules. In memory only.
// The service's patterns run on a linear-time engine: a backtracking one lets a single rule
// stall the page for seconds on ordinary text.
import { RE2JS } from "re2js";
import { create } from "zustand";
import { api } from "../api/client";
import { HISTORY_LIMIT } from "../api/constants";
import { isRecord } from "../lib/record";
import { withinPast } from "../lib/time";
import { useClipboardStore } from "./clipboard";

export type SensitivityLevel = "normal" | "sensitive" | "highly_sensitive";

export interface SensitivityRule {
  id?: string | number;
  name: string;
  type: string; // "regex" or "keyword"
  pattern: string;
  category: string;
  level: SensitivityLevel;
  /** What the service means to happen on a match; kept, not acted on. */
  action: string;
}

export interface SensitivityResult {
  level: SensitivityLevel;
  matchedRules: SensitivityRule[];
}

export interface SensitivityState {
  rules: SensitivityRule[];
  lastFetch: number | null;
  /** Rule key to its compiled expression; replaced together with `rules`. */
  patternCache: Map<string, RE2JS>;
  fetchRules(): Promise<void>;
  checkContent(text: string): SensitivityResult;
  /** The level of a text, rated once per rule list and then read from the cache. */
  levelOf(text: string): SensitivityLevel;
  /** A long text's item rated in windows under the rules of now (see WindowedRating). */
  rateInWindows(id: string, text: string): WindowedRating;
  luhnCheck(text: string): boolean;
}

export const RULES_REFRESH_MS = 3_600_000;
/** Beyond this many rated texts a cache starts again; the history holds far fewer. */
export const LEVEL_CACHE_MAX = 1000;

const LEVELS: readonly SensitivityLevel[] = ["normal", "sensitive", "highly_sensitive"];
const CARD_RUN = /\b(?:\d[ -]*?){13,19}\b/g;

function text(v: unknown, fallback: string): string {
  return typeof v === "string" ? v : fallback;
}

export function mapSensitivityRule(entry: Record<string, unknown>): SensitivityRule {
  const level = LEVELS.includes(entry.level as SensitivityLevel) ? (entry.level as SensitivityLevel) : "normal";
  const id = typeof entry.id === "string" || typeof entry.id === "number" ? entry.id : undefined;
  return {
    ...(id !== undefined ? { id } : {}),
    name: text(entry.name, ""),
    type: text(entry.type, "keyword"),
    pattern: text(entry.pattern, ""),
    category: text(entry.category, ""),
    level,
    action: text(entry.action, "flag"),
  };
}

/** Rules without an id get a key of their own, so they never share a compiled pattern. */
function cacheKey(rule: SensitivityRule, index: number): string {
  return rule.id !== undefined ? `id:${rule.id}` : `#${index}`;
}

export function luhnCheck(value: string): boolean {
  const digits = value.replace(/\D/g, "");
  if (digits.length < 2) return false;
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = digits.charCodeAt(digits.length - 1 - i) - 48;
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

function isCardRule(rule: SensitivityRule): boolean {
  return rule.category === "credit_card" || rule.name.toLowerCase().includes("credit card");
}

function hasValidCardNumber(value: string): boolean {
  for (const m of value.matchAll(CARD_RUN)) if (luhnCheck(m[0])) return true;
  return false;
}

function rank(level: SensitivityLevel): number {
  return LEVELS.indexOf(level);
}

/** Whether a rule's pattern or keyword is in the text (a card rule's Luhn test aside). */
function patternIn(rule: SensitivityRule, i: number, patterns: ReadonlyMap<string, RE2JS>, text: string, lower: () => string): boolean {
  if (rule.type === "regex") return patterns.get(cacheKey(rule, i))?.test(text) ?? false;
  if (rule.type === "keyword") return lower().includes(rule.pattern.toLowerCase());
  return false;
}

/** A regex card rule counts only beside a Luhn-valid card number. */
function needsCardRun(rule: SensitivityRule): boolean {
  return rule.type === "regex" && isCardRule(rule);
}

function highestLevel(rules: Iterable<SensitivityRule>): SensitivityLevel {
  let level: SensitivityLevel = "normal";
  for (const r of rules) if (rank(r.level) > rank(level)) level = r.level;
  return level;
}

// Levels by content, one cache per rule list: a new list (a new array) starts afresh.
const levelCaches = new WeakMap<readonly SensitivityRule[], Map<string, SensitivityLevel>>();

/**
 * Leaves in the cache only the texts the history still holds. A key is the item's own string,
 * free while the item lives; once the item has gone the key alone would keep its text (up to a
 * quarter of a million characters) alive.
 */
function keepHeldTexts(cache: Map<string, SensitivityLevel>): void {
  const held = new Set(useClipboardStore.getState().items.map((it) => it.content));
  for (const text of cache.keys()) if (!held.has(text)) cache.delete(text);
  if (cache.size >= LEVEL_CACHE_MAX) cache.clear();
}

function levelCacheFor(rules: readonly SensitivityRule[]): Map<string, SensitivityLevel> {
  let cache = levelCaches.get(rules);
  if (!cache) levelCaches.set(rules, (cache = new Map()));
  return cache;
}

/** The level of a text under these rules when it was rated already, else undefined. */
export function knownLevel(rules: readonly SensitivityRule[], text: string): SensitivityLevel | undefined {
  return levelCaches.get(rules)?.get(text);
}

/** Texts longer than this are rated window by window, a few windows per turn of the page. */
export const WINDOWED_RATING_CHARS = 256 * 1024;
export const RATING_WINDOW_CHARS = 64 * 1024;
/** Each window takes in this much of the one before: a match or card number up to this long is seen whole. */
export const RATING_OVERLAP_CHARS = 4096;

// Levels of long texts by item id: keyed by the text, the cache would keep megabytes alive
// after their item has gone.
const longLevelCaches = new WeakMap<readonly SensitivityRule[], Map<string, SensitivityLevel>>();

/** The level of a long text's item under these rules when it was rated already, else undefined. */
export function knownLongLevel(rules: readonly SensitivityRule[], id: string): SensitivityLevel | undefined {
  return longLevelCaches.get(rules)?.get(id);
}

/**
 * The rating of one long text, a window per `step`: a rule counts when it matches in some
 * window; a card rule also needs a Luhn-valid run in some window. A single check of megabytes
 * would hold the page for seconds per rule. Once done, the level is kept for the item's id.
 */
export class WindowedRating {
  private at = 0;
  private readonly counted = new Set<number>();
  private cardRun = false;
  private finished = false;

  constructor(
    private readonly rules: readonly SensitivityRule[],
    private readonly patterns: ReadonlyMap<string, RE2JS>,
    private readonly id: string,
    private readonly text: string,
  ) {}

  get done(): boolean {
    return this.finished;
  }

  /** Rates the next window; true once the whole text is rated. */
  step(): boolean {
    if (this.finished) return true;
    const end = Math.min(this.text.length, this.at + RATING_WINDOW_CHARS);
    const window = this.text.slice(Math.max(0, this.at - RATING_OVERLAP_CHARS), end);
    let lower: string | null = null;
    const lowered = () => (lower ??= window.toLowerCase());
    this.rules.forEach((rule, i) => {
      if (!this.counted.has(i) && patternIn(rule, i, this.patterns, window, lowered)) this.counted.add(i);
    });
    if (!this.cardRun && this.rules.some(needsCardRun)) this.cardRun = hasValidCardNumber(window);
    this.at = end;
    if (end < this.text.length) return false;
    this.finished = true;
    let cache = longLevelCaches.get(this.rules);
    if (!cache) longLevelCaches.set(this.rules, (cache = new Map()));
    if (cache.size >= LEVEL_CACHE_MAX) cache.clear();
    cache.set(this.id, this.level);
    return true;
  }

  /** The level so far; final once done. */
  get level(): SensitivityLevel {
    return highestLevel([...this.counted].map((i) => this.rules[i]).filter((rule) => this.cardRun || !needsCardRun(rule)));
  }
}

/** A service pattern on the linear-time engine, case-insensitive; null when it cannot take it. */
export function compileRulePattern(pattern: string): RE2JS | null {
  try {
    return RE2JS.compile(RE2JS.translateRegExp(pattern), RE2JS.CASE_INSENSITIVE);
  } catch {
    return null;
  }
}

export const useSensitivityStore = create<SensitivityState>()((set, get) => ({
  rules: [],
  lastFetch: null,
  patternCache: new Map(),

  async fetchRules() {
    const { lastFetch } = get();
    if (lastFetch !== null && withinPast(lastFetch, RULES_REFRESH_MS)) return;
    try {
      const reply = await api.getSensitivityRules();
      const list = isRecord(reply) && Array.isArray(reply.rules) ? reply.rules : reply;
      if (!Array.isArray(list)) return;
      const rules = list.filter(isRecord).map(mapSensitivityRule);
      const cache = new Map<string, RE2JS>();
      rules.forEach((rule, i) => {
        if (rule.type !== "regex") return;
        // a pattern the engine cannot compile never matches; the other rules still apply
        const re = compileRulePattern(rule.pattern);
        if (re) cache.set(cacheKey(rule, i), re);
      });
      set({ rules, patternCache: cache, lastFetch: Date.now() });
    } catch {
      // the previous rules stay in force and the next call tries again
    }
  },

  checkContent(value) {
    const { rules, patternCache } = get();
    const matchedRules: SensitivityRule[] = [];
    const lowered = () => value.toLowerCase();
    rules.forEach((rule, i) => {
      const counts =
        patternIn(rule, i, patternCache, value, lowered) && (!needsCardRun(rule) || hasValidCardNumber(value));
      if (counts) matchedRules.push(rule);
    });
    return { level: highestLevel(matchedRules), matchedRules };
  },

  levelOf(value) {
    const cache = levelCacheFor(get().rules);
    let level = cache.get(value);
    if (level === undefined) {
      level = get().checkContent(value).level;
      // The rows rated are the history's, so a cache beyond its length holds texts gone from it.
      if (cache.size >= HISTORY_LIMIT) keepHeldTexts(cache);
      cache.set(value, level);
    }
    return level;
  },

  rateInWindows(id, value) {
    const { rules, patternCache } = get();
    return new WindowedRating(rules, patternCache, id, value);
  },

  luhnCheck,
}));
