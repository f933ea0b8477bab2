import { useEffect, useId, useRef } from "react";
import { Icon } from "./Icon";

export interface ConfirmDialogProps {
  isOpen: boolean;
  title: string;
  description: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: "default" | "danger";
  onConfirm: () => void;
  onCancel: () => void;
}

const FOCUS_DELAY_MS = 50;

/** A modal question. It never closes itself: the caller closes it from its callbacks. */
export function ConfirmDialog({
  isOpen,
  title,
  description,
  confirmLabel = "Confirm",
  cancelLabel = "Cancel",
  variant = "default",
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const titleId = useId();
  const descId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  // The key listener lives for one open period; it reads the caller's latest callback.
  const cancelRef = useRef(onCancel);
  cancelRef.current = onCancel;

  useEffect(() => {
    if (!isOpen) return;
    const timer = setTimeout(() => confirmRef.current?.focus(), FOCUS_DELAY_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        cancelRef.current();
        return;
      }
      if (e.key !== "Tab" || !panelRef.current) return;
      const buttons = Array.from(panelRef.current.querySelectorAll<HTMLButtonElement>("button")).filter(
        (b) => !b.disabled,
      );
      if (buttons.length === 0) return;
      const first = buttons[0];
      const last = buttons[buttons.length - 1];
      const current = document.activeElement;
      if (!e.shiftKey && current === last) {
        e.preventDefault();
        first.focus();
      } else if (e.shiftKey && current === first) {
        e.preventDefault();
        last.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("keydown", onKey);
    };
  }, [isOpen]);

  if (!isOpen) return null;
  const danger = variant === "danger";

  return (
    <div className="modal-backdrop flex items-center justify-center" onClick={() => onCancel()} data-testid="confirm-backdrop">
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descId}
        className="modal-content w-full rounded-2xl p-6 text-center"
        style={{
          maxWidth: 380,
          margin: "0 20px",
          background: "var(--bg-secondary)",
          border: "1px solid var(--border-secondary)",
          boxShadow: "var(--shadow-lg)",
        }}
        onClick={(e) => e.stopPropagation()}
      >
        <div
          className="mx-auto mb-4 flex items-center justify-center rounded-xl"
          style={{
            width: 48,
            height: 48,
            background: danger ? "rgba(255, 59, 48, 0.12)" : "rgba(90, 200, 250, 0.15)",
            color: danger ? "var(--status-error)" : "var(--text-accent)",
          }}
        >
          <Icon name={danger ? "alert-triangle" : "info"} size={24} />
        </div>
        <h2 id={titleId} className="mb-2 text-base font-semibold" style={{ color: "var(--text-primary)" }}>
          {title}
        </h2>
        <p id={descId} className="mb-6 text-sm" style={{ color: "var(--text-secondary)" }}>
          {description}
        </p>
        <div className="flex gap-3">
          <button
            type="button"
            className="flex-1 cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium"
            style={{ background: "var(--bg-tertiary)", color: "var(--text-secondary)" }}
            onClick={() => onCancel()}
          >
            {cancelLabel}
          </button>
          <button
            ref={confirmRef}
            type="button"
            className="flex-1 cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-semibold"
            style={
              danger
                ? { background: "var(--btn-danger)", color: "var(--btn-danger-text)" }
                : { background: "var(--btn-primary)", color: "var(--btn-primary-text)" }
            }
            onClick={() => onConfirm()}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
