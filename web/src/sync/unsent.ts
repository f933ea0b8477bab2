// Copied items that will never reach the other devices: dropped by a bound, or left by a session
// whose account cannot be told. Each loss is said once, with how many: a burst of drops (230
// copies while a device cannot be reached) becomes one notice, given once the burst is over.
import { i18n } from "../shell/i18n";
import { sendOsNotification } from "../bridge/notify";

/** Drops closer together than this are one burst, told in one notice. */
export const UNSENT_NOTICE_DELAY_MS = 2000;

type Loss = "overflow" | "notSent" | "refused";

const TEXTS: Record<Loss, string> = {
  overflow: "clipboard.outboxOverflow",
  notSent: "clipboard.notSent",
  refused: "clipboard.sendRefused",
};

export class UnsentNotice {
  private counts: Record<Loss, number> = { overflow: 0, notSent: 0, refused: 0 };
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** `limit` is the bound that dropped them, for the text. */
  constructor(private readonly limit: number) {}

  /** Items the bound of what waits dropped, oldest first. */
  overflow(count: number): void {
    this.add("overflow", count);
  }

  /** Items that waited and cannot be sent at all. */
  notSent(count: number): void {
    this.add("notSent", count);
  }

  /** Items the service would not take, tried a few times and given up. */
  refused(count: number): void {
    this.add("refused", count);
  }

  /** Ends the notice's timer; what was not told yet is told now. */
  dispose(): void {
    if (this.timer !== null) this.tell();
  }

  private add(loss: Loss, count: number): void {
    if (count <= 0) return;
    this.counts[loss] += count;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.tell(), UNSENT_NOTICE_DELAY_MS);
  }

  private tell(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    for (const loss of ["overflow", "notSent", "refused"] as const) {
      const count = this.counts[loss];
      if (count === 0) continue;
      this.counts[loss] = 0;
      const text = i18n.t(TEXTS[loss], { count, limit: this.limit });
      console.warn(`[sync] ${count} copied item(s) did not reach the other devices (${loss})`);
      sendOsNotification("Nembrook", text);
    }
  }
}
