// A fault while drawing a view shows a small card with a way back instead of a blank window.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import i18next from "i18next";
import { Icon } from "./Icon";
import { secondaryButton } from "./buttons";

export interface ErrorBoundaryProps {
  children: ReactNode;
  /** A change (another screen, say) clears the fault and draws the new children. */
  resetKey?: unknown;
}

interface ErrorBoundaryState {
  failed: boolean;
  /** Bumped by Retry so the children are built anew. */
  attempt: number;
}

// The tables may be what failed: fall back to the English texts.
function text(key: string, fallback: string): string {
  try {
    return i18next.t(key, { defaultValue: fallback }) || fallback;
  } catch {
    return fallback;
  }
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { failed: false, attempt: 0 };

  static getDerivedStateFromError(): Partial<ErrorBoundaryState> {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    // Only the kind of fault: its message may quote content from the service or the clipboard.
    console.error("[Nembrook] A view failed to draw:", error instanceof Error ? error.name : typeof error);
  }

  override componentDidUpdate(prev: ErrorBoundaryProps): void {
    if (this.state.failed && !Object.is(prev.resetKey, this.props.resetKey)) {
      this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }));
    }
  }

  private retry = () => {
    this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }));
  };

  override render() {
    if (!this.state.failed) return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
    return (
      <div className="flex h-full w-full items-center justify-center p-6">
        <div
          role="alert"
          data-testid="error-card"
          className="card-elevated flex flex-col items-center gap-3 px-6 py-5 text-center"
          style={{ maxWidth: 320 }}
        >
          <span style={{ color: "var(--status-error)" }}>
            <Icon name="alert-triangle" size={24} />
          </span>
          <span className="text-sm font-semibold" style={{ color: "var(--text-primary)" }}>
            {text("common.error", "Something went wrong")}
          </span>
          <button
            type="button"
            onClick={this.retry}
            className="cursor-pointer rounded-lg px-4 py-1.5 text-[13px] font-semibold"
            style={secondaryButton}
          >
            {text("common.retry", "Retry")}
          </button>
        </div>
      </div>
    );
  }
}
