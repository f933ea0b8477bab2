// The program on an X display or a session bus that goes away under it: it ends with status 1
// and says on standard error what it lost.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";
import { programPath, repoRoot, startEnvironment, waitFor } from "./lib/harness.mjs";

let env;
const children = [];

function start(cmd, args, opts) {
  const proc = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...opts });
  const c = { proc, stdout: "", stderr: "", exited: new Promise((r) => proc.on("exit", (code, signal) => r({ code, signal }))) };
  proc.stdout.on("data", (d) => (c.stdout += d));
  proc.stderr.on("data", (d) => (c.stderr += d));
  c.stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill("SIGTERM");
      const t = setTimeout(() => proc.kill("SIGKILL"), 3000);
      await c.exited;
      clearTimeout(t);
    }
    return c.exited;
  };
  children.push(c);
  return c;
}

before(async () => {
  env = await startEnvironment();
});

after(async () => {
  for (const c of children.reverse()) await c.stop();
  await env?.stop();
});

test("killing the X server leaves a line naming the lost display", async () => {
  // A display of its own, so the environment's stays for the tools that stop it.
  const xvfb = start("Xvfb", ["-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"]);
  const display = `:${await waitFor(() => /^(\d+)\n/.exec(xvfb.stdout)?.[1], { message: "Xvfb display" })}`;
  const program = start("python3", [path.join(repoRoot, "tests/e2e/lib/reaper.py"), programPath], {
    env: { ...env.vars, DISPLAY: display },
  });
  await waitFor(() => program.stderr.includes("[Nembrook] App setup complete"), {
    timeoutMs: 60000,
    message: `the program's window (${program.stderr})`,
  });
  xvfb.proc.kill("SIGKILL");
  await xvfb.exited;
  const end = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r("still running"), 10000))]);
  assert.deepEqual(end, { code: 1, signal: null }, program.stderr);
  const lines = program.stderr.split("\n").filter((l) => l.startsWith("[Nembrook] Lost"));
  assert.deepEqual(lines, [`[Nembrook] Lost the connection to the X display ${display}, exiting`]);
});

test("killing the session bus leaves a line saying so before the program ends", async () => {
  // A bus of its own, so the environment's stays for the tools that stop it.
  const bus = start("dbus-daemon", [`--config-file=${path.join(repoRoot, "scripts/session-bus.conf")}`, "--nofork", "--print-address=1"]);
  const address = await waitFor(() => /^(\S+)\n/.exec(bus.stdout)?.[1], { message: "session bus" });
  const program = start("python3", [path.join(repoRoot, "tests/e2e/lib/reaper.py"), programPath], {
    env: { ...env.vars, DBUS_SESSION_BUS_ADDRESS: address },
  });
  await waitFor(() => program.stderr.includes("[Nembrook] App setup complete"), {
    timeoutMs: 60000,
    message: `the program's window (${program.stderr})`,
  });
  bus.proc.kill("SIGKILL");
  await bus.exited;
  const end = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r("still running"), 10000))]);
  assert.deepEqual(end, { code: 1, signal: null }, program.stderr);
  const lines = program.stderr.split("\n").filter((l) => l.startsWith("[Nembrook] Lost"));
  assert.deepEqual(lines, ["[Nembrook] Lost the connection to the session bus, exiting"]);
});
