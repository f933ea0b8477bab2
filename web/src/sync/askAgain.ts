// Items wait to be built until the account's policy (and, to seal, its device list) is known.
// The socket asks for both when it opens; when that answer fails, nothing else would ask until
// the next socket, so while items wait the missing answer is asked for again, with the socket's
// back-off: a failure for a moment delays them by seconds, a longer one costs a request a minute.
import { reconnectDelay } from "./connection";

export type Missing = "policy" | "devices";

export interface AskAgainDeps {
  /** What the waiting items still need, or null when nothing waits or all is known. */
  missing(): Missing | null;
  /** Asks the service for it; settles when the answer has been taken (or failed). */
  ask(what: Missing): Promise<unknown>;
  /** Whether a socket is open: without one the items could not leave anyway, and its open asks. */
  open(): boolean;
  random: () => number;
}

export class AskAgain {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private asking: Promise<unknown> | null = null;
  private retries = 0;
  private stopped = false;

  constructor(private readonly deps: AskAgainDeps) {}

  /** A socket opened and asks for both itself (`requests`); the back-off starts over. */
  opened(requests: Promise<unknown>): void {
    this.cancel();
    this.retries = 0;
    this.follow(requests);
  }

  /** Items may have started waiting, or an answer may have come: asks again later if still needed. */
  check(): void {
    if (this.stopped || this.asking || this.timer !== null || !this.deps.open()) return;
    if (this.deps.missing() === null) {
      this.retries = 0; // answered: a later wait starts the back-off over
      return;
    }
    const delay = reconnectDelay(this.retries, Math.floor(this.deps.random() * 1000));
    this.retries++;
    this.timer = setTimeout(() => {
      this.timer = null;
      const what = this.deps.open() ? this.deps.missing() : null;
      if (what && !this.stopped) this.follow(this.deps.ask(what));
    }, delay);
  }

  stop(): void {
    this.stopped = true;
    this.cancel();
  }

  private follow(request: Promise<unknown>): void {
    const p = request.catch(() => undefined).finally(() => {
      if (this.asking !== p) return;
      this.asking = null;
      this.check();
    });
    this.asking = p;
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.asking = null;
  }
}
