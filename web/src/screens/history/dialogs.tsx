// The tag and vault boxes of the history screen, and the title they share with the share box.
import type { ClipboardItem } from "../../stores/clipboard";
import { Icon, ModalBox, primaryButton, secondaryButton } from "../../widgets";

export function DialogTitle({ id, icon, title, subtitle }: { id: string; icon: string; title: string; subtitle: string }) {
  return (
    <div className="mb-4 flex items-start gap-3">
      <div
        className="flex shrink-0 items-center justify-center rounded-xl"
        style={{ width: 38, height: 38, background: "var(--bg-tertiary)", color: "var(--text-accent)" }}
      >
        <Icon name={icon} size={19} />
      </div>
      <div>
        <h2 id={id} className="text-base font-semibold" style={{ color: "var(--text-primary)" }}>
          {title}
        </h2>
        <p className="text-xs" style={{ color: "var(--text-secondary)" }}>
          {subtitle}
        </p>
      </div>
    </div>
  );
}

const sectionLabel = "mb-1.5 mt-3 text-xs font-semibold uppercase tracking-wide";

export interface TagDialogProps {
  item: ClipboardItem | undefined;
  input: string;
  onInput: (text: string) => void;
  suggestions: { name: string; count: number }[];
  onAdd: (text: string) => void;
  onRemove: (tag: string) => void;
  onClose: () => void;
}

export function TagDialog({ item, input, onInput, suggestions, onAdd, onRemove, onClose }: TagDialogProps) {
  const current = item?.tags ?? [];
  const submit = () => {
    onAdd(input);
    onInput("");
  };
  return (
    <ModalBox labelledBy="tag-dialog-title" onClose={onClose}>
      <DialogTitle id="tag-dialog-title" icon="tag" title="Manage Tags" subtitle="Add or remove tags for this item" />
      <div className="flex gap-2">
        <input
          autoFocus
          value={input}
          placeholder="Type a tag..."
          aria-label="New tag"
          onChange={(e) => onInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            }
          }}
          className="min-w-0 flex-1 rounded-lg px-3 py-2 text-sm outline-none"
          style={{ background: "var(--input-bg)", border: "1px solid var(--input-border)", color: "var(--input-text)" }}
        />
        <button
          type="button"
          disabled={input.trim() === ""}
          onClick={submit}
          className="cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium disabled:cursor-not-allowed disabled:opacity-50"
          style={primaryButton}
        >
          Add
        </button>
      </div>

      <div className={sectionLabel} style={{ color: "var(--text-muted)" }}>
        Current Tags
      </div>
      <div className="flex flex-wrap gap-1.5" data-testid="current-tags">
        {current.length === 0 && (
          <span className="text-xs" style={{ color: "var(--text-muted)" }}>
            No tags yet
          </span>
        )}
        {current.map((tag) => (
          <span
            key={tag}
            className="inline-flex items-center gap-1 rounded-full py-0.5 ps-2.5 pe-1 text-xs"
            style={{ background: "var(--bg-tertiary)", color: "var(--text-primary)" }}
          >
            #{tag}
            <button
              type="button"
              aria-label={`Remove tag ${tag}`}
              onClick={() => onRemove(tag)}
              className="inline-flex cursor-pointer rounded-full border-0 bg-transparent p-0.5"
              style={{ color: "var(--text-muted)" }}
            >
              <Icon name="close" size={12} />
            </button>
          </span>
        ))}
      </div>

      {suggestions.length > 0 && (
        <>
          <div className={sectionLabel} style={{ color: "var(--text-muted)" }}>
            Suggestions
          </div>
          <div className="flex flex-wrap gap-1.5" data-testid="tag-suggestions">
            {suggestions.slice(0, 8).map((tag) => (
              <button
                key={tag.name}
                type="button"
                onClick={() => onAdd(tag.name)}
                className="cursor-pointer rounded-full border-0 px-2.5 py-0.5 text-xs"
                style={secondaryButton}
              >
                #{tag.name}
              </button>
            ))}
          </div>
        </>
      )}

      <div className="mt-5 flex justify-end">
        <button type="button" onClick={onClose} className="cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium" style={primaryButton}>
          Done
        </button>
      </div>
    </ModalBox>
  );
}

export interface VaultChoice {
  id: string;
  name: string;
  emoji: string;
  itemCount: number;
}

export function VaultDialog({
  vaults,
  onChoose,
  onClose,
}: {
  vaults: VaultChoice[];
  onChoose: (vaultId: string) => void;
  onClose: () => void;
}) {
  return (
    <ModalBox labelledBy="vault-dialog-title" onClose={onClose}>
      <DialogTitle id="vault-dialog-title" icon="folder" title="Add to Vault" subtitle="Choose a vault to save this item" />
      {vaults.length === 0 ? (
        <p className="py-3 text-center text-sm" style={{ color: "var(--text-secondary)" }}>
          No vaults yet. Create one from the Vaults tab.
        </p>
      ) : (
        <div className="flex max-h-72 flex-col gap-1.5 overflow-y-auto">
          {vaults.map((v) => (
            <button
              key={v.id}
              type="button"
              onClick={() => onChoose(v.id)}
              className="flex cursor-pointer items-center gap-3 rounded-lg px-3 py-2 text-start"
              style={{ background: "var(--card-bg)", border: "1px solid var(--card-border)", color: "var(--text-primary)" }}
            >
              <span className="text-lg">{v.emoji}</span>
              <span className="flex-1 truncate text-sm font-medium">{v.name}</span>
              <span className="text-xs" style={{ color: "var(--text-muted)" }}>
                {v.itemCount} items
              </span>
            </button>
          ))}
        </div>
      )}
      <div className="mt-5 flex justify-end">
        <button type="button" onClick={onClose} className="cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium" style={secondaryButton}>
          Cancel
        </button>
      </div>
    </ModalBox>
  );
}
