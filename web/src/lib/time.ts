// Time windows against the wall clock. Stored and received times come from clocks that differ
// (this machine's before a correction, the service's, a peer's), so a time after now is not
// recent: counted as recent it would hold a window open until the clock caught up with it.

/** True when `t` (ms) lies less than `windowMs` before `now`; a time after now, or none, is not within. */
export function withinPast(t: number, windowMs: number, now: number = Date.now()): boolean {
  const age = now - t;
  return age >= 0 && age < windowMs;
}
