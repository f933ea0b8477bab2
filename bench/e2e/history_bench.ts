// The history screen in the real web view with a full history (200 items with tags, previews
// and a few masked ones), timed by the screen's own performance marks: its first paint against a
// plain page of the same 200 texts in the same view, and a search keystroke's re-render. Idle
// memory and CPU are in idle_bench.ts.
// Run (after the native build): bash scripts/with-display.sh web/node_modules/.bin/jiti bench/e2e/history_bench.ts
import { cpus, loadavg } from "node:os";
import { historyControls } from "../../tests/fake-service/history-routes.mjs";
import {
  historyClips,
  median,
  ms,
  percentile,
  ratio,
  showHistoryOf,
  showScreen,
  sleep,
  startSignedIn,
  waitFor,
  type App,
} from "./support";

const N = 200;
const MOUNTS = Number(process.env.BENCH_MOUNTS ?? 15);
const TYPING_ROUNDS = Number(process.env.BENCH_TYPING_ROUNDS ?? 8);
const QUERY = "item 1";
const FIRST_PAINT = "history:first-paint";
const SEARCH_RENDER = "history:search-render";
const SEARCH_FRAME = "history:search-frame";

const clips = historyClips(N);
const texts = clips.map((c) => c.content);

const measures = (app: App, name: string) =>
  app.execute((n: string) => performance.getEntriesByName(n, "measure").map((e) => e.duration), name) as Promise<number[]>;

async function firstPaints(app: App): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < MOUNTS; i++) {
    await showScreen(app, "devices");
    const before = (await measures(app, FIRST_PAINT)).length;
    await showScreen(app, "clipboard");
    const all = await waitFor(async () => {
      const m = await measures(app, FIRST_PAINT);
      return m.length > before ? m : null;
    }, { message: "history first paint" });
    const rows = await app.execute(() => document.querySelectorAll('[data-testid="history-item"]').length);
    if (i === 0) console.log(`  rows in the DOM after first paint: ${rows} of ${N}`);
    out.push(all[all.length - 1]);
    await sleep(300);
  }
  return out;
}

/** The same texts as bare divs in the same view: from building them to the next drawn frame. */
async function plainPaints(app: App): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < MOUNTS; i++) {
    const d = (await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const texts = arguments[0];
       const root = document.getElementById("root");
       root.style.display = "none";
       const start = performance.now();
       const host = document.createElement("div");
       for (const t of texts) {
         const row = document.createElement("div");
         row.textContent = t;
         host.appendChild(row);
       }
       document.body.appendChild(host);
       requestAnimationFrame(() => {
         const ch = new MessageChannel();
         ch.port1.onmessage = () => {
           const d = performance.now() - start;
           host.remove();
           root.style.display = "";
           done(d);
         };
         ch.port2.postMessage(null);
       });`,
      texts,
    )) as number;
    out.push(d);
    await sleep(300);
  }
  return out;
}

/** The floor of any change: a one-attribute change to the next drawn frame, same view. */
async function framePaints(app: App): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < MOUNTS * 2; i++) {
    const d = (await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const start = performance.now();
       document.body.dataset.benchTick = String(start);
       requestAnimationFrame(() => {
         const ch = new MessageChannel();
         ch.port1.onmessage = () => done(performance.now() - start);
         ch.port2.postMessage(null);
       });`,
    )) as number;
    out.push(d);
    await sleep(40);
  }
  return out;
}

/** Types the query one character at a time and deletes it again, waiting for each frame. */
async function keystrokes(app: App): Promise<{ render: number[]; frame: number[] }> {
  const type = (value: string) =>
    app.execute((value: string) => {
      const input = document.querySelector<HTMLInputElement>('input[placeholder="Search clipboard..."]');
      if (!input) return false;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    }, value);
  const startR = (await measures(app, SEARCH_RENDER)).length;
  const startF = (await measures(app, SEARCH_FRAME)).length;
  let expected = 0;
  for (let round = 0; round < TYPING_ROUNDS; round++) {
    const steps = [...Array.from({ length: QUERY.length }, (_, i) => QUERY.slice(0, i + 1)), ...Array.from({ length: QUERY.length }, (_, i) => QUERY.slice(0, QUERY.length - 1 - i))];
    for (const value of steps) {
      if (!(await type(value))) throw new Error("no search box");
      expected++;
      const want = startF + expected;
      await waitFor(async () => (await measures(app, SEARCH_FRAME)).length >= want, { message: "keystroke frame" });
      await sleep(40);
    }
  }
  return { render: (await measures(app, SEARCH_RENDER)).slice(startR), frame: (await measures(app, SEARCH_FRAME)).slice(startF) };
}

const rig = await startSignedIn((service, user) => historyControls(service).addClips(user, clips));
try {
  const { app } = rig;
  await showHistoryOf(app, N);

  console.log(`History screen in the web view, ${N} items (${MOUNTS} mounts, ${TYPING_ROUNDS} typing rounds of "${QUERY}")`);
  const screen = await firstPaints(app);
  const plain = await plainPaints(app);
  const keys = await keystrokes(app);
  const floor = await framePaints(app);
  const fp = median(screen);
  const pp = median(plain);
  console.log(`  first paint of the history screen: median ${ms(fp)}, p95 ${ms(percentile(screen, 0.95))}`);
  console.log(`  reference, plain page of the same ${N} texts: median ${ms(pp)}, p95 ${ms(percentile(plain, 0.95))}`);
  console.log(`  ratio ${ratio(fp, pp)} (target <= 1.50x)`);
  const kr = median(keys.render);
  console.log(`  search keystroke, input to commit with layout: median ${ms(kr)}, p95 ${ms(percentile(keys.render, 0.95))} over ${keys.render.length} (target median <= 16 ms)`);
  console.log(`  search keystroke, input to the next drawn frame: median ${ms(median(keys.frame))}, p95 ${ms(percentile(keys.frame, 0.95))}`);
  const ff = median(floor);
  console.log(`  reference, a one-attribute change to the next drawn frame: median ${ms(ff)}, p95 ${ms(percentile(floor, 0.95))}`);
  console.log(`  ratios: keystroke commit / 16.7 ms frame ${ratio(kr, 1000 / 60)}; keystroke to frame / one-attribute frame ${ratio(median(keys.frame), ff)}`);
  console.log(`  load average: ${loadavg()[0].toFixed(1)} on ${cpus().length} CPUs`);
} finally {
  await rig.stop();
}
