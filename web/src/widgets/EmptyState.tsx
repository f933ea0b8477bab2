import { Icon } from "./Icon";
import { Spinner } from "./Spinner";

/** The spinner a list shows in place of its first page. */
export function LoadingState({ text, className = "py-16" }: { text: string; className?: string }) {
  return (
    <div className={`flex flex-col items-center gap-3 ${className}`} style={{ color: "var(--text-secondary)" }}>
      <Spinner size={26} />
      <span className="text-sm">{text}</span>
    </div>
  );
}

/** What a list shows when it has nothing: a muted mark, a line and a hint. */
export function EmptyState({ icon, title, text, textWidth }: { icon: string; title: string; text: string; textWidth?: number }) {
  return (
    <div className="flex flex-col items-center gap-2 py-16 text-center">
      <div
        className="mb-2 flex items-center justify-center rounded-2xl"
        style={{ width: 60, height: 60, background: "var(--bg-secondary)", color: "var(--text-muted)" }}
      >
        <Icon name={icon} size={28} />
      </div>
      <span className="text-base font-semibold" style={{ color: "var(--text-primary)" }}>
        {title}
      </span>
      <span className="text-sm" style={{ color: "var(--text-secondary)", maxWidth: textWidth }}>
        {text}
      </span>
    </div>
  );
}
