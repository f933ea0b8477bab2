// The account's encryption policy, as the service pushes and reports it. Memory only.
import type { CryptoTransport } from "./transport";

export type E2eeMode = "off" | "shadow" | "opt_in" | "required";
const MODES: readonly string[] = ["off", "shadow", "opt_in", "required"];

export interface PolicyUpdateMessage {
  e2ee_mode?: unknown;
  e2ee_enabled?: unknown;
}

export class E2eePolicy {
  mode: E2eeMode = "off";
  flag = false;

  constructor(private readonly transport: () => Pick<CryptoTransport, "getE2eePolicy">) {}

  setE2eeMode(mode: unknown, flag?: unknown): void {
    const m: E2eeMode = typeof mode === "string" && MODES.includes(mode) ? (mode as E2eeMode) : "off";
    this.mode = m;
    if (m === "off" || m === "shadow") this.flag = false;
    else if (m === "required") this.flag = true;
    else if (typeof flag === "boolean") this.flag = flag;
  }

  applyPolicyUpdate(message: PolicyUpdateMessage): void {
    this.setE2eeMode(message.e2ee_mode ?? "off", message.e2ee_enabled);
  }

  /** Fetches the mode; any failure leaves the state as it was. */
  async refreshE2eeMode(): Promise<E2eeMode> {
    try {
      const reply = await this.transport().getE2eePolicy();
      this.setE2eeMode(reply?.mode ?? "off");
    } catch {
      // Keep what we had: a transient failure must not switch encryption off.
    }
    return this.mode;
  }

  isE2eeSendEnabledCached(): boolean {
    return this.flag && this.mode !== "off" && this.mode !== "shadow";
  }
}
