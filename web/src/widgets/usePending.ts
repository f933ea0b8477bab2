// One run at a time per key: a second press while the action runs does nothing.
import { useCallback, useEffect, useRef, useState } from "react";

/**
 * `run(key, action)` calls the action unless one under that key is still running; an action that
 * returns a promise holds its key until the promise settles (its outcome is the caller's to tell).
 * The returned set is the keys running now, for drawing.
 */
export function usePending<K>(): [ReadonlySet<K>, (key: K, action: () => unknown) => void] {
  // A ref as well as the state: two presses can come before the re-render that shows the state.
  const running = useRef(new Set<K>());
  const [shown, setShown] = useState<ReadonlySet<K>>(() => new Set());
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback((key: K, action: () => unknown) => {
    if (running.current.has(key)) return;
    const result = action();
    if (!(result instanceof Promise)) return;
    running.current.add(key);
    setShown(new Set(running.current));
    const done = () => {
      running.current.delete(key);
      if (mounted.current) setShown(new Set(running.current));
    };
    result.then(done, done);
  }, []);

  return [shown, run];
}
