// Ends the program of a run at once, as a crash would: no page hide, no last write.
import assert from "node:assert/strict";
import { readFileSync, readlinkSync } from "node:fs";
import { programPath, waitFor } from "./harness.mjs";

const childrenOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").split(" ").filter(Boolean).map(Number);
  } catch {
    return [];
  }
};

const isProgram = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`) === programPath;
  } catch {
    return false; // ended (a zombie has no exe link)
  }
};

/** The program's process below the driver of `app`. */
export function programPid(app) {
  const below = [];
  for (let todo = [app.driver.proc.pid]; todo.length; ) below.push(...(todo = todo.flatMap(childrenOf)));
  const program = below.find(isProgram);
  assert.ok(program, "the program's process");
  return program;
}

/** SIGKILL to the program of `app` (found beforehand with programPid, or now); resolves once it ended. */
export async function killProgram(app, pid = programPid(app)) {
  process.kill(pid, "SIGKILL");
  await waitFor(() => !isProgram(pid), { message: "the program ended" });
}
