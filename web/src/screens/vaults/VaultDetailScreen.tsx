// One vault: its items with their actions, a tag filter, adding from the history, editing.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { normalizeError } from "../../api/errors";
import { useClipboardStore } from "../../stores/clipboard";
import { useVaultStore, type VaultItem } from "../../stores/vaults";
import {
  ConfirmDialog,
  Icon,
  LoadingState,
  Spinner,
  Toast,
  focusAfterRemoval,
  primaryButton,
  secondaryButton,
  useFocusAfterCommit,
  WindowedList,
  useToast,
} from "../../widgets";
import { copyItem, pinItem, saveItem, shareItem } from "./actions";
import { EDIT_VAULT_EMOJIS, cut, isLockedVault, safeColor, tagCounts, tint } from "./look";
import { DEFAULT_FORM, Modal, VaultFormDialog, type VaultFormValue } from "./parts";
import { VaultItemCard } from "./VaultItemCard";

export interface VaultDetailScreenProps {
  vaultId: string;
  onBack: () => void;
}

const ADD_DIALOG_LIMIT = 50;
const TOAST_MS = 2500;

// The cards are drawn as the history's rows are: those in view only.
const CARD_ESTIMATE = 132;
const CARD_GAP = 10;
const itemKey = (item: VaultItem) => item.id;
const estimateCard = () => CARD_ESTIMATE + CARD_GAP;
const cardBox = () => ({ paddingBottom: CARD_GAP });
const VAULT_ROWS = { row: '[data-testid="vault-item"]', list: '[data-testid="vault-items"]' };

