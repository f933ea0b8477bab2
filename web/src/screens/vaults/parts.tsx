// The pieces both vault screens draw: the titled dialog and the vault form.
import { useId, type CSSProperties, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Icon, ModalBox, Spinner, primaryButton, secondaryButton } from "../../widgets";
import { VAULT_COLORS, safeColor, tint } from "./look";

/** A modal box with a title bar; a click beside it or Escape closes it. */
export function Modal({
  title,
  onClose,
  children,
  width = 440,
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  width?: number;
}) {
  const titleId = useId();
  const { t } = useTranslation();

  return (
    <ModalBox labelledBy={titleId} onClose={onClose} width={width} className="flex max-h-[85vh] flex-col">
      <div className="flex items-center justify-between px-5 pt-5 pb-3">
        <h2 id={titleId} className="m-0 text-base font-semibold" style={{ color: "var(--text-primary)" }}>
          {title}
        </h2>
        <button
          type="button"
          aria-label={t("a11y.closeDialog")}
          onClick={() => onClose()}
          className="flex cursor-pointer items-center justify-center rounded-lg border-0 p-1.5"
          style={{ background: "transparent", color: "var(--text-secondary)" }}
        >
          <Icon name="close" size={16} />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 pb-5">{children}</div>
    </ModalBox>
  );
}

export interface VaultFormValue {
  name: string;
  description: string;
  emoji: string;
  color: string;
}

export const DEFAULT_FORM: Readonly<VaultFormValue> = Object.freeze({
  name: "",
  description: "",
  emoji: "📋",
  color: "#6366f1",
});

const fieldStyle: CSSProperties = {
  background: "var(--input-bg)",
  border: "1px solid var(--input-border)",
  color: "var(--input-text)",
};

/** The create and edit dialogs: name, description, icon and colour. */
export function VaultFormDialog({
  title,
  submitLabel,
  emojis,
  value,
  busy,
  onChange,
  onSubmit,
  onClose,
}: {
  title: string;
  submitLabel: string;
  emojis: readonly string[];
  value: VaultFormValue;
  busy: boolean;
  onChange: (next: VaultFormValue) => void;
  onSubmit: () => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const nameId = useId();
  const descId = useId();
  const canSubmit = value.name.trim() !== "" && !busy;
  const shown = safeColor(value.color);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (canSubmit) onSubmit();
  };

  return (
    <Modal title={title} onClose={onClose}>
      <form onSubmit={submit} className="flex flex-col gap-4">
        <div className="flex items-center gap-3">
          <div
            aria-hidden="true"
            data-testid="form-preview"
            className="flex shrink-0 items-center justify-center rounded-xl text-2xl"
            style={{ width: 48, height: 48, background: tint(shown, 18), border: `1px solid ${tint(shown, 40)}` }}
          >
            {value.emoji}
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <label htmlFor={nameId} className="text-xs font-semibold" style={{ color: "var(--text-secondary)" }}>
              Name
            </label>
            <input
              id={nameId}
              autoFocus
              value={value.name}
              placeholder="My vault"
              dir="auto"
              onChange={(e) => onChange({ ...value, name: e.target.value })}
              className="rounded-lg px-3 py-2 text-sm outline-none"
              style={fieldStyle}
            />
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <label htmlFor={descId} className="text-xs font-semibold" style={{ color: "var(--text-secondary)" }}>
            Description
          </label>
          <textarea
            id={descId}
            rows={2}
            value={value.description}
            placeholder="Optional description..."
            dir="auto"
            onChange={(e) => onChange({ ...value, description: e.target.value })}
            className="resize-none rounded-lg px-3 py-2 text-sm outline-none"
            style={fieldStyle}
          />
        </div>
        <fieldset className="m-0 border-0 p-0">
          <legend className="mb-1.5 p-0 text-xs font-semibold" style={{ color: "var(--text-secondary)" }}>
            Icon
          </legend>
          <div className="grid grid-cols-8 gap-1.5">
            {emojis.map((emoji) => {
              const on = emoji === value.emoji;
              return (
                <button
                  key={emoji}
                  type="button"
                  aria-label={t("a11y.vaultIcon", { emoji })}
                  aria-pressed={on}
                  onClick={() => onChange({ ...value, emoji })}
                  className="flex cursor-pointer items-center justify-center rounded-lg border-0 text-lg"
                  style={{
                    height: 36,
                    background: on ? tint(shown, 22) : "var(--bg-tertiary)",
                    outline: on ? `2px solid ${shown}` : "none",
                  }}
                >
                  {emoji}
                </button>
              );
            })}
          </div>
        </fieldset>
        <fieldset className="m-0 border-0 p-0">
          <legend className="mb-1.5 p-0 text-xs font-semibold" style={{ color: "var(--text-secondary)" }}>
            Color
          </legend>
          <div className="flex flex-wrap gap-2">
            {VAULT_COLORS.map((color, i) => {
              const on = color === value.color;
              return (
                <button
                  key={color}
                  type="button"
                  aria-label={t("a11y.vaultColor", { color: t(`a11y.color${i}`) })}
                  aria-pressed={on}
                  onClick={() => onChange({ ...value, color })}
                  className="flex cursor-pointer items-center justify-center rounded-full border-0"
                  style={{
                    width: 26,
                    height: 26,
                    background: color,
                    color: "#fff",
                    boxShadow: on ? `0 0 0 2px var(--bg-secondary), 0 0 0 4px ${color}` : "none",
                  }}
                >
                  {on && <Icon name="check" size={14} />}
                </button>
              );
            })}
          </div>
        </fieldset>
        <div className="mt-1 flex justify-end gap-2">
          <button
            type="button"
            onClick={() => onClose()}
            className="cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium"
            style={secondaryButton}
          >
            Cancel
          </button>
          <button
            type="submit"
            disabled={!canSubmit}
            className={`flex items-center gap-2 rounded-lg border-0 px-4 py-2 text-sm font-semibold ${canSubmit ? "cursor-pointer" : "cursor-not-allowed"}`}
            style={{ ...primaryButton, opacity: canSubmit ? 1 : 0.5 }}
          >
            {busy && <Spinner size={12} />}
            {submitLabel}
          </button>
        </div>
      </form>
    </Modal>
  );
}
