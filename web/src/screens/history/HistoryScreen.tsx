// The clipboard history: search, type chips, tags, sort, pins, day groups and item actions.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { call } from "../../bridge";
import { useClipboardStore, type ClipboardItem } from "../../stores/clipboard";
import { retryUpload } from "../../sync/upload";
import { Toast, usePending, useToast } from "../../widgets";
import { downloadItem } from "./download";
import { FilterChips } from "./FilterChips";
import { HistoryDialogs, errorText, type HistoryDialog } from "./HistoryDialogs";
import { HistoryHeader, SelectionBar } from "./HistoryHeader";
import { HistoryList } from "./HistoryList";
import { EmptyHistory, PinnedSection } from "./HistorySections";
import { groupByDay, resultSummary, visibleItems, type SortMode } from "./helpers";
import { ItemRow, type RowActions } from "./ItemRow";
import { SearchBox } from "./SearchBox";
import { SortMenu } from "./SortMenu";
import { TagBar } from "./TagBar";
import { useHistoryRefresh } from "./useHistoryRefresh";
import { useItemsWhileShown } from "./useItemsWhileShown";
import { useSelection } from "./useSelection";
import { useSensitivityLevels } from "./useSensitivityLevels";
import { afterNextFrame, FIRST_PAINT, measureSince, SEARCH_FRAME, SEARCH_RENDER } from "./timings";
import { useVaultStore } from "./vaultStore";

export const COPIED_MARK_MS = 600;
export const TOAST_MS = 2000;

async function writeClipboard(text: string): Promise<void> {
  try {
    await call("set_clipboard", { content: text });
  } catch {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // nothing else to try; the user still gets the usual feedback
    }
  }
}