export function VaultDetailScreen({ vaultId, onBack }: VaultDetailScreenProps) {
  const vault = useVaultStore((s) => s.vaults.find((v) => v.id === vaultId));
  const allItems = useVaultStore((s) => s.currentVaultItems);
  const isLoading = useVaultStore((s) => s.isLoading);
  const [toast, showToast] = useToast(TOAST_MS);

  const [tagFilter, setTagFilter] = useState<string | null>(null);
  const [tagEditorFor, setTagEditorFor] = useState<string | null>(null);
  const [addOpen, setAddOpen] = useState(false);
  const [editOpen, setEditOpen] = useState(false);
  const [form, setForm] = useState<VaultFormValue>({ ...DEFAULT_FORM });
  const [saving, setSaving] = useState(false);
  const [removeTarget, setRemoveTarget] = useState<VaultItem | null>(null);
  const removeOpener = useRef<Element | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const focusAfter = useFocusAfterCommit();
  const { t } = useTranslation();

  useEffect(() => {
    setTagFilter(null);
    void useVaultStore.getState().fetchVaultItems(vaultId);
  }, [vaultId]);

  useEffect(() => {
    if (vault) setForm({ name: vault.name, description: vault.description ?? "", emoji: vault.emoji, color: vault.color });
  }, [vault]);

  // Until this vault's own list has arrived the store may still hold another vault's items.
  const items = useMemo(() => allItems.filter((i) => i.vaultId === "" || i.vaultId === vaultId), [allItems, vaultId]);
  const tags = useMemo(() => tagCounts(items), [items]);
  const shown = useMemo(() => (tagFilter ? items.filter((i) => i.tags.includes(tagFilter)) : items), [items, tagFilter]);

  const handlers = useCallback(
    (item: VaultItem) => ({
      onCopy: () => void copyItem(item, showToast),
      onSave: () => void saveItem(item, showToast),
      onShare: () => void shareItem(item, showToast),
      onPin: () => void pinItem(item, showToast),
      onRemove: () => {
        removeOpener.current = document.activeElement;
        setRemoveTarget(item);
      },
      onOpenTagEditor: () => setTagEditorFor(item.id),
      onCloseTagEditor: () => setTagEditorFor(null),
      onAddTag: (tag: string) => {
        setTagEditorFor(null);
        void useVaultStore.getState().addTag(item.clipId, tag);
      },
    }),
    [showToast],
  );

  if (!vault) {
    return (
      <div className="flex h-full w-full flex-col items-center justify-center gap-3" style={{ background: "var(--bg-primary)" }}>
        <p className="m-0 text-base font-semibold" style={{ color: "var(--text-primary)" }}>
          Vault not found
        </p>
        <button
          type="button"
          onClick={onBack}
          className="cursor-pointer border-0 p-0 text-sm underline"
          style={{ background: "transparent", color: "var(--text-accent)" }}
        >
          Go back
        </button>
      </div>
    );
  }

  const color = safeColor(vault.color);

  async function saveEdit() {
    setSaving(true);
    const description = form.description.trim();
    const changes: Record<string, unknown> = { name: form.name.trim(), emoji: form.emoji, color: form.color };
    if (description !== "") changes.description = description;
    // Leaving the field out keeps the old text on the service; clearing it must say so.
    else if (vault?.description) changes.description = "";
    try {
      await useVaultStore.getState().updateVault(vaultId, changes);
      setEditOpen(false);
    } catch (e) {
      // the box and what was typed stay, for another try
      showToast(t("vaults.saveFailed", { error: normalizeError(e).message }), { failed: true });
    } finally {
      setSaving(false);
    }
  }

  async function confirmRemove() {
    if (!removeTarget) return;
    const refocus = focusAfterRemoval(removeOpener.current, VAULT_ROWS, () => heading.current);
    try {
      await useVaultStore.getState().removeFromVault(vaultId, removeTarget.clipId || removeTarget.id);
      focusAfter(refocus);
    } catch (e) {
      showToast(t("vaults.removeItemFailed", { error: normalizeError(e).message }), { failed: true });
    } finally {
      setRemoveTarget(null);
    }
  }

  return (
    <div className="page-enter flex h-full w-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <header className="flex items-center gap-3 px-6 pt-5 pb-4">
        <button
          type="button"
          aria-label="Back to vaults"
          onClick={onBack}
          className="flex cursor-pointer items-center justify-center rounded-lg border-0 p-2"
          style={secondaryButton}
        >
          <Icon name="chevron-right" size={16} className="rotate-180 rtl:rotate-0" />
        </button>
        <div
          data-testid="vault-emoji"
          className="flex shrink-0 items-center justify-center rounded-xl text-2xl"
          style={{ width: 44, height: 44, background: tint(color, 16) }}
        >
          {vault.emoji}
        </div>
        <div className="min-w-0 flex-1">
          <h1
            ref={heading}
            tabIndex={-1}
            className="m-0 flex min-w-0 items-center gap-1.5 text-lg font-bold outline-none"
            style={{ color: "var(--text-primary)" }}
          >
            <span dir="auto" className="truncate">
              {vault.name}
            </span>
            {isLockedVault(vault) && <Icon name="lock" size={14} style={{ color: "var(--text-secondary)" }} />}
          </h1>
          {vault.description && (
            <p dir="auto" className="m-0 mt-0.5 truncate text-sm" style={{ color: "var(--text-secondary)" }}>
              {vault.description}
            </p>
          )}
        </div>
        <button
          type="button"
          onClick={() => setAddOpen(true)}
          className="hover-lift flex cursor-pointer items-center gap-1.5 rounded-lg border-0 px-3 py-2 text-sm font-semibold"
          style={primaryButton}
        >
          <Icon name="plus" size={15} />
          Add Item
        </button>
        <button
          type="button"
          title="Edit vault"
          aria-label="Edit vault"
          onClick={() => setEditOpen(true)}
          className="flex cursor-pointer items-center justify-center rounded-lg border-0 p-2"
          style={secondaryButton}
        >
          <Icon name="settings" size={16} />
        </button>
      </header>

      {tags.length > 0 && (
        <div className="flex flex-wrap items-center gap-1.5 px-6 pb-3" data-testid="tag-bar">
          <span dir="auto" className="text-xs font-semibold" style={{ color: "var(--text-secondary)" }}>
            Tags:
          </span>
          {tags.map(({ tag, count }) => {
            const on = tag === tagFilter;
            return (
              <button
                key={tag}
                type="button"
                aria-pressed={on}
                onClick={() => setTagFilter(on ? null : tag)}
                className="cursor-pointer rounded-full px-2.5 py-0.5 text-xs font-medium"
                style={{
                  background: on ? tint(color, 18) : "var(--bg-secondary)",
                  color: "var(--text-primary)",
                  border: `1px solid ${on ? color : "transparent"}`,
                }}
              >
                <bdi>#{tag}</bdi>({count})
              </button>
            );
          })}
          {tagFilter && (
            <button
              type="button"
              onClick={() => setTagFilter(null)}
              className="cursor-pointer border-0 px-1 text-xs underline"
              style={{ background: "transparent", color: "var(--text-secondary)" }}
            >
              Clear
            </button>
          )}
        </div>
      )}

      <div ref={scrollRef} className="flex-1 overflow-y-auto px-6 pb-6">
        {isLoading && shown.length === 0 ? (
          <LoadingState text="Loading items..." className="py-20" />
        ) : shown.length === 0 ? (
          <div className="animate-fade-in flex flex-col items-center gap-2 py-16 text-center">
            <div className="mb-1 text-4xl" aria-hidden="true">
              {vault.emoji}
            </div>
            <h2 dir="auto" className="m-0 text-base font-semibold" style={{ color: "var(--text-primary)" }}>
              {tagFilter ? (
                <>
                  No items tagged "<bdi>{tagFilter}</bdi>"
                </>
              ) : (
                "No items in this vault"
              )}
            </h2>
            <p className="m-0 text-sm" style={{ color: "var(--text-secondary)" }}>
              {tagFilter ? "Try clearing the tag filter" : "Add clipboard items to organize them here"}
            </p>
            <button
              type="button"
              onClick={() => (tagFilter ? setTagFilter(null) : setAddOpen(true))}
              className="hover-lift mt-3 cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-semibold"
              style={primaryButton}
            >
              {tagFilter ? "Clear Filter" : "Add from Clipboard"}
            </button>
          </div>
        ) : (
          <WindowedList
            entries={shown}
            keyOf={itemKey}
            estimateSize={estimateCard}
            scrollRef={scrollRef}
            boxStyle={cardBox}
            testId="vault-items"
            role="list"
            render={(item) => <VaultItemCard item={item} tagEditorOpen={tagEditorFor === item.id} {...handlers(item)} />}
          />
        )}
      </div>

      {addOpen && <AddItemsDialog vaultId={vaultId} inVault={items} onClose={() => setAddOpen(false)} />}

      {editOpen && (
        <VaultFormDialog
          title="Edit Vault"
          submitLabel="Save"
          emojis={EDIT_VAULT_EMOJIS}
          value={form}
          busy={saving}
          onChange={setForm}
          onSubmit={() => void saveEdit()}
          onClose={() => {
            setEditOpen(false);
            setForm({ name: vault.name, description: vault.description ?? "", emoji: vault.emoji, color: vault.color });
          }}
        />
      )}

      <ConfirmDialog
        isOpen={removeTarget !== null}
        title="Remove Item"
        description="Remove this item from the vault? The original clipboard item will not be deleted."
        confirmLabel="Remove"
        cancelLabel="Cancel"
        variant="danger"
        onConfirm={confirmRemove}
        onCancel={() => setRemoveTarget(null)}
      />

      <Toast toast={toast} />
    </div>
  );
}

