// A vault of 200 items in the real web view: opening it (from the press on its card to the
// first frame drawn with its cards) and filtering it by a tag, against the history screen's own
// open with 200 items timed the same way in the same run; and the web process's memory with the
// large vault open, with a 20-item one open, and after leaving the large one.
// Run (after the native build): bash scripts/with-display.sh web/node_modules/.bin/jiti bench/e2e/vault_bench.ts
import { cpus, loadavg } from "node:os";
import { historyControls } from "../../tests/fake-service/history-routes.mjs";
import { historyClips, median, ms, percentile, pssByRole, ratio, showHistoryOf, showScreen, sleep, startSignedIn, waitFor, type App } from "./support";

const N = 200;
const SMALL = 20;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 12);

const vaultItems = (vaultId: string, n: number) =>
  historyClips(n).map((c, i) => ({
    id: `${vaultId}-${i}`,
    vault_id: vaultId,
    content: c.content,
    content_type: c.content_type,
    tags: i % 10 === 0 ? ["tenth"] : [],
    added_at: c.created_at,
  }));

/** Runs `press` in the page and resolves with the time from it to the first frame after `drawn` holds. */
const timed = (app: App, press: string, drawn: string) =>
  app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const start = performance.now();
     (${press})();
     const check = () => {
       if (!(${drawn})()) return requestAnimationFrame(check);
       requestAnimationFrame(() => {
         const ch = new MessageChannel();
         ch.port1.onmessage = () => done(performance.now() - start);
         ch.port2.postMessage(null);
       });
     };
     check();`,
  ) as Promise<number>;

const openVault = (id: string) => `() => document.querySelector('[data-vault-id="${id}"] button').click()`;
const cardsDrawn = `() => document.querySelector('[data-testid="vault-item"]') !== null`;

async function vaultOpens(app: App, id: string): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    await showScreen(app, "vaults");
    await waitFor(() => app.execute((id: string) => Boolean(document.querySelector(`[data-vault-id="${id}"] button`)), id), { message: "vault card" });
    out.push(await timed(app, openVault(id), cardsDrawn));
    if (i === 0) console.log(`  cards in the DOM after opening ${id}: ${await app.execute(() => document.querySelectorAll('[data-testid="vault-item"]').length)}`);
    await sleep(300);
  }
  return out;
}

async function historyOpens(app: App): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    await showScreen(app, "devices");
    out.push(await timed(app, `() => document.querySelector('[data-nav="clipboard"]').click()`, `() => document.querySelector('[data-testid="history-item"]') !== null`));
    await sleep(300);
  }
  return out;
}

async function filters(app: App): Promise<number[]> {
  const out: number[] = [];
  const tagButton = `[...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("#tenth"))`;
  for (let i = 0; i < ROUNDS; i++) {
    // on, then off again: both re-filter the 200
    out.push(await timed(app, `() => ${tagButton}.click()`, `() => document.querySelectorAll('[data-testid="vault-item"]').length > 0`));
    await sleep(150);
    await app.execute(`${tagButton}.click()`);
    await sleep(150);
  }
  return out;
}

const webMiB = (app: App) => pssByRole(app.programPid()).web.total / 1024;

const rig = await startSignedIn((service, user) => {
  historyControls(service).addClips(user, historyClips(N));
  historyControls(service).addVault(user, { id: "big", name: "Big", items: vaultItems("big", N) });
  historyControls(service).addVault(user, { id: "small", name: "Small", items: vaultItems("small", SMALL) });
});
try {
  const { app } = rig;
  await showHistoryOf(app, N);

  console.log(`Vault screen in the web view, ${N} and ${SMALL} items, ${ROUNDS} rounds each`);
  const history = await historyOpens(app);
  const small = await vaultOpens(app, "small");
  await sleep(1500);
  const memSmall = webMiB(app);
  const big = await vaultOpens(app, "big");
  await sleep(1500);
  const memBig = webMiB(app);
  const filter = await filters(app);
  await showScreen(app, "devices");
  await sleep(3000);
  const memLeft = webMiB(app);

  const h = median(history);
  const b = median(big);
  console.log(`  history screen open, ${N} items: median ${ms(h)}, p95 ${ms(percentile(history, 0.95))}`);
  console.log(`  vault open, ${SMALL} items: median ${ms(median(small))}, p95 ${ms(percentile(small, 0.95))}`);
  console.log(`  vault open, ${N} items: median ${ms(b)}, p95 ${ms(percentile(big, 0.95))}`);
  console.log(`  ratio ${N}-item vault / history ${ratio(b, h)} (target <= 1.00x); ${N} / ${SMALL} items ${ratio(b, median(small))}`);
  console.log(`  tag filter over ${N} items to the next frame: median ${ms(median(filter))}, p95 ${ms(percentile(filter, 0.95))}`);
  console.log(`  web process PSS: ${SMALL}-item vault open ${memSmall.toFixed(0)} MiB, ${N}-item vault open ${memBig.toFixed(0)} MiB, after leaving it ${memLeft.toFixed(0)} MiB`);
  console.log(`  load average: ${loadavg()[0].toFixed(1)} on ${cpus().length} CPUs`);
} finally {
  await rig.stop();
}
