// The account's vaults as a grid of cards, with create and delete.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { normalizeError } from "../../api/errors";
import { useVaultStore, type Vault } from "../../stores/vaults";
import {
  ConfirmDialog,
  Icon,
  LoadingState,
  Toast,
  focusAfterRemoval,
  primaryButton,
  useFocusAfterCommit,
  useToast,
} from "../../widgets";
import { VAULT_EMOJIS, isLockedVault, plural, safeColor, tint, vaultDate } from "./look";
import { DEFAULT_FORM, VaultFormDialog, type VaultFormValue } from "./parts";

export interface VaultListScreenProps {
  onNavigateToDetail: (vaultId: string) => void;
}

const TOAST_MS = 2500;

export function VaultListScreen({ onNavigateToDetail }: VaultListScreenProps) {
  const { t } = useTranslation();
  const vaults = useVaultStore((s) => s.vaults);
  const isLoading = useVaultStore((s) => s.isLoading);
  const [toast, showToast] = useToast(TOAST_MS);
  const heading = useRef<HTMLHeadingElement>(null);
  const opener = useRef<Element | null>(null);
  const focusAfter = useFocusAfterCommit();

  const [createOpen, setCreateOpen] = useState(false);
  const [form, setForm] = useState<VaultFormValue>({ ...DEFAULT_FORM });
  const [creating, setCreating] = useState(false);
  const [deleteId, setDeleteId] = useState<string | null>(null);

  useEffect(() => {
    void useVaultStore.getState().fetchVaults();
  }, []);

  const closeCreate = () => {
    setCreateOpen(false);
    setForm({ ...DEFAULT_FORM });
  };

  async function create() {
    setCreating(true);
    const description = form.description.trim();
    try {
      await useVaultStore.getState().createVault({
        name: form.name.trim(),
        description: description === "" ? undefined : description,
        emoji: form.emoji,
        color: form.color,
      });
      closeCreate();
    } catch (e) {
      // the box and what was typed stay, for another try
      showToast(t("vaults.createFailed", { error: normalizeError(e).message }), { failed: true });
    } finally {
      setCreating(false);
    }
  }

  async function confirmDelete() {
    if (!deleteId) return;
    const refocus = focusAfterRemoval(opener.current, { row: '[data-testid="vault-card"]' }, () => heading.current);
    try {
      await useVaultStore.getState().deleteVault(deleteId);
      focusAfter(refocus);
    } catch (e) {
      showToast(t("vaults.deleteFailed", { error: normalizeError(e).message }), { failed: true });
    } finally {
      setDeleteId(null);
    }
  }

  return (
    <div className="page-enter flex h-full w-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <header className="flex items-start gap-3 px-6 pt-5 pb-4">
        <div className="min-w-0 flex-1">
          <h1 ref={heading} tabIndex={-1} className="m-0 text-xl font-bold outline-none" style={{ color: "var(--text-primary)" }}>
            Vaults
          </h1>
          <p dir="auto" className="m-0 mt-1 text-sm" style={{ color: "var(--text-secondary)" }} data-testid="vault-count">
            {plural(vaults.length, "vault")} · Organize your clipboard
          </p>
        </div>
        <button
          type="button"
          onClick={() => setCreateOpen(true)}
          className="hover-lift flex cursor-pointer items-center gap-1.5 rounded-lg border-0 px-3 py-2 text-sm font-semibold"
          style={primaryButton}
        >
          <Icon name="plus" size={15} />
          Create Vault
        </button>
      </header>

      <div className="flex-1 overflow-y-auto px-6 pb-6">
        {isLoading && vaults.length === 0 ? (
          <LoadingState text="Loading vaults..." className="py-20" />
        ) : vaults.length === 0 ? (
          <div className="animate-fade-in flex flex-col items-center gap-2 py-16 text-center">
            <div
              className="mb-2 flex items-center justify-center rounded-2xl"
              style={{ width: 64, height: 64, background: "var(--bg-secondary)", color: "var(--text-muted)" }}
            >
              <Icon name="vault" size={30} />
            </div>
            <h2 className="m-0 text-base font-semibold" style={{ color: "var(--text-primary)" }}>
              No vaults yet
            </h2>
            <p className="m-0 text-sm" style={{ color: "var(--text-secondary)", maxWidth: 340 }}>
              Create a vault to organize your clipboard items into secure collections.
            </p>
            <button
              type="button"
              onClick={() => setCreateOpen(true)}
              className="hover-lift mt-3 flex cursor-pointer items-center gap-1.5 rounded-lg border-0 px-4 py-2 text-sm font-semibold"
              style={primaryButton}
            >
              <Icon name="plus" size={15} />
              Create Your First Vault
            </button>
          </div>
        ) : (
          <ul className="m-0 grid list-none grid-cols-[repeat(auto-fill,minmax(210px,1fr))] gap-3 p-0">
            {vaults.map((v) => (
              <VaultCard
                key={v.id}
                vault={v}
                onOpen={() => onNavigateToDetail(v.id)}
                onDelete={() => {
                  opener.current = document.activeElement;
                  setDeleteId(v.id);
                }}
              />
            ))}
          </ul>
        )}
      </div>

      {createOpen && (
        <VaultFormDialog
          title="Create Vault"
          submitLabel="Create"
          emojis={VAULT_EMOJIS}
          value={form}
          busy={creating}
          onChange={setForm}
          onSubmit={() => void create()}
          onClose={closeCreate}
        />
      )}

      <ConfirmDialog
        isOpen={deleteId !== null}
        title="Delete Vault"
        description="Are you sure you want to delete this vault? All items in the vault will be unlinked."
        confirmLabel="Delete"
        cancelLabel="Cancel"
        variant="danger"
        onConfirm={confirmDelete}
        onCancel={() => setDeleteId(null)}
      />

      <Toast toast={toast} />
    </div>
  );
}

