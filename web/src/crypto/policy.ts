// The account's encryption policy, as the service pushes and reports it. The last policy seen
// for an account is remembered (it is no secret) so a restart starts from it, not from a guess.
import { ApiError } from "../api/errors";
import type { CryptoTransport } from "./transport";
import type { LocalStore } from "./storage";

export type E2eeMode = "off" | "shadow" | "opt_in" | "required";
const MODES: readonly string[] = ["off", "shadow", "opt_in", "required"];
export const POLICY_KEY_PREFIX = "nembrook.e2ee.policy.v1.";

export interface PolicyUpdateMessage {
  e2ee_mode?: unknown;
  e2ee_enabled?: unknown;
}

function modeOf(mode: unknown): E2eeMode {
  return typeof mode === "string" && MODES.includes(mode) ? (mode as E2eeMode) : "off";
}

/** The service says the policy is not there and will not be (as opposed to failing for now). */
function isLastingRefusal(e: unknown): boolean {
  return e instanceof ApiError && (e.status === 404 || e.status === 410);
}

export class E2eePolicy {
  mode: E2eeMode = "off";
  flag = false;
  /** False until the service has told us (now or in an earlier run) what this account asks for. */
  known = false;
  private account: string | null = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly transport: () => Pick<CryptoTransport, "getE2eePolicy">,
    private readonly store: LocalStore | null = null,
  ) {}

  /** Switches to an account's remembered policy; an account never seen starts unknown. */
  selectAccount(accountId: string | null): void {
    if (accountId === this.account) return;
    this.account = accountId;
    this.mode = "off";
    this.flag = false;
    this.known = false;
    if (accountId && this.store) {
      try {
        const saved = JSON.parse(this.store.get(POLICY_KEY_PREFIX + accountId) ?? "null");
        if (saved && typeof saved === "object" && MODES.includes(saved.mode) && typeof saved.flag === "boolean") {
          this.mode = saved.mode;
          this.flag = saved.flag;
          this.known = true;
        }
      } catch {
        // unreadable: unknown, as for a new account
      }
    }
    this.changed();
  }

  /** Called after every change of the policy or of its being known. */
  onChange(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    for (const fn of [...this.listeners]) fn();
  }

  setE2eeMode(mode: unknown, flag?: unknown): void {
    const m = modeOf(mode);
    this.mode = m;
    if (m === "off" || m === "shadow") this.flag = false;
    else if (m === "required") this.flag = true;
    else if (typeof flag === "boolean") this.flag = flag;
    this.known = true;
    if (this.account && this.store) {
      this.store.set(POLICY_KEY_PREFIX + this.account, JSON.stringify({ mode: this.mode, flag: this.flag }));
    }
    this.changed();
  }

  applyPolicyUpdate(message: PolicyUpdateMessage): void {
    this.setE2eeMode(message.e2ee_mode ?? "off", message.e2ee_enabled);
  }

  /** Fetches the mode; any failure leaves the state as it was. */
  async refreshE2eeMode(): Promise<E2eeMode> {
    const account = this.account;
    try {
      const reply = await this.transport().getE2eePolicy();
      // An answer for the account that was signed in when we asked is no answer for the next.
      if (this.account === account) this.setE2eeMode(reply?.mode ?? "off");
    } catch (e) {
      // Keep what we had: a transient failure must not switch encryption off. A service that
      // has no policy for the account at all answers as one without a mode would, unless a
      // policy is remembered: that stays.
      if (isLastingRefusal(e) && this.account === account && !this.known) this.setE2eeMode("off");
    }
    return this.mode;
  }

  isE2eeSendEnabledCached(): boolean {
    return this.flag && this.mode !== "off" && this.mode !== "shadow";
  }
}
