// The building blocks of the settings screen: cards, rows, switches, steppers and its dialogs.
import { useId, type MouseEvent, type ReactNode, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmBox, Icon, Spinner, primaryButton, secondaryButton } from "../../widgets";

export function SettingsSection({
  title,
  icon,
  children,
  headingRef,
}: {
  title: string;
  icon: string;
  children: ReactNode;
  /** Given when the focus may be put on the heading (once the last row of the card is gone). */
  headingRef?: Ref<HTMLHeadingElement>;
}) {
  const headingId = useId();
  return (
    <section
      aria-labelledby={headingId}
      className="rounded-2xl"
      style={{ background: "var(--card-bg)", border: "1px solid var(--card-border)", boxShadow: "var(--shadow-sm)" }}
    >
      <h2
        id={headingId}
        ref={headingRef}
        tabIndex={headingRef ? -1 : undefined}
        className="m-0 flex outline-none items-center gap-2 px-4 pt-3.5 pb-2 text-[11px] font-semibold uppercase"
        style={{ color: "var(--text-muted)", letterSpacing: "0.08em" }}
      >
        <Icon name={icon} size={13} />
        <span dir="auto">{title}</span>
      </h2>
      <div className="flex flex-col px-4 pb-1.5">{children}</div>
    </section>
  );
}

export function SettingsRow({
  label,
  description,
  children,
  testId,
}: {
  label: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <div
      className="flex items-center gap-4 py-2.5"
      style={{ borderTop: "1px solid var(--border-secondary)" }}
      data-testid={testId ?? "settings-row"}
    >
      <div className="min-w-0 flex-1">
        {/* Fixed English texts and figures keep their own order inside an Arabic screen. */}
        <div dir="auto" className="text-sm font-medium" style={{ color: "var(--text-primary)" }}>
          {label}
        </div>
        {description !== undefined && description !== "" && (
          <div dir="auto" className="mt-0.5 text-xs" style={{ color: "var(--text-secondary)" }}>
            {description}
          </div>
        )}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}

/** A switch: a click asks for the opposite state, unless it is disabled. */
export function Toggle({
  on,
  onChange,
  disabled = false,
  label,
}: {
  on: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      aria-disabled={disabled || undefined}
      onClick={() => {
        if (!disabled) onChange(!on);
      }}
      className={`relative shrink-0 rounded-full border-0 p-0 transition-colors ${disabled ? "cursor-not-allowed" : "cursor-pointer"}`}
      style={{
        width: 40,
        height: 24,
        background: on ? "var(--toggle-bg-on)" : "var(--toggle-bg-off)",
        opacity: disabled ? 0.4 : 1,
      }}
    >
      <span
        aria-hidden="true"
        className="absolute rounded-full transition-transform"
        style={{
          top: 2,
          left: 2,
          width: 20,
          height: 20,
          background: "#fff",
          boxShadow: "0 1px 3px #0000004d",
          transform: on ? "translateX(16px)" : "translateX(0)",
        }}
      />
    </button>
  );
}

export function NumberStepper({
  value,
  min,
  max,
  step = 1,
  onChange,
  label,
}: {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (next: number) => void;
  label: string;
}) {
  const { t } = useTranslation();
  const atMin = value <= min;
  const atMax = value >= max;
  const button = (disabled: boolean) =>
    `flex items-center justify-center rounded-md border-0 p-1 ${disabled ? "cursor-not-allowed" : "cursor-pointer"}`;
  const style = (disabled: boolean) => ({
    width: 26,
    height: 26,
    background: "var(--btn-secondary)",
    color: "var(--btn-secondary-text)",
    opacity: disabled ? 0.4 : 1,
  });
  return (
    <div className="flex items-center gap-1.5" role="group" aria-label={label}>
      <button
        type="button"
        aria-label={t("a11y.decrease", { setting: label })}
        disabled={atMin}
        onClick={() => onChange(Math.max(min, value - step))}
        className={button(atMin)}
        style={style(atMin)}
      >
        <Icon name="minus" size={14} />
      </button>
      <span
        className="text-center text-sm font-semibold tabular-nums"
        style={{ minWidth: 44, color: "var(--text-primary)" }}
        data-testid="stepper-value"
        // Said when a press changes it.
        aria-live="polite"
        aria-atomic="true"
      >
        {value}
      </span>
      <button
        type="button"
        aria-label={t("a11y.increase", { setting: label })}
        disabled={atMax}
        onClick={() => onChange(Math.min(max, value + step))}
        className={button(atMax)}
        style={style(atMax)}
      >
        <Icon name="plus" size={14} />
      </button>
    </div>
  );
}

export function SmallButton({
  children,
  onClick,
  disabled = false,
  busy = false,
  tone = "secondary",
}: {
  children: ReactNode;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  disabled?: boolean;
  /** Its action runs: presses do nothing, and the button spins but keeps the focus. */
  busy?: boolean;
  tone?: "primary" | "secondary" | "danger";
}) {
  const off = disabled || busy;
  const colors =
    tone === "primary"
      ? primaryButton
      : tone === "danger"
        ? { background: "color-mix(in srgb, var(--status-error) 12%, transparent)", color: "var(--status-error)" }
        : secondaryButton;
  return (
    <button
      type="button"
      disabled={disabled}
      // Not `disabled` while busy: a disabled button drops the focus.
      aria-disabled={busy || undefined}
      aria-busy={busy || undefined}
      onClick={(e) => {
        if (!busy) onClick(e);
      }}
      className={`inline-flex items-center gap-1.5 rounded-lg border-0 px-3 py-1.5 text-xs font-semibold ${off ? "cursor-not-allowed" : "cursor-pointer"}`}
      style={{ ...colors, opacity: off ? 0.5 : 1 }}
    >
      {busy && <Spinner size={10} />}
      {children}
    </button>
  );
}

/** The screen's questions: all of them ask before something is undone or lost. */
export function SettingsDialog({
  text,
  ...box
}: {
  title: string;
  text: string;
  confirmLabel: string;
  busy?: boolean;
  onConfirm: () => void | Promise<unknown>;
  onCancel: () => void;
}) {
  return <ConfirmBox {...box} description={text} variant="danger" testId="dialog-backdrop" />;
}
