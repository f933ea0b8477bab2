// Items that wait for the account's policy or its device list say so when the wait is long: one
// notice per wait, naming what is missing, and a status that does not read as all is well while
// it lasts. Time without a socket does not count: then the items wait for the socket.
import { sendOsNotification } from "../bridge/notify";
import { i18n } from "../shell/i18n";
import type { Missing } from "./askAgain";

/** A wait longer than this is told. */
export const LONG_WAIT_MS = 60000;
/** How often a told wait looks whether it is over. */
const RECHECK_MS = 5000;

const TEXTS: Record<Missing, string> = {
  policy: "clipboard.waitingForPolicy",
  devices: "clipboard.waitingForDevices",
};

export interface WaitNoticeDeps {
  /** What the waiting items still need, or null when nothing waits for it. */
  missing(): Missing | null;
  /** Whether a socket is open. */
  open(): boolean;
  /** The wait became long, or ended after being long. */
  long(waiting: boolean): void;
}

export class WaitNotice {
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** When the socket-open wait began. */
  private since: number | null = null;
  private told = false;
  private stopped = false;

  constructor(
    private readonly deps: WaitNoticeDeps,
    private readonly now: () => number = Date.now,
  ) {}

  /** Items may have started or stopped waiting. */
  check(): void {
    if (this.stopped) return;
    if (this.deps.missing() === null) {
      this.end();
      return;
    }
    if (!this.deps.open()) {
      this.since = null; // counted again from the next socket
      this.schedule(RECHECK_MS);
      return;
    }
    const now = this.now();
    this.since ??= now;
    const left = this.since + LONG_WAIT_MS - now;
    if (left > 0 || this.told) {
      this.schedule(this.told ? RECHECK_MS : left);
      return;
    }
    const what = this.deps.missing()!;
    this.told = true;
    const text = i18n.t(TEXTS[what]);
    console.warn(`[sync] copied items wait for the ${what === "policy" ? "account's policy" : "device list"}`);
    sendOsNotification("Nembrook", text);
    this.deps.long(true);
    this.schedule(RECHECK_MS);
  }

  stop(): void {
    this.stopped = true;
    this.cancel();
  }

  private end(): void {
    this.cancel();
    this.since = null;
    if (!this.told) return;
    this.told = false;
    this.deps.long(false);
  }

  private schedule(ms: number): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.check();
    }, ms);
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
