// The user's share of the service's file storage, and the history's files that live there.
import { useEffect, useRef, useState } from "react";
import { useClipboardStore } from "../../stores/clipboard";
import { useSettingsStore } from "../../stores/settings";
import { CLOUD_STORAGE_LIMIT, useStorageStore } from "../../stores/storage";
import { CLOUD_FILE_SIZE_LIMIT, LAN_FILE_SIZE_LIMIT } from "../../sync/upload";
import { Glyph, Icon, Spinner, secondaryButton, useToast, insetSurface } from "../../widgets";
import { cloudFileItems, storageSizeText, type CloudFileRow } from "./files";

export interface StorageScreenProps {
  onBack: () => void;
}

type Tab = "usage" | "files";

const TOAST_MS = 3500;

export function usagePercent(used: number, limit: number): number {
  if (limit <= 0) return 0;
  return Math.min(100, (used / limit) * 100);
}

function barColour(percent: number): string {
  if (percent > 90) return "var(--status-error)";
  if (percent > 70) return "var(--status-warning)";
  return "var(--text-accent)";
}

function filesWord(n: number): string {
  return n === 1 ? " file" : " files";
}

function localDate(iso: string): string {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? "" : new Date(t).toLocaleDateString();
}

export function StorageScreen({ onBack }: StorageScreenProps) {
  const usage = useStorageStore((s) => s.storageUsage);
  const fetchStorageUsage = useStorageStore((s) => s.fetchStorageUsage);
  const items = useClipboardStore((s) => s.items);
  const [tab, setTab] = useState<Tab>("usage");

  useEffect(() => {
    void fetchStorageUsage();
  }, [fetchStorageUsage]);

  const rows = cloudFileItems(items);
  const deletion = useFileDeletion(rows);

  return (
    <div className="flex h-full w-full flex-col overflow-hidden" style={{ background: "var(--bg-primary)" }}>
      <header className="flex items-center gap-3 px-6 pt-5 pb-3">
        <button
          type="button"
          onClick={onBack}
          className="flex cursor-pointer items-center gap-1 rounded-lg border-0 bg-transparent px-2 py-1.5 text-sm font-medium hover:bg-[var(--hover-bg)]"
          style={{ color: "var(--text-secondary)" }}
        >
          <Icon name="chevron-right" size={16} className="rotate-180 rtl:rotate-0" />
          Back
        </button>
        <h1 className="m-0 flex-1 text-xl font-bold" style={{ color: "var(--text-primary)" }}>
          Storage
        </h1>
        <button
          type="button"
          onClick={() => void fetchStorageUsage()}
          className="flex cursor-pointer items-center gap-1.5 rounded-lg border-0 px-3 py-1.5 text-sm font-medium"
          style={secondaryButton}
        >
          <Icon name="refresh" size={14} />
          Refresh
        </button>
      </header>

      <div role="tablist" aria-label="Storage" className="mx-6 mb-4 flex gap-1 rounded-xl p-1" style={{ background: "var(--bg-secondary)" }}>
        {(
          [
            ["usage", "Usage"],
            ["files", "Files"],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className="flex-1 cursor-pointer rounded-lg border-0 px-3 py-1.5 text-sm font-semibold"
            style={{
              background: tab === id ? "var(--bg-primary)" : "transparent",
              color: tab === id ? "var(--text-primary)" : "var(--text-secondary)",
              boxShadow: tab === id ? "var(--shadow-sm)" : "none",
            }}
          >
            {label}
          </button>
        ))}
      </div>

      <div role="tabpanel" className="flex-1 overflow-y-auto px-6 pb-6">
        {tab === "usage" ? <UsageTab usage={usage} /> : <FilesTab rows={rows} d={deletion} />}
      </div>
    </div>
  );
}

