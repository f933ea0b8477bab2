// The harness itself: a program that dies under a test fails that test's waits at once, with the
// program's last output and the core it left, instead of each wait running out its limit.
import assert from "node:assert/strict";
import { rm } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { ProgramEnded, startApp, startEnvironment, unlessProgramEnds, waitFor } from "./lib/harness.mjs";

let env, app;

before(async () => {
  env = await startEnvironment();
  app = await startApp(env, { env: { NEMBROOK_API_URL: "http://127.0.0.1:9/api" } });
});

after(async () => {
  await app?.stop();
  await env?.stop();
});

test("a program that crashes ends every wait at once, with its last output and its core", async () => {
  await waitFor(() => app.execute(() => document.readyState === "complete"), { message: "the page" });
  const pid = app.programPid();
  assert.ok(pid, "the program's process");
  const started = Date.now();
  const never = new Promise(() => undefined);
  const waits = [
    waitFor(() => false, { timeoutMs: 600000, message: "a condition that never holds" }),
    unlessProgramEnds(never),
    waitFor(() => app.execute(() => false), { timeoutMs: 600000, message: "the page" }),
  ];
  process.kill(pid, "SIGABRT");
  const errors = await Promise.all(waits.map((w) => w.then(() => null, (e) => e)));
  for (const e of errors) assert.ok(e instanceof ProgramEnded, String(e));
  assert.ok(Date.now() - started < 60000, `failed after ${Date.now() - started} ms`);
  assert.match(errors[0].message, new RegExp(`the program \\(pid ${pid}\\) ended while the test used it`));
  // Its last output comes with it: what it said when it started.
  assert.match(errors[0].message, /its last output:\n[^]*\S/);
  await assert.rejects(app.title(), ProgramEnded);
  // Where the machine writes cores to the crashing process's folder, the core is kept.
  const kept = /\(core kept: ([^)]+)\)/.exec(errors[0].message)?.[1];
  if (kept) for (const core of kept.split(", ")) await rm(path.dirname(core), { recursive: true, force: true });
});