function AddItemsDialog({ vaultId, inVault, onClose }: { vaultId: string; inVault: VaultItem[]; onClose: () => void }) {
  const history = useClipboardStore((s) => s.items);
  const [adding, setAdding] = useState<Set<string>>(new Set());
  const added = useMemo(() => new Set(inVault.map((i) => i.clipId)), [inVault]);
  const list = history.slice(0, ADD_DIALOG_LIMIT);

  async function choose(clipId: string) {
    setAdding((s) => new Set(s).add(clipId));
    try {
      const store = useVaultStore.getState();
      await store.addToVault(vaultId, clipId);
      await store.fetchVaultItems(vaultId);
    } finally {
      setAdding((s) => {
        const next = new Set(s);
        next.delete(clipId);
        return next;
      });
    }
  }

  return (
    <Modal title="Add from Clipboard" onClose={onClose} width={480}>
      {list.length === 0 ? (
        <p className="py-6 text-center text-sm" style={{ color: "var(--text-secondary)" }}>
          No clipboard items available
        </p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-1.5 p-0">
          {list.map((h) => {
            const already = added.has(h.id);
            const busy = adding.has(h.id);
            return (
              <li key={h.id}>
                <button
                  type="button"
                  disabled={already || busy}
                  onClick={() => void choose(h.id)}
                  data-testid="add-candidate"
                  className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-start ${already ? "cursor-not-allowed" : "cursor-pointer"}`}
                  style={{
                    background: "var(--card-bg)",
                    border: "1px solid var(--card-border)",
                    color: "var(--text-primary)",
                    opacity: already ? 0.5 : 1,
                  }}
                >
                  <span dir="auto" className="min-w-0 flex-1 truncate text-sm">
                    {cut(h.preview || h.content, 100)}
                  </span>
                  <span dir="auto" className="shrink-0 text-[11px]" style={{ color: "var(--text-muted)" }}>
                    {h.contentType}
                    {already && " - Already added"}
                  </span>
                  {busy && <Spinner size={12} />}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="mt-4 flex justify-end">
        <button type="button" onClick={onClose} className="cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium" style={secondaryButton}>
          Close
        </button>
      </div>
    </Modal>
  );
}