function UsageTab({ usage }: { usage: { usedBytes: number; fileCount: number } | null }) {
  const autoDelete = useSettingsStore((s) => s.autoDeleteOldFiles);
  const setAutoDelete = useSettingsStore((s) => s.setAutoDeleteOldFiles);
  const used = usage?.usedBytes ?? 0;
  const percent = usagePercent(used, CLOUD_STORAGE_LIMIT);
  const colour = barColour(percent);

  return (
    <div className="page-enter flex flex-col gap-4">
      <section className="card-elevated p-5">
        <div className="mb-4 flex items-start gap-3">
          <div
            className="flex shrink-0 items-center justify-center rounded-xl"
            style={{ width: 40, height: 40, background: insetSurface, color: "var(--text-primary)" }}
          >
            <CloudGlyph />
          </div>
          <div className="min-w-0 flex-1">
            <h2 className="m-0 text-base font-semibold" style={{ color: "var(--text-primary)" }}>
              Cloud Storage
            </h2>
            <p dir="auto" className="m-0 mt-0.5 text-sm" style={{ color: "var(--text-secondary)" }} data-testid="usage-line">
              {usage ? `${usage.fileCount}${filesWord(usage.fileCount)} stored` : "Loading..."}
            </p>
          </div>
          <span dir="auto" className="text-2xl font-bold" style={{ color: colour }} data-testid="usage-percent">
            {`${Math.round(percent)}%`}
          </span>
        </div>
        <div
          className="h-2.5 w-full overflow-hidden rounded-full"
          style={{ background: "var(--bg-tertiary)" }}
          role="progressbar"
          aria-label="Cloud storage used"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(percent)}
        >
          <div
            data-testid="usage-bar"
            className="h-full rounded-full"
            style={{ width: `${percent}%`, background: colour, transition: "width 0.5s ease, background-color 0.3s ease" }}
          />
        </div>
        <p dir="auto" className="m-0 mt-2.5 text-xs" style={{ color: "var(--text-secondary)" }} data-testid="usage-sizes">
          {`${storageSizeText(used)} of ${storageSizeText(CLOUD_STORAGE_LIMIT)} used`}
        </p>
      </section>

      <section className="card-elevated flex items-center gap-4 p-5">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold" style={{ color: "var(--text-primary)" }} id="auto-delete-label">
            Auto-Delete Old Files
          </div>
          <div className="mt-0.5 text-xs" style={{ color: "var(--text-secondary)" }}>
            Kept as your preference only: no file is deleted automatically
          </div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={autoDelete}
          aria-labelledby="auto-delete-label"
          onClick={() => setAutoDelete(!autoDelete)}
          className="relative shrink-0 cursor-pointer rounded-full border-0 p-0"
          style={{ width: 44, height: 26, background: autoDelete ? "var(--toggle-bg-on)" : "var(--toggle-bg-off)" }}
        >
          <span
            className="absolute top-[3px] rounded-full bg-white"
            style={{
              width: 20,
              height: 20,
              left: autoDelete ? 21 : 3,
              boxShadow: "0 1px 3px rgba(0,0,0,0.25)",
              transition: "left 0.2s ease",
            }}
          />
        </button>
      </section>

      <section className="grid grid-cols-3 gap-3">
        {(
          [
            [CLOUD_FILE_SIZE_LIMIT, "Cloud File Limit"],
            [LAN_FILE_SIZE_LIMIT, "LAN File Limit"],
            [CLOUD_STORAGE_LIMIT, "Total Storage"],
          ] as const
        ).map(([bytes, label]) => (
          <div key={label} className="card-elevated p-4 text-center">
            <div dir="auto" className="text-lg font-bold" style={{ color: "var(--text-primary)" }}>
              {storageSizeText(bytes)}
            </div>
            <div className="mt-0.5 text-xs" style={{ color: "var(--text-secondary)" }}>
              {label}
            </div>
          </div>
        ))}
      </section>
    </div>
  );
}

/** Deletion state of the files tab; held by the screen so that a tab switch keeps it. */
function useFileDeletion(rows: CloudFileRow[]) {
  const deleteFile = useStorageStore((s) => s.deleteFile);
  const fetchStorageUsage = useStorageStore((s) => s.fetchStorageUsage);
  const removeItem = useClipboardStore((s) => s.removeItem);
  const [deleting, setDeleting] = useState<ReadonlySet<string>>(new Set());
  const [asking, setAsking] = useState(false);
  const [deletingAll, setDeletingAll] = useState(false);
  const [toast, showToast] = useToast(TOAST_MS);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  function mark(fileId: string, on: boolean) {
    if (!live.current) return;
    setDeleting((prev) => {
      const next = new Set(prev);
      if (on) next.add(fileId);
      else next.delete(fileId);
      return next;
    });
  }

  // The history item goes only once the service no longer holds its file; otherwise the row
  // stays so the delete can be tried again. A local path was never sent to the service.
  async function deleteRow(row: CloudFileRow): Promise<boolean> {
    mark(row.fileId, true);
    try {
      const gone = row.local ? true : await deleteFile(row.fileId);
      if (gone) removeItem(row.itemId);
      return gone;
    } finally {
      mark(row.fileId, false);
    }
  }

  async function deleteOne(row: CloudFileRow) {
    if (!(await deleteRow(row))) showToast(`Couldn't delete ${row.name}. Try again.`);
  }

  async function deleteAll() {
    setAsking(false);
    setDeletingAll(true);
    let failed = 0;
    try {
      for (const row of [...rows]) if (!(await deleteRow(row))) failed++;
      await fetchStorageUsage();
    } finally {
      if (live.current) setDeletingAll(false);
    }
    if (failed > 0) showToast(`Couldn't delete ${failed}${filesWord(failed)}. Try again.`);
  }

  return { deleting, asking, setAsking, deletingAll, toast, deleteOne, deleteAll };
}

