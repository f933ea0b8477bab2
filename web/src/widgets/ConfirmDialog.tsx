import { useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dangerButton, primaryButton } from "./buttons";
import { Icon } from "./Icon";
import { ModalBox } from "./ModalBox";
import { Spinner } from "./Spinner";
import { usePending } from "./usePending";

export interface ConfirmBoxProps {
  title: string;
  description: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: "default" | "danger";
  /** The confirm button is off and spins while the action runs. */
  busy?: boolean;
  testId?: string;
  /** An action that returns a promise keeps the box busy until it settles. */
  onConfirm: () => void | Promise<unknown>;
  onCancel: () => void;
}

/**
 * The question box itself: a mark, the question, Cancel and the action; Escape or the backdrop
 * cancel. The focus starts on the action, or on Cancel when the action destroys something, so
 * that Enter never deletes at once. One confirmation runs the action once: while it runs (its
 * promise, or `busy`) the confirm button is off and further presses do nothing, and the box stays:
 * Cancel, Escape and the backdrop only say that the request was sent, for its answer closes it.
 */
export function ConfirmBox({
  title,
  description,
  confirmLabel = "Confirm",
  cancelLabel = "Cancel",
  variant = "default",
  busy = false,
  testId,
  onConfirm,
  onCancel,
}: ConfirmBoxProps) {
  const titleId = useId();
  const descId = useId();
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const danger = variant === "danger";
  const [pending, run] = usePending<"confirm">();
  const off = busy || pending.size > 0;
  const { t } = useTranslation();
  const [waitNote, setWaitNote] = useState(false);

  // The caller tells the outcome; the box only waits for it.
  const confirm = () => {
    if (!busy) run("confirm", onConfirm);
  };
  const cancel = () => {
    if (off) setWaitNote(true);
    else onCancel();
  };

  return (
    <ModalBox
      labelledBy={titleId}
      describedBy={descId}
      onClose={cancel}
      width={380}
      className="p-6 text-center"
      testId={testId}
      initialFocus={danger ? cancelRef : confirmRef}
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
      {/* present from the start, so the note is announced when it appears */}
      <p aria-live="polite" data-testid="confirm-wait" className="-mt-3 mb-4 text-xs" style={{ color: "var(--text-secondary)" }}>
        {off && waitNote ? t("common.alreadySent") : ""}
      </p>
      <div className="flex gap-3">
        <button
          ref={cancelRef}
          type="button"
          className="flex-1 cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium"
          aria-disabled={off || undefined}
          style={{ background: "var(--bg-tertiary)", color: "var(--text-secondary)", opacity: off ? 0.6 : 1 }}
          onClick={cancel}
        >
          {cancelLabel}
        </button>
        <button
          ref={confirmRef}
          type="button"
          // Not `disabled`: a disabled button drops the focus, and the keyboard would lose its place.
          aria-disabled={off || undefined}
          aria-busy={off || undefined}
          className={`flex flex-1 items-center justify-center gap-2 rounded-lg border-0 px-4 py-2 text-sm font-semibold ${off ? "cursor-not-allowed" : "cursor-pointer"}`}
          style={{ ...(danger ? dangerButton : primaryButton), opacity: off ? 0.6 : 1 }}
          onClick={confirm}
        >
          {off && <Spinner size={12} />}
          {confirmLabel}
        </button>
      </div>
    </ModalBox>
  );
}

export interface ConfirmDialogProps extends Omit<ConfirmBoxProps, "testId"> {
  isOpen: boolean;
}

/** A modal question. It never closes itself: the caller closes it from its callbacks. */
export function ConfirmDialog({ isOpen, ...box }: ConfirmDialogProps) {
  if (!isOpen) return null;
  return <ConfirmBox {...box} testId="confirm-backdrop" />;
}
