// Small helpers shared by the end-to-end files: filling the page's forms as a user would, and
// copying on the test's display as another program would.
import { spawn } from "node:child_process";

/** Types into a form field the way React notices (its own value setter, then an input event). */
export const fill = (app, label, value) =>
  app.execute(
    (label, value) => {
      const field = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === label)?.control;
      if (!field) return false;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    },
    label,
    value,
  );

/** Clicks the button with this text; false when there is none. */
export const clickButton = (app, text) =>
  app.execute((text) => {
    const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
    b?.click();
    return Boolean(b);
  }, text);

/**
 * The display's clipboard as a program sees it: `copy(text)` starts a foreground xclip that
 * owns the text until the next copy or `stop()`.
 */
export function xclipOwner(env) {
  let xclip = null;
  const stop = async () => {
    if (!xclip || xclip.exitCode !== null || xclip.signalCode !== null) return;
    const gone = new Promise((r) => xclip.on("exit", r));
    xclip.kill("SIGTERM");
    await gone;
  };
  return {
    async copy(text) {
      await stop();
      xclip = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i"], { env: env.vars, stdio: ["pipe", "ignore", "ignore"] });
      xclip.stdin.end(text);
    },
    stop,
  };
}