type Deletion = ReturnType<typeof useFileDeletion>;

function FilesTab({ rows, d }: { rows: CloudFileRow[]; d: Deletion }) {
  const { deleting, asking, setAsking, deletingAll, toast, deleteOne, deleteAll } = d;
  return (
    <div className="page-enter flex flex-col gap-3">
      <div className="flex min-h-9 items-center gap-2">
        <span dir="auto" className="flex-1 text-sm" style={{ color: "var(--text-secondary)" }} data-testid="files-count">
          {`${rows.length}${filesWord(rows.length)} in clipboard history`}
        </span>
        {rows.length > 0 &&
          (asking ? (
            <span className="animate-fade-in flex items-center gap-2 text-sm" style={{ color: "var(--text-primary)" }}>
              <span dir="auto">Delete all files?</span>
              <button
                type="button"
                disabled={deletingAll}
                onClick={() => void deleteAll()}
                className={`rounded-md border-0 px-2.5 py-1 text-xs font-semibold ${deletingAll ? "cursor-not-allowed" : "cursor-pointer"}`}
                style={{ background: "var(--btn-danger)", color: "var(--btn-danger-text)", opacity: deletingAll ? 0.6 : 1 }}
              >
                {deletingAll ? "Deleting..." : "Confirm"}
              </button>
              <button
                type="button"
                onClick={() => setAsking(false)}
                className="cursor-pointer rounded-md border-0 px-2.5 py-1 text-xs font-semibold"
                style={secondaryButton}
              >
                Cancel
              </button>
            </span>
          ) : (
            <button
              type="button"
              onClick={() => setAsking(true)}
              className="flex cursor-pointer items-center gap-1.5 rounded-lg border-0 px-3 py-1.5 text-sm font-medium"
              style={{ background: "color-mix(in srgb, var(--status-error) 12%, transparent)", color: "var(--status-error)" }}
            >
              <Icon name="trash-2" size={14} />
              Delete All
            </button>
          ))}
      </div>

      {rows.length === 0 ? (
        <div className="flex flex-col items-center gap-3 py-14" style={{ color: "var(--text-muted)" }}>
          <Icon name="folder" size={40} />
          <span className="text-sm">No uploaded files</span>
        </div>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {rows.map((row) => {
            const busy = deleting.has(row.fileId);
            return (
              <li key={`${row.itemId}:${row.fileId}`} className="card-elevated flex items-center gap-3 px-4 py-3" data-testid="file-row">
                <div
                  className="flex shrink-0 items-center justify-center rounded-lg"
                  style={{ width: 34, height: 34, background: "rgba(245, 158, 11, 0.1)", color: "#f59e0b" }}
                >
                  <Icon name="file" size={17} />
                </div>
                <div className="min-w-0 flex-1">
                  <div dir="auto" className="truncate text-sm font-medium" style={{ color: "var(--text-primary)" }} title={row.name}>
                    {row.name}
                  </div>
                  <div className="mt-0.5 flex gap-2 text-xs" style={{ color: "var(--text-secondary)" }}>
                    <span dir="auto">{storageSizeText(row.size)}</span>
                    <span aria-hidden="true">·</span>
                    <span dir="auto">{localDate(row.createdAt)}</span>
                  </div>
                </div>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void deleteOne(row)}
                  aria-label={busy ? undefined : `Delete ${row.name}`}
                  className={`shrink-0 rounded-md border-0 px-3 py-1.5 text-xs font-semibold ${busy ? "cursor-not-allowed" : "cursor-pointer"}`}
                  style={{
                    background: "color-mix(in srgb, var(--status-error) 12%, transparent)",
                    color: "var(--status-error)",
                    opacity: busy ? 0.6 : 1,
                    minWidth: 60,
                  }}
                >
                  {busy ? "..." : "Delete"}
                </button>
              </li>
            );
          })}
        </ul>
      )}

      {toast && (
        <div
          role="status"
          className="toast fixed bottom-5 left-1/2 z-50 -translate-x-1/2 rounded-lg px-4 py-2.5 text-sm font-medium"
          style={{ background: "var(--btn-primary)", color: "var(--btn-primary-text)", boxShadow: "var(--shadow-lg)" }}
        >
          {toast.text}
        </div>
      )}
      {deletingAll && (
        <div className="flex items-center justify-center gap-2 py-2 text-xs" style={{ color: "var(--text-secondary)" }}>
          <Spinner size={12} />
          Deleting files...
        </div>
      )}
    </div>
  );
}

function CloudGlyph() {
  return (
    <Glyph size={20}>
      <path d="M7 18a4.5 4.5 0 0 1-.5-9A6 6 0 0 1 18 8.5a4 4 0 0 1-.5 9.5z" />
    </Glyph>
  );
}
