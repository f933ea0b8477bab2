// The clipboard history: search, type chips, tags, sort, pins, day groups and item actions.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { normalizeError } from "../../api/errors";
import { appWindow, invoke, type UnlistenFn } from "../../bridge";
import { useClipboardStore, type ClipboardItem } from "../../stores/clipboard";
import { useSensitivityStore } from "../../stores/sensitivity";
import { useSettingsStore } from "../../stores/settings";
import { retryUpload } from "../../sync/upload";
import { ConfirmDialog, Icon, Toast, dangerButton, primaryButton, secondaryButton, useToast } from "../../widgets";
import { TagDialog, VaultDialog } from "./dialogs";
import { downloadItem } from "./download";
import { FilterChips } from "./FilterChips";
import { HistoryList } from "./HistoryList";
import { groupByDay, resultSummary, SORT_MODES, visibleItems, type SortMode } from "./helpers";
import { ItemRow, type RowActions } from "./ItemRow";
import { ShareDialog } from "./ShareDialog";
import { useSensitivityLevels } from "./useSensitivityLevels";
import { afterNextFrame, FIRST_PAINT, measureSince, SEARCH_FRAME, SEARCH_RENDER } from "./timings";
import { useVaultStore } from "./vaultStore";

export const REFRESH_INTERVAL_MS = 20_000;
export const COPIED_MARK_MS = 600;
export const TOAST_MS = 2000;
const TAG_BAR_MAX = 10;

const SORT_KEYS: Record<SortMode, string> = {
  newest: "clipboard.sortNewest",
  oldest: "clipboard.sortOldest",
  alphabetical: "clipboard.sortAlphabetical",
  largest: "clipboard.sortLargest",
};

function lanOnly(): boolean {
  const s = useSettingsStore.getState();
  return Boolean(s.lanEnabled && s.lanOnlyMode);
}

function refreshFromService(): void {
  if (!lanOnly()) void useClipboardStore.getState().fetchFromServer();
}

/** The error's own text, else the fallback. */
function errorText(e: unknown, fallback: string): string {
  const { message } = normalizeError(e);
  return message && message !== "Something went wrong" ? message : fallback;
}

function tagsOf(id: string): string[] {
  return useClipboardStore.getState().items.find((it) => it.id === id)?.tags ?? [];
}

async function writeClipboard(text: string): Promise<void> {
  try {
    await invoke("set_clipboard", { content: text });
  } catch {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // nothing else to try; the user still gets the usual feedback
    }
  }
}

const headerButton =
  "inline-flex cursor-pointer items-center gap-1.5 rounded-lg border-0 px-2.5 py-1.5 text-xs font-medium transition-colors";

