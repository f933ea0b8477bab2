// Small pieces the account screens draw alike.
import type { ReactNode } from "react";
import { Icon, Spinner } from "../../widgets";

type Tone = "error" | "success" | "info";

const TONE: Record<Tone, { color: string; icon: string }> = {
  error: { color: "var(--status-error)", icon: "alert-triangle" },
  success: { color: "var(--status-success)", icon: "check" },
  info: { color: "var(--status-info)", icon: "info" },
};

/** A tinted box with an icon: red for errors, green for results. */
export function MessageBox({ tone, children, testId }: { tone: Tone; children: ReactNode; testId?: string }) {
  const { color, icon } = TONE[tone];
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      data-testid={testId}
      data-tone={tone}
      className="animate-slide-down flex items-start gap-2 rounded-lg px-3 py-2.5 text-sm"
      style={{
        color,
        background: `color-mix(in srgb, ${color} 10%, transparent)`,
        border: `1px solid color-mix(in srgb, ${color} 28%, transparent)`,
      }}
    >
      <Icon name={icon} size={16} className="mt-0.5 shrink-0" />
      <span className="min-w-0 break-words" data-selectable>
        {children}
      </span>
    </div>
  );
}

/** A check box drawn by us, so it follows the theme; it is a real checkbox for assistive technology. */
export function CheckBox({
  checked,
  onChange,
  children,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      onClick={() => onChange(!checked)}
      className="flex w-full cursor-pointer items-center gap-2.5 border-0 bg-transparent p-0 text-start text-sm"
      style={{ color: "var(--text-secondary)" }}
    >
      <span
        aria-hidden="true"
        className="flex shrink-0 items-center justify-center rounded"
        style={{
          width: 18,
          height: 18,
          border: `1.5px solid ${checked ? "var(--btn-primary)" : "var(--border-primary)"}`,
          background: checked ? "var(--btn-primary)" : "var(--input-bg)",
          color: "var(--btn-primary-text)",
        }}
      >
        {checked && <Icon name="check" size={12} />}
      </span>
      <span>{children}</span>
    </button>
  );
}

/** The filled primary button with an optional spinner; dimmed while disabled. */
export function PrimaryButton({
  children,
  loading = false,
  disabled = false,
  type = "button",
  onClick,
  className = "",
}: {
  children: ReactNode;
  loading?: boolean;
  disabled?: boolean;
  type?: "button" | "submit";
  onClick?: () => void;
  className?: string;
}) {
  const off = disabled || loading;
  return (
    <button
      type={type}
      disabled={off}
      aria-busy={loading || undefined}
      onClick={onClick}
      className={`flex w-full items-center justify-center gap-2 rounded-lg border-0 px-4 py-2.5 text-sm font-semibold ${
        off ? "cursor-not-allowed" : "cursor-pointer hover:opacity-90"
      } ${className}`}
      style={{ background: "var(--btn-primary)", color: "var(--btn-primary-text)", opacity: off ? 0.55 : 1 }}
    >
      {loading && <Spinner size={15} />}
      {children}
    </button>
  );
}

/** A plain text button for the small links under the forms. */
export function LinkButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="cursor-pointer border-0 bg-transparent p-0 text-sm font-medium hover:underline"
      style={{ color: "var(--text-accent)" }}
    >
      {children}
    </button>
  );
}

/** The rounded tile that carries a screen's mark above its title. */
export function MarkTile({ icon, size = 72, children }: { icon?: string; size?: number; children?: ReactNode }) {
  return (
    <div
      className="mx-auto flex items-center justify-center"
      style={{
        width: size,
        height: size,
        borderRadius: size * 0.28,
        background: "var(--btn-primary)",
        color: "var(--btn-primary-text)",
        boxShadow: "var(--shadow-lg)",
        animation: "nb-scale-in 0.6s cubic-bezier(0.2, 0.9, 0.3, 1.1) both",
      }}
    >
      {children ?? (icon ? <Icon name={icon} size={Math.round(size * 0.45)} /> : null)}
    </div>
  );
}

/** The card the account screens hold their forms in; it slides up as the screen opens. */
export function AuthCard({ children, className = "", slide = "0.5s" }: { children: ReactNode; className?: string; slide?: string }) {
  return (
    <div
      className={`rounded-2xl p-6 ${className}`}
      style={{
        background: "var(--card-bg)",
        border: "1px solid var(--card-border)",
        boxShadow: "var(--shadow-md)",
        animation: `nb-slide-up ${slide} ease backwards`,
      }}
    >
      {children}
    </div>
  );
}

/** The centred column of the sign-in screens: mark, title and a line under it, then the card. */
export function AuthPage({
  mark,
  title,
  subtitle,
  intro,
  cardClassName,
  width = 400,
  children,
  after,
}: {
  mark: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  /** Header text that needs its own layout instead of the standard line. */
  intro?: ReactNode;
  cardClassName?: string;
  width?: number;
  children: ReactNode;
  after?: ReactNode;
}) {
  return (
    <div className="flex h-full w-full flex-col items-center overflow-y-auto px-6 py-10" style={{ background: "var(--bg-primary)" }}>
      <div className="my-auto w-full" style={{ maxWidth: width }}>
        <header className="mb-7 text-center">
          <div className="mb-4">{mark}</div>
          <h1 className="m-0 text-2xl font-bold" style={{ color: "var(--text-primary)" }}>
            {title}
          </h1>
          {subtitle !== undefined && (
            <p className="mt-1.5 mb-0 text-sm" style={{ color: "var(--text-secondary)" }}>
              {subtitle}
            </p>
          )}
          {intro}
        </header>
        <AuthCard className={cardClassName}>{children}</AuthCard>
        {after}
      </div>
    </div>
  );
}

/** Writes text with the web view's own clipboard; false when it is refused or missing. */
export async function writeClipboardText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
