// The history screen with a full history (200 items): first render, an update of one item and
// a search keystroke, against a plain list of the same 200 texts rendered in the same run.
// Run: cd web && npx vitest bench --run bench/history.bench.tsx
import "../src/shell/i18n";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { bench, describe } from "vitest";
import { HistoryScreen } from "../src/screens/history";
import { useClipboardStore, type ClipboardItem } from "../src/stores/clipboard";

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out; give the screen a window-sized viewport and rows a card's height, so
// the list draws what a real view would.
const VIEWPORT = 720;
const ROW_HEIGHT = 100;
Object.defineProperty(HTMLElement.prototype, "clientHeight", {
  configurable: true,
  get(this: HTMLElement) {
    return this.classList.contains("overflow-y-auto") ? VIEWPORT : 0;
  },
});
const rect = HTMLElement.prototype.getBoundingClientRect;
HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
  if (this.dataset.index === undefined) return rect.call(this);
  return { x: 0, y: 0, top: 0, left: 0, right: 600, bottom: ROW_HEIGHT, width: 600, height: ROW_HEIGHT, toJSON() {} } as DOMRect;
};
const N = 200;
const now = Date.now();
const items: ClipboardItem[] = Array.from({ length: N }, (_, i) => ({
  id: `id-${i}`,
  contentType: ["text", "code", "link"][i % 3],
  content: `item ${i} ` + "lorem ipsum dolor sit amet ".repeat(1 + (i % 12)),
  preview: `item ${i}`,
  synced: i % 2 === 0,
  pinned: false,
  createdAt: new Date(now - i * 3_600_000).toISOString(),
  tags: i % 5 === 0 ? ["work"] : [],
}));

async function measure(fn: () => void | Promise<void>, minMs = 400): Promise<number> {
  for (let i = 0; i < 3; i++) await fn();
  const samples: number[] = [];
  const until = performance.now() + minMs;
  while (performance.now() < until || samples.length < 10) {
    const t = performance.now();
    await fn();
    samples.push(performance.now() - t);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

function PlainList() {
  return (
    <div>
      {items.map((it) => (
        <div key={it.id}>
          <span>{it.content}</span>
          <span>{it.createdAt}</span>
        </div>
      ))}
    </div>
  );
}

// jsdom's inline-style parsing dominates any styled list; this reference pays it too.
const cardStyle = { border: "1px solid var(--card-border)", background: "var(--card-bg)", borderRadius: 12, padding: 12 };
const textStyle = { whiteSpace: "pre-wrap", maxHeight: 120, color: "var(--text-primary)" } as const;
const metaStyle = { color: "var(--text-muted)", fontSize: 12 };
function StyledList() {
  return (
    <div>
      {items.map((it) => (
        <div key={it.id} style={cardStyle}>
          <div style={textStyle}>{it.content}</div>
          <div style={metaStyle}>
            <span>{it.createdAt}</span>
            <span style={metaStyle}>{it.synced ? "Synced" : "Pending"}</span>
          </div>
        </div>
      ))}
    </div>
  );
}

function mountOnce(el: React.ReactElement) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  act(() => root.render(el));
  act(() => root.unmount());
  host.remove();
}

useClipboardStore.setState({ items });
const plainMs = await measure(() => mountOnce(<PlainList />));
const styledMs = await measure(() => mountOnce(<StyledList />));
const screenMs = await measure(() => mountOnce(<HistoryScreen />));

const host = document.createElement("div");
document.body.appendChild(host);
const root = createRoot(host);
act(() => root.render(<HistoryScreen />));
let flip = 0;
const oneItemMs = await measure(() => {
  flip++;
  act(() => useClipboardStore.getState().updateItemTags("id-7", flip % 2 ? ["a"] : []));
});
const keyMs = await measure(() => {
  flip++;
  act(() => useClipboardStore.getState().setSearchQuery(flip % 2 ? "item 1" : ""));
});
act(() => root.unmount());
useClipboardStore.setState({ searchQuery: "" });

console.log(
  [
    "",
    `plain list of ${N} texts, mount+unmount: ${plainMs.toFixed(2)} ms`,
    `styled list of ${N} cards (inline styles as the rows use), mount+unmount: ${styledMs.toFixed(2)} ms`,
    `history screen with ${N} items, mount+unmount: ${screenMs.toFixed(2)} ms (${(screenMs / styledMs).toFixed(2)}x styled list, ${(screenMs / plainMs).toFixed(2)}x plain list)`,
    `one item's tags changed: ${oneItemMs.toFixed(2)} ms (${(oneItemMs / plainMs).toFixed(3)}x plain list mount)`,
    `search keystroke (200 <-> 11 rows): ${keyMs.toFixed(2)} ms (${(keyMs / styledMs).toFixed(2)}x styled list mount)`,
    "",
  ].join("\n"),
);

describe("history screen", () => {
  bench(`mount with ${N} items`, () => mountOnce(<HistoryScreen />));
  bench(`plain list of ${N}`, () => mountOnce(<PlainList />));
});
