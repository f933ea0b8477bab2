import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { tabStops } from "./focus";

// Every open box's panel, the innermost last: only that one answers keys and holds the focus.
const openPanels: HTMLElement[] = [];
// How each open panel shows a notice of its own.
const noticeOf = new Map<HTMLElement, (text: string) => void>();

/** Shows the text inside the innermost open box, if any; false when no box is open. */
export function tellOpenDialog(text: string): boolean {
  const top = openPanels[openPanels.length - 1];
  const show = top && noticeOf.get(top);
  if (!show) return false;
  show(text);
  return true;
}

/**
 * Moves the focus to the next (or previous) stop inside the panel, wrapping at either end;
 * from outside it goes to the first (or last). A stop the engine will not focus (not drawn) is
 * passed over.
 */
function cycleFocus(panel: HTMLElement, backwards: boolean): void {
  const stops = tabStops(panel);
  const n = stops.length;
  const at = stops.indexOf(document.activeElement as HTMLElement);
  for (let step = 1; step <= n; step++) {
    const i = at < 0 ? (backwards ? n - step : step - 1) : (at + (backwards ? n - step : step)) % n;
    stops[i].focus();
    if (document.activeElement === stops[i]) return;
  }
  panel.focus();
}

/**
 * Makes the panel modal while mounted: it takes the focus (the given element, else what inside
 * already has it, else its first control), keeps Tab and Shift+Tab inside, closes on Escape,
 * keeps keys away from the page behind it and hands the focus back to its opener at the end.
 */
function useModalFocus(
  panel: RefObject<HTMLDivElement | null>,
  onClose: () => void,
  initialFocus?: RefObject<HTMLElement | null>,
): void {
  const close = useRef(onClose);
  close.current = onClose;
  // Read while rendering the first time: by the effects below a child may already hold the focus.
  const [opener] = useState(() => (typeof document === "undefined" ? null : document.activeElement));

  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    openPanels.push(el);
    const isTop = () => openPanels[openPanels.length - 1] === el;

    const wanted = initialFocus?.current;
    if (wanted) wanted.focus();
    if (!el.contains(document.activeElement)) cycleFocus(el, false);

    const onKey = (e: KeyboardEvent) => {
      if (!isTop()) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close.current();
      } else if (e.key === "Tab") {
        e.preventDefault();
        e.stopPropagation();
        cycleFocus(el, e.shiftKey);
      } else if (!el.contains(e.target as Node | null)) {
        // A key meant for something behind the box (a row's button) does nothing.
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const onFocusIn = (e: FocusEvent) => {
      if (isTop() && !el.contains(e.target as Node | null)) cycleFocus(el, false);
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn);
      const i = openPanels.lastIndexOf(el);
      if (i >= 0) openPanels.splice(i, 1);
      const now = document.activeElement;
      const focusLeftWithBox = !now || now === document.body || el.contains(now);
      if (focusLeftWithBox && opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
    };
    // One modal period per mount; the handlers read the latest callback through the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export interface ModalBoxProps {
  labelledBy: string;
  describedBy?: string;
  onClose: () => void;
  children: ReactNode;
  width?: number;
  /** Layout and padding of the panel. */
  className?: string;
  testId?: string;
  /** Takes the focus when the box opens; without it the first control does. */
  initialFocus?: RefObject<HTMLElement | null>;
}

/**
 * The one modal box of the app: a panel over a dimmed page. A click on the dimmed part or
 * Escape closes it (`onClose`), a click on the panel does not; the focus stays inside while it
 * is open, and keys pressed in it do not reach the page's own shortcuts.
 */
export function ModalBox({
  labelledBy,
  describedBy,
  onClose,
  children,
  width = 400,
  className = "p-5",
  testId = "modal-backdrop",
  initialFocus,
}: ModalBoxProps) {
  const panel = useRef<HTMLDivElement | null>(null);
  useModalFocus(panel, onClose, initialFocus);
  const [notice, setNotice] = useState("");
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    noticeOf.set(el, setNotice);
    return () => {
      noticeOf.delete(el);
    };
  }, []);

  return (
    <div
      className="modal-backdrop flex items-center justify-center"
      data-testid={testId}
      onClick={() => onClose()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        // Focusable itself, so a click on plain text inside keeps the focus in the box.
        tabIndex={-1}
        className={`modal-content w-full rounded-2xl outline-none ${className}`}
        style={{
          maxWidth: width,
          margin: "0 20px",
          background: "var(--bg-secondary)",
          border: "1px solid var(--border-secondary)",
          boxShadow: "var(--shadow-lg)",
        }}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
        {/* in the box from its start, so a refusal told while it is open is read inside it */}
        <p
          role="alert"
          data-testid="dialog-notice"
          className={notice ? "mt-3 mb-0 text-sm" : "m-0"}
          style={{ color: "var(--status-error)" }}
        >
          {notice}
        </p>
      </div>
    </div>
  );
}
