import { useCallback, useEffect, useRef, useState } from "react";
import { Icon } from "./Icon";
import { tellOpenDialog } from "./ModalBox";

export interface ToastState {
  text: string;
  seq: number;
  /** Tells of a failure: drawn with a warning mark instead of the screen's own. */
  failed?: boolean;
}

export interface ToastOptions {
  failed?: boolean;
}

/** One toast at a time; a new text replaces the old one and gets its own full time. */
export function useToast(ms: number): [ToastState | null, (text: string, options?: ToastOptions) => void] {
  const [toast, setToast] = useState<ToastState | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const show = useCallback(
    (text: string, options: ToastOptions = {}) => {
      // An action that finishes after the screen went away has nobody to tell.
      if (!mounted.current) return;
      if (timer.current) clearTimeout(timer.current);
      // A modal box hides the page from assistive technology: a failure is said inside it too.
      if (options.failed) tellOpenDialog(text);
      seq.current += 1;
      setToast(options.failed ? { text, seq: seq.current, failed: true } : { text, seq: seq.current });
      timer.current = setTimeout(() => {
        timer.current = null;
        setToast(null);
      }, ms);
    },
    [ms],
  );

  return [toast, show];
}

/**
 * The pill at the bottom; it sits above open dialogs, whose actions report through it too. The
 * live region is there before its first text (screen readers announce changes to a region they
 * already know, not a region that arrives with its text); each toast is a new node in it.
 */
export function Toast({ toast, icon }: { toast: ToastState | null; icon?: string }) {
  const mark = toast?.failed ? "alert-triangle" : icon;
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="toast-region"
      className="pointer-events-none fixed inset-x-0 bottom-5 z-[1100] flex justify-center"
    >
      {toast && (
        <div
          key={toast.seq}
          data-testid="toast"
          className="toast flex items-center gap-2 rounded-full px-4 py-2 text-sm font-medium"
          style={{ background: "var(--btn-primary)", color: "var(--btn-primary-text)", boxShadow: "var(--shadow-lg)" }}
        >
          {mark && <Icon name={mark} size={14} />}
          <span>{toast.text}</span>
        </div>
      )}
    </div>
  );
}
