import { useEffect, useId, useRef, type Ref } from "react";
import { dangerButton, primaryButton } from "./buttons";
import { Icon } from "./Icon";
import { ModalBox, useEscapeKey } from "./ModalBox";
import { Spinner } from "./Spinner";

export interface ConfirmBoxProps {
  title: string;
  description: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: "default" | "danger";
  /** The confirm button is off and spins while the action runs. */
  busy?: boolean;
  /** Focus the box as soon as it shows: the action, or Cancel for a danger question. */
  autoFocus?: boolean;
  testId?: string;
  onConfirm: () => void;
  onCancel: () => void;
  panelRef?: Ref<HTMLDivElement>;
  confirmRef?: Ref<HTMLButtonElement>;
  cancelRef?: Ref<HTMLButtonElement>;
}

/** The question box itself: a mark, the question, Cancel and the action; Escape or the backdrop cancel. */
export function ConfirmBox({
  title,
  description,
  confirmLabel = "Confirm",
  cancelLabel = "Cancel",
  variant = "default",
  busy = false,
  autoFocus,
  testId,
  onConfirm,
  onCancel,
  panelRef,
  confirmRef,
  cancelRef,
}: ConfirmBoxProps) {
  const titleId = useId();
  const descId = useId();
  useEscapeKey(onCancel);
  const danger = variant === "danger";

  return (
    <ModalBox
      labelledBy={titleId}
      describedBy={descId}
      onClose={onCancel}
      width={380}
      className="p-6 text-center"
      testId={testId}
      panelRef={panelRef}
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
          ref={cancelRef}
          type="button"
          autoFocus={autoFocus && danger}
          className="flex-1 cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium"
          style={{ background: "var(--bg-tertiary)", color: "var(--text-secondary)" }}
          onClick={() => onCancel()}
        >
          {cancelLabel}
        </button>
        <button
          ref={confirmRef}
          type="button"
          autoFocus={autoFocus && !danger}
          disabled={busy}
          className={`flex flex-1 items-center justify-center gap-2 rounded-lg border-0 px-4 py-2 text-sm font-semibold ${busy ? "cursor-not-allowed" : "cursor-pointer"}`}
          style={{ ...(danger ? dangerButton : primaryButton), opacity: busy ? 0.6 : 1 }}
          onClick={() => onConfirm()}
        >
          {busy && <Spinner size={12} />}
          {confirmLabel}
        </button>
      </div>
    </ModalBox>
  );
}

export interface ConfirmDialogProps
  extends Omit<ConfirmBoxProps, "autoFocus" | "testId" | "panelRef" | "confirmRef" | "cancelRef"> {
  isOpen: boolean;
}

const FOCUS_DELAY_MS = 50;

/** A modal question. It never closes itself: the caller closes it from its callbacks. */
export function ConfirmDialog({ isOpen, ...box }: ConfirmDialogProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const danger = box.variant === "danger";

  // Focus starts on the action, or on Cancel when the action destroys something, so that
  // Enter never deletes at once; Tab keeps the focus among the box's buttons.
  useEffect(() => {
    if (!isOpen) return;
    const timer = setTimeout(() => (danger ? cancelRef : confirmRef).current?.focus(), FOCUS_DELAY_MS);
    const onKey = (e: KeyboardEvent) => {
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
  }, [isOpen, danger]);

  if (!isOpen) return null;
  return <ConfirmBox {...box} testId="confirm-backdrop" panelRef={panelRef} confirmRef={confirmRef} cancelRef={cancelRef} />;
}
