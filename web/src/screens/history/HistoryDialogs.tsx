// The history's boxes: one at a time, named by `HistoryDialog`, with what each one does on confirm.
import { useTranslation } from "react-i18next";
import { normalizeError } from "../../api/errors";
import { PartialDeleteError, useClipboardStore, type ClipboardItem } from "../../stores/clipboard";
import { ConfirmDialog, focusAfterRemoval, useFocusAfterCommit } from "../../widgets";
import { TagDialog, VaultDialog, type VaultChoice } from "./dialogs";
import type { Toast } from "./download";
import { ShareDialog } from "./ShareDialog";
import type { Selection } from "./useSelection";
import { useVaultStore } from "./vaultStore";

/** Which box is open, and for which item. */
export type HistoryDialog =
  // `opener`: the control that asked, so the focus can go to a neighbour once the row is gone
  | { kind: "delete"; itemId: string; opener: Element | null }
  | { kind: "bulkDelete" }
  | { kind: "clearAll" }
  | { kind: "tags"; itemId: string; input: string }
  | { kind: "vault"; itemId: string }
  // `seq` remounts the share box on every opening
  | { kind: "share"; itemId: string; seq: number };

export type SetDialog = (next: HistoryDialog | null | ((old: HistoryDialog | null) => HistoryDialog | null)) => void;

/** The error's own text, else the fallback. */
export function errorText(e: unknown, fallback: string): string {
  const { message } = normalizeError(e);
  return message && message !== "Something went wrong" ? message : fallback;
}

function tagsOf(id: string): string[] {
  return useClipboardStore.getState().items.find((it) => it.id === id)?.tags ?? [];
}

export interface HistoryDialogsProps {
  dialog: HistoryDialog | null;
  setDialog: SetDialog;
  items: ClipboardItem[];
  tags: { name: string; count: number }[];
  vaults: VaultChoice[];
  selection: Selection;
  showToast: Toast;
  /** The screen's heading, where the focus goes when no row is left to take it. */
  heading: () => HTMLElement | null;
}

/** Where the focus goes once a history row is gone: the same list's next or previous row. */
const HISTORY_ROWS = { row: '[data-testid="history-item"]', list: '[data-testid="history-list"], [data-testid="pinned-section"]' };

