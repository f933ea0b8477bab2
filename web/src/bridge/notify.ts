// The front end's one way to a desktop notification.
import { call } from "./index";

/** Shows a desktop notification; never waited for, never fails. */
export function sendOsNotification(title: string, body: string): void {
  try {
    void call("send_notification", { title, body }).catch(() => undefined);
  } catch {
    // no bridge: nothing to show it with
  }
}
