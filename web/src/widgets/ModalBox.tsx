import { useEffect, useRef, type ReactNode, type Ref } from "react";

/** Calls the latest handler on Escape for as long as the caller is mounted. */
export function useEscapeKey(onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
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
  panelRef?: Ref<HTMLDivElement>;
}

/** A panel over a dimmed page; a click on the dimmed part closes it, one on the panel does not. */
export function ModalBox({
  labelledBy,
  describedBy,
  onClose,
  children,
  width = 400,
  className = "p-5",
  testId = "modal-backdrop",
  panelRef,
}: ModalBoxProps) {
  return (
    <div className="modal-backdrop flex items-center justify-center" data-testid={testId} onClick={() => onClose()}>
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        className={`modal-content w-full rounded-2xl ${className}`}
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
      </div>
    </div>
  );
}
