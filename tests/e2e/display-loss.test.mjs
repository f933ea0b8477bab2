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

// Each loss on a server of its own, so the environment's stays for the tools that stop it.
const losses = [
  {
    name: "killing the X server leaves a line naming the lost display",
    async server() {
      const proc = start("Xvfb", ["-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"]);
      const display = `:${await waitFor(() => /^(\d+)\n/.exec(proc.stdout)?.[1], { message: "Xvfb display" })}`;
      return { proc, vars: { DISPLAY: display }, line: `[Nembrook] Lost the connection to the X display ${display}, exiting` };
    },
  },
  {
    name: "killing the session bus leaves a line saying so before the program ends",
    async server() {
      const conf = path.join(repoRoot, "scripts/session-bus.conf");
      const proc = start("dbus-daemon", [`--config-file=${conf}`, "--nofork", "--print-address=1"]);
      const address = await waitFor(() => /^(\S+)\n/.exec(proc.stdout)?.[1], { message: "session bus" });
      return { proc, vars: { DBUS_SESSION_BUS_ADDRESS: address }, line: "[Nembrook] Lost the connection to the session bus, exiting" };
    },
  },
];

for (const loss of losses) {
  test(loss.name, async () => {
    const server = await loss.server();
    const program = start("python3", [path.join(repoRoot, "tests/e2e/lib/reaper.py"), programPath], {
      env: { ...env.vars, ...server.vars },
    });
    await waitFor(() => program.stderr.includes("[Nembrook] App setup complete"), {
      timeoutMs: 60000,
      message: `the program's window (${program.stderr})`,
    });
    server.proc.proc.kill("SIGKILL");
    await server.proc.exited;
    const end = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r("still running"), 10000))]);
    assert.deepEqual(end, { code: 1, signal: null }, program.stderr);
    const lines = program.stderr.split("\n").filter((l) => l.startsWith("[Nembrook] Lost"));
    assert.deepEqual(lines, [server.line]);
  });
}