export function HistoryDialogs({ dialog, setDialog, items, tags, vaults, selection, showToast, heading }: HistoryDialogsProps) {
  const { t } = useTranslation();
  const focusAfter = useFocusAfterCommit();
  // Closes only the box of that kind, from the box itself.
  const close = (kind: HistoryDialog["kind"]) => setDialog((d) => (d?.kind === kind ? null : d));
  // Closes exactly the box an answer belongs to: never one opened since, even of the same kind.
  const closeBox = (box: HistoryDialog) => setDialog((d) => (d === box ? null : d));
  const failure = (e: unknown) => normalizeError(e).message;

  // Each confirmation waits for the service: the box stays busy, and success is told only after it.
  async function confirmDelete(box: HistoryDialog & { kind: "delete" }) {
    const id = box.itemId;
    const refocus = focusAfterRemoval(box.opener, HISTORY_ROWS, heading);
    try {
      await useClipboardStore.getState().deleteItem(id);
    } catch (e) {
      closeBox(box);
      showToast(t("clipboard.deleteFailed", { error: failure(e) }), { failed: true });
      return;
    }
    closeBox(box);
    selection.forget(id);
    focusAfter(refocus);
    showToast("Deleted");
  }

  async function confirmBulkDelete(box: HistoryDialog) {
    try {
      await selection.deleteSelected((count) => {
        closeBox(box);
        focusAfter(focusAfterRemoval(null, HISTORY_ROWS, heading));
        showToast(`Deleted ${count} items`);
      });
    } catch (e) {
      closeBox(box);
      const { failed, total } = e instanceof PartialDeleteError ? e : { failed: [], total: 0 };
      showToast(t("clipboard.deleteSomeFailed", { count: failed.length, total, error: failure(e) }), { failed: true });
    }
  }

  async function confirmClearAll(box: HistoryDialog) {
    try {
      await useClipboardStore.getState().clearAll();
    } catch (e) {
      closeBox(box);
      showToast(t("clipboard.clearFailed", { error: failure(e) }), { failed: true });
      return;
    }
    closeBox(box);
    showToast("All items cleared");
  }

  async function addTag(id: string, text: string) {
    const tag = text.trim().toLowerCase();
    if (!tag || tagsOf(id).includes(tag)) return;
    await useVaultStore.getState().addTag(id, tag);
    // The service's answer does not matter here: the tag stays in the local view either way.
    const now = tagsOf(id);
    if (!now.includes(tag)) useClipboardStore.getState().updateItemTags(id, [...now, tag]);
    void useVaultStore.getState().fetchTags();
    showToast(`Tag "${tag}" added`);
  }

  async function removeTag(id: string, tag: string) {
    await useVaultStore.getState().removeTag(id, tag);
    useClipboardStore.getState().updateItemTags(
      id,
      tagsOf(id).filter((t) => t !== tag),
    );
    void useVaultStore.getState().fetchTags();
    showToast("Tag removed");
  }

  async function chooseVault(itemId: string, vaultId: string) {
    const item = useClipboardStore.getState().items.find((it) => it.id === itemId);
    if (item?.localOnly) {
      showToast("Cannot add local items to vault");
      return;
    }
    close("vault");
    await useVaultStore.getState().addToVault(vaultId, itemId);
    showToast("Added to vault");
  }

  const deleteCount = selection.selected.size;

  return (
    <>
      <ConfirmDialog
        isOpen={dialog?.kind === "delete"}
        title="Delete Item"
        description="Are you sure you want to delete this clipboard item? This action cannot be undone."
        confirmLabel="Delete"
        cancelLabel="Cancel"
        variant="danger"
        onConfirm={() => (dialog?.kind === "delete" ? confirmDelete(dialog) : undefined)}
        onCancel={() => close("delete")}
      />
      <ConfirmDialog
        isOpen={dialog?.kind === "bulkDelete"}
        title={`Delete ${deleteCount} Items`}
        description={`Are you sure you want to delete ${deleteCount} selected items? This action cannot be undone.`}
        confirmLabel="Delete All"
        cancelLabel="Cancel"
        variant="danger"
        onConfirm={() => (dialog?.kind === "bulkDelete" ? confirmBulkDelete(dialog) : undefined)}
        onCancel={() => close("bulkDelete")}
      />
      <ConfirmDialog
        isOpen={dialog?.kind === "clearAll"}
        title="Clear All Items"
        description="This will permanently delete all clipboard items from this device and the server. This action cannot be undone."
        confirmLabel="Clear Everything"
        cancelLabel="Cancel"
        variant="danger"
        onConfirm={() => (dialog?.kind === "clearAll" ? confirmClearAll(dialog) : undefined)}
        onCancel={() => close("clearAll")}
      />

      {dialog?.kind === "tags" && (
        <TagDialog
          item={items.find((it) => it.id === dialog.itemId)}
          input={dialog.input}
          onInput={(input) => setDialog((d) => (d?.kind === "tags" ? { ...d, input } : d))}
          suggestions={tags}
          onAdd={(text) => void addTag(dialog.itemId, text)}
          onRemove={(tag) => void removeTag(dialog.itemId, tag)}
          onClose={() => close("tags")}
        />
      )}
      {dialog?.kind === "vault" && (
        <VaultDialog vaults={vaults} onChoose={(id) => void chooseVault(dialog.itemId, id)} onClose={() => close("vault")} />
      )}
      {dialog?.kind === "share" && (
        <ShareDialog key={dialog.seq} itemId={dialog.itemId} onClose={() => close("share")} toast={showToast} />
      )}
    </>
  );
}
