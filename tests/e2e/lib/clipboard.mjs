// Another program's copy on the test display: a foreground xclip owns the text until the next
// copy or stop(), and is always waited for.
import { spawn } from "node:child_process";

export function clipboardOwner(env) {
  let xclip = null;
  async function stop() {
    if (!xclip || xclip.exitCode !== null || xclip.signalCode !== null) return;
    const gone = new Promise((r) => xclip.on("exit", r));
    xclip.kill("SIGTERM");
    await gone;
  }
  return {
    async copy(text) {
      await stop();
      xclip = spawn("xclip", ["-quiet", "-selection", "clipboard"], { env: env.vars, stdio: ["pipe", "ignore", "ignore"] });
      xclip.stdin.end(text);
    },
    stop,
  };
}
