// A stand-in tray host (tests/native/tray/tray_probe) on an environment's bus: it serves the
// StatusNotifier watcher with a host registered (unless given --no-host), waits for the program's
// indicator and answers one JSON line per command.
import { spawn } from "node:child_process";
import path from "node:path";
import { programPath, waitFor } from "./harness.mjs";

export const probePath = path.resolve(path.dirname(programPath), "../../tests/native/tray/tray_probe");

export function startTrayHost(env, args = []) {
  const proc = spawn(probePath, args, { env: env.vars, stdio: ["pipe", "pipe", "pipe"] });
  const lines = [];
  let buf = "";
  let stderr = "";
  proc.stdout.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      lines.push(JSON.parse(buf.slice(0, nl)));
      buf = buf.slice(nl + 1);
    }
  });
  proc.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => proc.on("exit", r));
  const next = (what) =>
    waitFor(() => lines.shift(), { timeoutMs: 60000, message: `${what} (probe stderr: ${stderr})` });
  return {
    next,
    async send(cmd) {
      proc.stdin.write(cmd + "\n");
      return next(cmd);
    },
    async stop() {
      proc.stdin.end();
      const t = setTimeout(() => proc.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(t);
    },
  };
}