export function HistoryScreen() {
  const { t } = useTranslation();
  const items = useClipboardStore((s) => s.items);
  const searchQuery = useClipboardStore((s) => s.searchQuery);
  const contentFilter = useClipboardStore((s) => s.contentFilter);
  const getFilteredItems = useClipboardStore((s) => s.getFilteredItems);
  const setSearchQuery = useClipboardStore((s) => s.setSearchQuery);
  const setContentFilter = useClipboardStore((s) => s.setContentFilter);
  const pinnedItems = useVaultStore((s) => s.pinnedItems);
  const tags = useVaultStore((s) => s.tags);
  const vaults = useVaultStore((s) => s.vaults);
  const levelOf = useSensitivityLevels();

  const [sort, setSort] = useState<SortMode>("newest");
  const [sortOpen, setSortOpen] = useState(false);
  const [activeTag, setActiveTag] = useState<string | null>(null);
  const [selectionMode, setSelectionMode] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [pinnedCollapsed, setPinnedCollapsed] = useState(false);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [deleteId, setDeleteId] = useState<string | null>(null);
  const [bulkOpen, setBulkOpen] = useState(false);
  const [clearOpen, setClearOpen] = useState(false);
  const [tagItemId, setTagItemId] = useState<string | null>(null);
  const [tagInput, setTagInput] = useState("");
  const [vaultItemId, setVaultItemId] = useState<string | null>(null);
  const [share, setShare] = useState<{ itemId: string; seq: number } | null>(null);
  const [toast, showToast] = useToast(TOAST_MS);

  const searchRef = useRef<HTMLInputElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const [mountedAt] = useState(() => performance.now());
  const keyAt = useRef<number | null>(null);
  const sortRef = useRef<HTMLDivElement>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shareSeq = useRef(0);

  useEffect(() => afterNextFrame(() => measureSince(FIRST_PAINT, mountedAt)), [mountedAt]);

  // A keystroke's cost: to the end of its commit (layout included), and to the next drawn frame.
  useLayoutEffect(() => {
    const start = keyAt.current;
    if (start === null) return;
    keyAt.current = null;
    measureSince(SEARCH_RENDER, start);
    afterNextFrame(() => measureSince(SEARCH_FRAME, start));
  }, [searchQuery]);

  // ---- refresh: once on mount, on a timer and whenever the window gains focus
  useEffect(() => {
    const vault = useVaultStore.getState();
    void vault.fetchPinnedItems();
    refreshFromService();
    void useSensitivityStore.getState().fetchRules();
    void vault.fetchTags();
    void vault.fetchVaults();

    const timer = setInterval(refreshFromService, REFRESH_INTERVAL_MS);
    let gone = false;
    let stopFocus: UnlistenFn | null = null;
    appWindow
      .onFocusChanged((focused) => {
        if (focused) refreshFromService();
      })
      .then((stop) => {
        if (gone) stop();
        else stopFocus = stop;
      })
      .catch(() => {
        // without focus events the timer still keeps the list fresh
      });
    return () => {
      gone = true;
      clearInterval(timer);
      stopFocus?.();
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, []);

  // ---- keys: Ctrl/Meta+F to search, Escape leaves selection mode (an open box keeps its keys)
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") {
        e.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
      } else if (e.key === "Escape") {
        setSelectionMode(false);
        setSelected(new Set());
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // ---- the sort menu closes on any click outside it
  useEffect(() => {
    if (!sortOpen) return;
    const onDown = (e: MouseEvent) => {
      if (sortRef.current && !sortRef.current.contains(e.target as Node)) setSortOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [sortOpen]);

  const visible = useMemo(
    () => visibleItems(getFilteredItems(), activeTag, sort),
    // the store's filter reads items, search and chip itself; they are listed so it reruns on them
    [items, searchQuery, contentFilter, getFilteredItems, activeTag, sort],
  );
  const groups = useMemo(() => groupByDay(visible), [visible]);
  const pinnedIds = useMemo(() => new Set(pinnedItems.map((p) => p.id)), [pinnedItems]);

  const searching = searchQuery.trim() !== "";
  const narrowed = searching || contentFilter !== null || activeTag !== null;

  // Row actions never change identity, so untouched rows skip re-rendering.
  const tRef = useRef(t);
  tRef.current = t;
  const actions = useMemo<RowActions>(
    () => ({
      async copy(item) {
        await writeClipboard(item.content);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        setCopiedId(item.id);
        copiedTimer.current = setTimeout(() => setCopiedId(null), COPIED_MARK_MS);
        showToast(tRef.current("clipboard.copied"));
      },
      download(item) {
        void downloadItem(item, showToast);
      },
      share(id) {
        shareSeq.current += 1;
        setShare({ itemId: id, seq: shareSeq.current });
      },
      vault(id) {
        setVaultItemId(id);
      },
      async pin(item, pinned) {
        if (item.localOnly) {
          showToast("Sync this item before pinning");
          return;
        }
        const vault = useVaultStore.getState();
        try {
          if (pinned) {
            await vault.unpinItem(item.id);
            showToast("Unpinned");
          } else {
            await vault.pinItem(item.id);
            showToast("Pinned!");
          }
        } catch (e) {
          showToast(errorText(e, "Failed to pin item"));
        }
      },
      tags(id) {
        setTagInput("");
        setTagItemId(id);
      },
      remove(id) {
        setDeleteId(id);
      },
      toggleSelect(id) {
        setSelected((old) => {
          const next = new Set(old);
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return next;
        });
      },
      toggleExpand(id) {
        setExpanded((old) => {
          const next = new Set(old);
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return next;
        });
      },
      chooseTag(tag) {
        setActiveTag(tag);
      },
      retryUpload(id) {
        retryUpload(id);
      },
    }),
    [showToast],
  );

  const addTag = useCallback(
    async (id: string, text: string) => {
      const tag = text.trim().toLowerCase();
      if (!tag || tagsOf(id).includes(tag)) return;
      await useVaultStore.getState().addTag(id, tag);
      // The service's answer does not matter here: the tag stays in the local view either way.
      const now = tagsOf(id);
      if (!now.includes(tag)) useClipboardStore.getState().updateItemTags(id, [...now, tag]);
      void useVaultStore.getState().fetchTags();
      showToast(`Tag "${tag}" added`);
    },
    [showToast],
  );

  const removeTag = useCallback(
    async (id: string, tag: string) => {
      await useVaultStore.getState().removeTag(id, tag);
      useClipboardStore.getState().updateItemTags(
        id,
        tagsOf(id).filter((t) => t !== tag),
      );
      void useVaultStore.getState().fetchTags();
      showToast("Tag removed");
    },
    [showToast],
  );

  async function chooseVault(vaultId: string) {
    const itemId = vaultItemId;
    if (!itemId) return;
    const item = useClipboardStore.getState().items.find((it) => it.id === itemId);
    if (item?.localOnly) {
      showToast("Cannot add local items to vault");
      return;
    }
    setVaultItemId(null);
    await useVaultStore.getState().addToVault(vaultId, itemId);
    showToast("Added to vault");
  }

  async function confirmDelete() {
    const id = deleteId;
    if (!id) return;
    await useClipboardStore.getState().deleteItem(id);
    setDeleteId(null);
    setSelected((old) => {
      if (!old.has(id)) return old;
      const next = new Set(old);
      next.delete(id);
      return next;
    });
    showToast("Deleted");
  }

  async function confirmBulkDelete() {
    const ids = [...selected];
    await useClipboardStore.getState().bulkDelete(ids);
    setBulkOpen(false);
    showToast(`Deleted ${ids.length} items`);
    setSelected(new Set());
    setSelectionMode(false);
  }

  async function confirmClearAll() {
    await useClipboardStore.getState().clearAll();
    setClearOpen(false);
    showToast("All items cleared");
  }

  function chooseChip(value: string | null) {
    setContentFilter(value);
    setActiveTag(null);
  }

  function toggleSelectionMode() {
    setSelectionMode((on) => !on);
    setSelected(new Set());
  }

  const allSelected = visible.length > 0 && visible.every((it) => selected.has(it.id));
  const sortLabel = (mode: SortMode) => t(SORT_KEYS[mode]);
  const tagItem = tagItemId ? items.find((it) => it.id === tagItemId) : undefined;
  const deleteCount = selected.size;

  const row = (item: ClipboardItem, forcePinned: boolean) => (
    <ItemRow
      key={item.id}
      item={item}
      pinned={forcePinned || item.pinned || pinnedIds.has(item.id)}
      level={levelOf(item)}
      copied={copiedId === item.id}
      selected={selected.has(item.id)}
      selectionMode={selectionMode}
      expanded={expanded.has(item.id)}
      actions={actions}
      t={t}
    />
  );

  return (
    <div
      ref={scrollRef}
      className="relative flex h-full min-h-0 flex-col overflow-y-auto"
      style={{ background: "var(--bg-primary)" }}
    >
      {/* header */}
      <div
        className="sticky top-0 z-10 flex items-center gap-2 px-5 py-3"
        style={{ background: "var(--glass-bg-heavy)", borderBottom: "1px solid var(--border-secondary)", backdropFilter: "blur(12px)" }}
      >
        <h1 className="text-lg font-semibold" style={{ color: "var(--text-primary)" }}>
          {t("clipboard.title")}
        </h1>
        <span
          data-testid="item-count"
          className="rounded-full px-2 py-0.5 text-xs font-semibold"
          style={{ background: "var(--bg-tertiary)", color: "var(--text-secondary)" }}
        >
          {items.length}
        </span>
        <div className="ms-auto flex items-center gap-1.5">
          <button
            type="button"
            title={selectionMode ? "Exit selection" : "Select items"}
            onClick={toggleSelectionMode}
            className={headerButton}
            style={selectionMode ? primaryButton : secondaryButton}
          >
            <Icon name={selectionMode ? "check" : "check-square"} size={14} />
            {selectionMode ? t("common.done") : t("clipboard.select")}
          </button>
          <button
            type="button"
            title="Clear all"
            onClick={() => setClearOpen(true)}
            className={headerButton}
            style={{ background: "transparent", color: "var(--status-error)" }}
          >
            <Icon name="delete" size={14} />
            {t("clipboard.clearAll")}
          </button>
        </div>
      </div>

      <div className="flex flex-col gap-3 px-5 pb-24 pt-3">
        {selectionMode && (
          <div
            className="animate-slide-down flex items-center gap-2 rounded-xl px-3 py-2 text-sm"
            style={{ background: "var(--bg-secondary)", border: "1px solid var(--border-secondary)", color: "var(--text-primary)" }}
          >
            <span data-testid="selection-count" dir="auto">
              {selected.size} of {visible.length} selected
            </span>
            <button
              type="button"
              className="ms-auto cursor-pointer rounded-md border-0 px-2.5 py-1 text-xs font-medium"
              style={secondaryButton}
              onClick={() => setSelected(allSelected ? new Set() : new Set(visible.map((it) => it.id)))}
            >
              {allSelected ? "Deselect All" : "Select All"}
            </button>
            <button
              type="button"
              disabled={selected.size === 0}
              className="cursor-pointer rounded-md border-0 px-2.5 py-1 text-xs font-semibold disabled:cursor-not-allowed disabled:opacity-50"
              style={dangerButton}
              onClick={() => setBulkOpen(true)}
            >
              Delete
            </button>
          </div>
        )}

        {/* search */}
        <div className="relative">
          <span
            className="pointer-events-none absolute start-3 top-1/2 -translate-y-1/2 rtl:-scale-x-100"
            style={{ color: "var(--text-muted)" }}
          >
            <Icon name="search" size={15} />
          </span>
          <input
            ref={searchRef}
            type="text"
            value={searchQuery}
            placeholder={t("clipboard.search")}
            aria-label={t("clipboard.search")}
            onChange={(e) => {
              keyAt.current = performance.now();
              setSearchQuery(e.target.value);
            }}
            dir="auto"
            className="w-full rounded-xl py-2 ps-9 pe-9 text-sm outline-none"
            style={{ background: "var(--input-bg)", border: "1px solid var(--input-border)", color: "var(--input-text)" }}
          />
          {searchQuery !== "" && (
            <button
              type="button"
              aria-label="Clear search"
              onClick={() => {
                setSearchQuery("");
                searchRef.current?.focus();
              }}
              className="absolute end-2 top-1/2 inline-flex -translate-y-1/2 cursor-pointer rounded-full border-0 bg-transparent p-1"
              style={{ color: "var(--text-muted)" }}
            >
              <Icon name="close" size={14} />
            </button>
          )}
        </div>

        {/* chips and sort */}
        <div className="flex items-center gap-2">
          <div className="min-w-0 flex-1">
            <FilterChips activeFilter={contentFilter} onFilter={chooseChip} />
          </div>
          <div className="relative shrink-0" ref={sortRef}>
            <button
              type="button"
              aria-haspopup="menu"
              aria-expanded={sortOpen}
              onClick={() => setSortOpen((o) => !o)}
              className="inline-flex cursor-pointer items-center gap-1 rounded-lg border-0 px-2.5 py-1 text-xs font-medium"
              style={secondaryButton}
            >
              {t("clipboard.sort", "Sort")} {sortLabel(sort)}
              <Icon name="chevron-down" size={12} />
            </button>
            {sortOpen && (
              <div
                role="menu"
                // Anchored at the button's end, so it opens towards the window's inside in either direction.
                className="animate-scale-in absolute end-0 z-20 mt-1 min-w-36 rounded-lg p-1"
                style={{ background: "var(--bg-elevated)", border: "1px solid var(--border-secondary)", boxShadow: "var(--shadow-lg)" }}
              >
                {SORT_MODES.map((mode) => (
                  <button
                    key={mode}
                    type="button"
                    role="menuitemradio"
                    aria-checked={mode === sort}
                    onClick={() => {
                      setSort(mode);
                      setSortOpen(false);
                    }}
                    className="flex w-full cursor-pointer items-center gap-2 rounded-md border-0 bg-transparent px-2 py-1.5 text-start text-xs"
                    style={{ color: "var(--text-primary)" }}
                  >
                    <span style={{ width: 12, display: "inline-flex" }}>{mode === sort && <Icon name="check" size={12} />}</span>
                    {sortLabel(mode)}
                  </button>
                ))}
              </div>
            )}
          </div>
        </div>

        {tags.length > 0 && (
          <div className="flex flex-wrap items-center gap-1.5" data-testid="tag-bar">
            <Icon name="tag" size={13} style={{ color: "var(--text-muted)" }} />
            {tags.slice(0, TAG_BAR_MAX).map((tag) => {
              const on = tag.name === activeTag;
              return (
                <button
                  key={tag.name}
                  type="button"
                  aria-pressed={on}
                  onClick={() => setActiveTag(on ? null : tag.name)}
                  className="cursor-pointer rounded-full border-0 px-2.5 py-0.5 text-xs"
                  style={
                    on
                      ? primaryButton
                      : { background: "var(--bg-tertiary)", color: "var(--text-secondary)" }
                  }
                >
                  #{tag.name} ({tag.count})
                </button>
              );
            })}
            {activeTag !== null && (
              <button
                type="button"
                onClick={() => setActiveTag(null)}
                className="cursor-pointer border-0 bg-transparent px-1 text-xs font-medium"
                style={{ color: "var(--text-accent)" }}
              >
                Clear
              </button>
            )}
          </div>
        )}

        {narrowed && (
          <div className="text-xs" style={{ color: "var(--text-secondary)" }} data-testid="result-summary">
            {resultSummary(visible.length, searching ? searchQuery : "", contentFilter, activeTag)}
          </div>
        )}

        {pinnedItems.length > 0 && !narrowed && (
          <section>
            <button
              type="button"
              aria-expanded={!pinnedCollapsed}
              onClick={() => setPinnedCollapsed((c) => !c)}
              className="mb-2 flex w-full cursor-pointer items-center gap-1.5 border-0 bg-transparent p-0 text-xs font-semibold"
              style={{ color: "#f59e0b" }}
            >
              <Icon name="star" size={13} />
              {t("clipboard.pinned")} ({pinnedItems.length})
              <Icon name={pinnedCollapsed ? "chevron-right" : "chevron-down"} size={13} />
            </button>
            {!pinnedCollapsed && (
              <div className="flex flex-col gap-2" data-testid="pinned-section">
                {pinnedItems.map((it) => row(it, true))}
              </div>
            )}
          </section>
        )}

        {visible.length === 0 ? (
          <div className="flex flex-col items-center justify-center py-16 text-center" data-testid="empty-state">
            <div
              className="mb-3 flex items-center justify-center rounded-2xl"
              style={{ width: 52, height: 52, background: "var(--bg-secondary)", color: "var(--text-muted)" }}
            >
              <Icon name={narrowed ? "search" : "clipboard"} size={24} />
            </div>
            <p className="text-sm font-medium" style={{ color: "var(--text-primary)" }}>
              {narrowed ? t("clipboard.emptySearch") : t("clipboard.empty")}
            </p>
            <p className="mt-1 text-xs" style={{ color: "var(--text-secondary)" }}>
              {narrowed ? t("clipboard.emptySearchHint") : t("clipboard.emptyHint")}
            </p>
          </div>
        ) : (
          <HistoryList groups={groups} scrollRef={scrollRef} row={(it) => row(it, false)} />
        )}
      </div>

      <ConfirmDialog
        isOpen={deleteId !== null}
        title="Delete Item"
        description="Are you sure you want to delete this clipboard item? This action cannot be undone."
        confirmLabel="Delete"
        cancelLabel="Cancel"
        variant="danger"
        onConfirm={confirmDelete}
        onCancel={() => setDeleteId(null)}
      />
      <ConfirmDialog
        isOpen={bulkOpen}
        title={`Delete ${deleteCount} Items`}
        description={`Are you sure you want to delete ${deleteCount} selected items? This action cannot be undone.`}
        confirmLabel="Delete All"
        cancelLabel="Cancel"
        variant="danger"
        onConfirm={confirmBulkDelete}
        onCancel={() => setBulkOpen(false)}
      />
      <ConfirmDialog
        isOpen={clearOpen}
        title="Clear All Items"
        description="This will permanently delete all clipboard items from this device and the server. This action cannot be undone."
        confirmLabel="Clear Everything"
        cancelLabel="Cancel"
        variant="danger"
        onConfirm={confirmClearAll}
        onCancel={() => setClearOpen(false)}
      />

      {tagItemId !== null && (
        <TagDialog
          item={tagItem}
          input={tagInput}
          onInput={setTagInput}
          suggestions={tags}
          onAdd={(text) => void addTag(tagItemId, text)}
          onRemove={(tag) => void removeTag(tagItemId, tag)}
          onClose={() => setTagItemId(null)}
        />
      )}
      {vaultItemId !== null && <VaultDialog vaults={vaults} onChoose={(id) => void chooseVault(id)} onClose={() => setVaultItemId(null)} />}
      {share !== null && <ShareDialog key={share.seq} itemId={share.itemId} onClose={() => setShare(null)} toast={showToast} />}

      <Toast toast={toast} icon="check" />
    </div>
  );
}