export function HistoryScreen() {
  const { t } = useTranslation();
  const items = useItemsWhileShown();
  const searchQuery = useClipboardStore((s) => s.searchQuery);
  const contentFilter = useClipboardStore((s) => s.contentFilter);
  const getFilteredItems = useClipboardStore((s) => s.getFilteredItems);
  const setSearchQuery = useClipboardStore((s) => s.setSearchQuery);
  const setContentFilter = useClipboardStore((s) => s.setContentFilter);
  const pinnedItems = useVaultStore((s) => s.pinnedItems);
  const tags = useVaultStore((s) => s.tags);
  const vaults = useVaultStore((s) => s.vaults);
  const levelOf = useSensitivityLevels();
  const selection = useSelection();
  const { exit: exitSelection, toggle: toggleSelect } = selection;

  const [sort, setSort] = useState<SortMode>("newest");
  const [activeTag, setActiveTag] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [pinnedCollapsed, setPinnedCollapsed] = useState(false);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<HistoryDialog | null>(null);
  const [toast, showToast] = useToast(TOAST_MS);

  const searchRef = useRef<HTMLInputElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const [mountedAt] = useState(() => performance.now());
  const keyAt = useRef<number | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shareSeq = useRef(0);

  useHistoryRefresh();

  useEffect(() => afterNextFrame(() => measureSince(FIRST_PAINT, mountedAt)), [mountedAt]);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  // A keystroke's cost: to the end of its commit (layout included), and to the next drawn frame.
  useLayoutEffect(() => {
    const start = keyAt.current;
    if (start === null) return;
    keyAt.current = null;
    measureSince(SEARCH_RENDER, start);
    afterNextFrame(() => measureSince(SEARCH_FRAME, start));
  }, [searchQuery]);

  // ---- keys: Ctrl/Meta+F to search, Escape leaves selection mode (an open box keeps its keys)
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") {
        e.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
      } else if (e.key === "Escape") {
        exitSelection();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [exitSelection]);

  const visible = useMemo(
    () => visibleItems(getFilteredItems(), activeTag, sort),
    // the store's filter reads items, search and chip itself; they are listed so it reruns on them
    // (`items` is held while the page is hidden, so nothing reruns then)
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [items, searchQuery, contentFilter, getFilteredItems, activeTag, sort],
  );
  const groups = useMemo(() => groupByDay(visible), [visible]);
  const pinnedIds = useMemo(() => new Set(pinnedItems.map((p) => p.id)), [pinnedItems]);

  const searching = searchQuery.trim() !== "";
  const narrowed = searching || contentFilter !== null || activeTag !== null;

  // Row actions never change identity, so untouched rows skip re-rendering.
  const tRef = useRef(t);
  tRef.current = t;
  const [, runPin] = usePending<string>();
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
        setDialog({ kind: "share", itemId: id, seq: shareSeq.current });
      },
      vault(id) {
        setDialog({ kind: "vault", itemId: id });
      },
      async pin(item, pinned) {
        if (item.localOnly) {
          showToast("Sync this item before pinning");
          return;
        }
        // a second press while the first is on its way would pin (or unpin) it again
        runPin(item.id, async () => {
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
        });
      },
      tags(id) {
        setDialog({ kind: "tags", itemId: id, input: "" });
      },
      remove(id) {
        setDialog({ kind: "delete", itemId: id, opener: document.activeElement });
      },
      toggleSelect,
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
    [showToast, toggleSelect, runPin],
  );

  function chooseChip(value: string | null) {
    setContentFilter(value);
    setActiveTag(null);
  }

  const allSelected = visible.length > 0 && visible.every((it) => selection.selected.has(it.id));

  const row = (item: ClipboardItem, forcePinned: boolean) => (
    <ItemRow
      key={item.id}
      item={item}
      pinned={forcePinned || item.pinned || pinnedIds.has(item.id)}
      level={levelOf(item)}
      copied={copiedId === item.id}
      selected={selection.selected.has(item.id)}
      selectionMode={selection.mode}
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
      <HistoryHeader
        count={items.length}
        selectionMode={selection.mode}
        onToggleSelection={selection.toggleMode}
        onClearAll={() => setDialog({ kind: "clearAll" })}
        t={t}
      />

      <div className="flex flex-col gap-3 px-5 pb-24 pt-3">
        {selection.mode && (
          <SelectionBar
            selectedCount={selection.selected.size}
            visibleCount={visible.length}
            allSelected={allSelected}
            onToggleAll={() => selection.pick(allSelected ? [] : visible.map((it) => it.id))}
            onDelete={() => setDialog({ kind: "bulkDelete" })}
          />
        )}

        <SearchBox
          inputRef={searchRef}
          value={searchQuery}
          label={t("clipboard.search")}
          onType={(text) => {
            keyAt.current = performance.now();
            setSearchQuery(text);
          }}
          onClear={() => {
            setSearchQuery("");
            searchRef.current?.focus();
          }}
        />

        {/* chips and sort */}
        <div className="flex items-center gap-2">
          <div className="min-w-0 flex-1">
            <FilterChips activeFilter={contentFilter} onFilter={chooseChip} />
          </div>
          <SortMenu sort={sort} onSort={setSort} t={t} />
        </div>

        {tags.length > 0 && <TagBar tags={tags} activeTag={activeTag} onChoose={setActiveTag} />}

        {narrowed && (
          <div className="text-xs" style={{ color: "var(--text-secondary)" }} data-testid="result-summary">
            {resultSummary(visible.length, searching ? searchQuery : "", contentFilter, activeTag)}
          </div>
        )}

        {pinnedItems.length > 0 && !narrowed && (
          <PinnedSection
            items={pinnedItems}
            row={(it) => row(it, true)}
            collapsed={pinnedCollapsed}
            onToggle={() => setPinnedCollapsed((c) => !c)}
            t={t}
          />
        )}

        {visible.length === 0 ? (
          <EmptyHistory narrowed={narrowed} t={t} />
        ) : (
          <HistoryList groups={groups} scrollRef={scrollRef} row={(it) => row(it, false)} />
        )}
      </div>

      <HistoryDialogs
        dialog={dialog}
        setDialog={setDialog}
        items={items}
        tags={tags}
        vaults={vaults}
        selection={selection}
        showToast={showToast}
        heading={() => scrollRef.current?.querySelector<HTMLElement>("h1") ?? null}
      />

      <Toast toast={toast} icon="check" />
    </div>
  );
}