function VaultCard({ vault: v, onOpen, onDelete }: { vault: Vault; onOpen: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const color = safeColor(v.color);
  return (
    <li
      className="card-elevated group relative overflow-hidden"
      data-testid="vault-card"
      data-vault-id={v.id}
      style={{ borderRadius: 14 }}
    >
      <div aria-hidden="true" data-testid="vault-strip" style={{ height: 4, background: color }} />
      <button
        type="button"
        onClick={onOpen}
        aria-label={t("a11y.openVault", { vault: v.name })}
        className="flex w-full cursor-pointer flex-col gap-2 border-0 p-4 text-start"
        style={{ background: "transparent", color: "var(--text-primary)" }}
      >
        <div
          data-testid="vault-emoji"
          className="flex items-center justify-center rounded-xl text-2xl"
          style={{ width: 44, height: 44, background: tint(color, 16) }}
        >
          {v.emoji}
        </div>
        <div className="flex min-w-0 items-center gap-1.5">
          <span dir="auto" className="truncate text-sm font-semibold">
            {v.name}
          </span>
          {isLockedVault(v) && (
            <span title="Locked vault" data-testid="vault-lock" className="flex shrink-0" style={{ color: "var(--text-secondary)" }}>
              <Icon name="lock" size={13} />
            </span>
          )}
        </div>
        {v.description && (
          <p dir="auto" className="m-0 line-clamp-2 text-xs" style={{ color: "var(--text-secondary)" }}>
            {v.description}
          </p>
        )}
        <div className="mt-auto flex items-center justify-between gap-2 pt-1">
          <span
            data-testid="vault-items"
            dir="auto"
            className="rounded-full px-2 py-0.5 text-[11px] font-semibold"
            style={{ background: tint(color, 14), color: "var(--text-primary)" }}
          >
            {plural(v.itemCount, "item")}
          </span>
          <span dir="auto" className="text-[11px]" style={{ color: "var(--text-muted)" }}>
            {vaultDate(v.createdAt)}
          </span>
        </div>
      </button>
      <button
        type="button"
        title="Delete vault"
        aria-label={t("a11y.deleteVault", { vault: v.name })}
        onClick={onDelete}
        className="absolute top-3 end-3 flex cursor-pointer items-center justify-center rounded-lg border-0 p-1.5 opacity-0 transition-opacity group-hover:opacity-100 focus-visible:opacity-100"
        style={{ background: "var(--bg-tertiary)", color: "var(--status-error)" }}
      >
        <Icon name="delete" size={14} />
      </button>
    </li>
  );
}
