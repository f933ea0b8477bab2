// A headless Wayland compositor with the data-control protocol, for the clipboard tests and
// benchmarks (the program's window itself stays on the test's X display). It refuses to run as
// root, so it runs as nobody then (root clients still reach its socket), in a folder of its own.
import { spawn } from "node:child_process";
import { chmod, chown, mkdtemp, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { waitFor } from "./harness.mjs";

/** Starts sway headless; resolves with its socket path and `stop()`. */
export async function startCompositor() {
  const dir = await mkdtemp(path.join(tmpdir(), "nembrook-e2e-wayland-"));
  const asRoot = process.getuid() === 0;
  const config = path.join(dir, "config");
  await writeFile(config, "xwayland disable\n");
  await chmod(config, 0o644);
  if (asRoot) await chown(dir, 65534, 65534);
  await chmod(dir, 0o700);
  const argv = [...(asRoot ? ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] : []), "sway", "-c", config];
  const proc = spawn(argv[0], argv.slice(1), {
    stdio: "ignore",
    env: {
      PATH: "/usr/bin:/bin",
      HOME: dir,
      XDG_RUNTIME_DIR: dir,
      WLR_BACKENDS: "headless",
      WLR_RENDERER: "pixman",
      WLR_LIBINPUT_NO_DEVICES: "1",
    },
  });
  const exited = new Promise((r) => proc.on("exit", r));
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
    await exited;
    await rm(dir, { recursive: true, force: true });
  };
  try {
    const name = await waitFor(async () => {
      const names = await readdir(dir);
      const wayland = names.find((n) => n.startsWith("wayland-") && !n.endsWith(".lock"));
      return names.some((n) => n.startsWith("sway-ipc.")) && wayland;
    }, { message: "compositor socket" });
    return { stop, socket: path.join(dir, name) };
  } catch (e) {
    await stop();
    throw e;
  }
}
