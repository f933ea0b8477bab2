// One history row: type tile, content by kind, tags, upload progress, meta line and actions.
import { memo, type ReactNode } from "react";
import type { TFunction } from "i18next";
import type { ClipboardItem } from "../../stores/clipboard";
import { isMemoryOnly, useUnkeptItems } from "../../stores/historyStorage";
import type { SensitivityLevel } from "../../stores/sensitivity";
import { firstLineOf } from "../../lib/cut";
import { Icon, MenuItem, itemTypeColor, secondaryButton, insetSurface } from "../../widgets";
import { CloudImagePreview } from "./CloudImagePreview";
import { fileEmoji, fileIdOf, formatItemTime, formatSize, isImageDataUrl, parseFileRef, truncateText } from "./helpers";

export interface RowActions {
  copy(item: ClipboardItem): Promise<void>;
  download(item: ClipboardItem): void;
  share(id: string): void;
  vault(id: string): void;
  pin(item: ClipboardItem, pinned: boolean): Promise<void>;
  tags(id: string): void;
  remove(id: string): void;
  toggleSelect(id: string): void;
  toggleExpand(id: string): void;
  chooseTag(tag: string): void;
  retryUpload(id: string): void;
}

export interface ItemRowProps {
  item: ClipboardItem;
  pinned: boolean;
  level: SensitivityLevel;
  copied: boolean;
  selected: boolean;
  selectionMode: boolean;
  expanded: boolean;
  actions: RowActions;
  /** The screen's translator; rows need no language subscription of their own. */
  t: TFunction;
}

export const MASK_MAX = 40;
export const SHOW_MORE_AFTER = 280;
const TEXT_CUT = 300;
const CODE_FONT = "'Cascadia Code', 'Fira Code', Consolas, monospace";
const PIN_AMBER = "#f59e0b";
const TILE_ICONS: Record<string, string> = { image: "image", link: "link", code: "code", file: "file" };

/** Said on a row that will not come back after a restart; subscribes to that row's own fact only. */
function MemoryOnlyNote({ item, t }: { item: ClipboardItem; t: TFunction }) {
  const unkept = useUnkeptItems((s) => s.ids.has(item.id));
  if (!unkept && !isMemoryOnly(item)) return null;
  return (
    <span data-testid="memory-only" style={{ color: "var(--status-warning)" }}>
      {t("clipboard.memoryOnly")}
    </span>
  );
}

function Dot({ color }: { color: string }) {
  return <span className="inline-block rounded-full" style={{ width: 6, height: 6, background: color }} />;
}

/** A small button inside a row; its click does not reach the row (selection). */
function CardButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="cursor-pointer rounded-md border-0 px-2.5 py-1 text-xs font-medium"
      style={secondaryButton}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {label}
    </button>
  );
}

function FileCard({ emoji, name, detail, onSave }: { emoji: string; name: string; detail: string; onSave?: () => void }) {
  return (
    <div className="flex items-center gap-3 rounded-lg p-2.5" style={{ background: insetSurface }}>
      <span className="text-2xl leading-none">{emoji}</span>
      <div className="min-w-0 flex-1">
        <div dir="auto" className="truncate text-sm font-medium" style={{ color: "var(--text-primary)" }}>
          {name}
        </div>
        {detail && (
          <div dir="auto" className="text-xs" style={{ color: "var(--text-secondary)" }}>
            {detail}
          </div>
        )}
      </div>
      {onSave && <CardButton label="Save" onClick={onSave} />}
    </div>
  );
}

function StatusMark({ item, t }: { item: ClipboardItem; t: TFunction }) {
  if (item.lanStatus === "lan-sent")
    return (
      <span className="inline-flex items-center gap-1" style={{ color: "var(--status-success)" }}>
        <svg width="11" height="11" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2.5} aria-hidden="true">
          <path d="M2 8.5a15 15 0 0 1 20 0M5 12a10 10 0 0 1 14 0M8.5 15.5a5 5 0 0 1 7 0M12 19h.01" />
        </svg>
        LAN Synced
      </span>
    );
  if (item.lanStatus === "lan") return <span style={{ color: "#06b6d4" }}>LAN Only</span>;
  if (item.lanStatus === "lan-too-large")
    return (
      <span className="inline-flex items-center gap-1" style={{ color: "var(--status-error)" }}>
        <Dot color="var(--status-error)" />
        Too Large
      </span>
    );
  if (item.uploadFailed || item.sendFailed)
    return (
      <span className="inline-flex items-center gap-1" style={{ color: "var(--status-error)" }}>
        <Dot color="var(--status-error)" />
        {t("clipboard.failed")}
      </span>
    );
  if (item.synced)
    return (
      <span className="inline-flex items-center gap-1">
        <Dot color="var(--status-success)" />
        {t("clipboard.synced")}
      </span>
    );
  return (
    <span className="inline-flex items-center gap-1">
      <Dot color={PIN_AMBER} />
      {t("clipboard.pending")}
    </span>
  );
}

const NAME_CUT = 40;

/** The item as its row's controls name it: a hidden text is never read out. */
function itemName(item: ClipboardItem, fileName: string | undefined, sensitive: boolean, t: TFunction): string {
  if (sensitive) return t("a11y.hiddenItem");
  if (fileName) return fileName;
  if (isImageDataUrl(item.content)) return t("clipboard.filterImage");
  return firstLineOf(item.preview || item.content || "", NAME_CUT);
}

function ItemRowImpl({ item, pinned, level, copied, selected, selectionMode, expanded, actions, t }: ItemRowProps) {
  const ref = parseFileRef(item.content);
  const fileId = fileIdOf(item, ref);
  const shownType = ref && (item.contentType === "text" || !item.contentType) ? "file" : item.contentType;
  const fileLike = isImageDataUrl(item.content) || ref !== null || shownType === "image" || shownType === "file";
  const size = item.fileSize || ref?.size || 0;
  const sensitive = level === "sensitive" || level === "highly_sensitive";
  const typeColor = itemTypeColor(item.contentType);
  const download = () => actions.download(fileId && !item.fileId ? { ...item, fileId } : item);
  const name = { item: itemName(item, ref?.filename || item.fileName, sensitive, t) };

  let content: ReactNode;
  if (isImageDataUrl(item.content)) {
    content = (
      <img
        src={item.content}
        alt="Clipboard image"
        loading="lazy"
        className="rounded-lg object-contain"
        style={{ maxHeight: 160, maxWidth: "100%" }}
      />
    );
  } else if (ref && ref.mimeType.startsWith("image/")) {
    content = <CloudImagePreview content={item.content} filename={ref.filename} size={ref.size} onDownload={download} />;
  } else if (ref) {
    const kind = ref.mimeType ? ref.mimeType.slice(ref.mimeType.lastIndexOf("/") + 1).toUpperCase() : "";
    const detail = [size !== 0 ? formatSize(size) : "", kind].filter(Boolean).join(" · ");
    content = <FileCard emoji={fileEmoji(ref.mimeType)} name={ref.filename} detail={detail} onSave={download} />;
  } else if (item.contentType === "image" || item.contentType === "file") {
    const image = item.contentType === "image";
    content = (
      <FileCard
        emoji={image ? "🖼️" : "📁"}
        name={item.fileName || (image ? "Image" : "File")}
        detail={size !== 0 ? formatSize(size) : image ? "Image file" : "File"}
        onSave={fileId ? download : undefined}
      />
    );
  } else {
    const shown = sensitive
      ? "•".repeat(Math.min(item.content.length, MASK_MAX))
      : expanded
        ? item.content
        : truncateText(item.preview || item.content, TEXT_CUT);
    const code = shownType === "code";
    content = (
      <>
        <div
          data-testid="item-text"
          // User content runs in its own direction whatever the interface's; code is always left to right.
          dir={code ? "ltr" : "auto"}
          className={`overflow-hidden text-sm ${code ? "rounded-md px-2 py-1.5 text-left" : ""}`}
          style={{
            whiteSpace: "pre-wrap",
            overflowWrap: "anywhere",
            maxHeight: expanded ? undefined : 120,
            color: "var(--text-primary)",
            fontFamily: code ? CODE_FONT : undefined,
            fontSize: code ? 12.5 : undefined,
            background: code ? "rgba(16, 185, 129, 0.06)" : undefined,
          }}
        >
          {shown}
        </div>
        {!sensitive && item.content.length > SHOW_MORE_AFTER && (
          <button
            type="button"
            className="mt-1 cursor-pointer border-0 bg-transparent p-0 text-xs font-medium"
            style={{ color: "var(--text-accent)" }}
            onClick={(e) => {
              e.stopPropagation();
              actions.toggleExpand(item.id);
            }}
          >
            {expanded ? t("common.showLess") : t("common.showMore")}
          </button>
        )}
      </>
    );
  }

  let border = "1px solid var(--card-border)";
  let background = "var(--card-bg)";
  let borderLeft: string | undefined;
  if (copied) {
    border = "1px solid var(--status-success)";
    background = "color-mix(in srgb, var(--status-success) 7%, var(--card-bg))";
  } else if (selected) {
    border = "1px solid var(--border-accent)";
    background = "color-mix(in srgb, #3b82f6 6%, var(--card-bg))";
  } else if (pinned) {
    border = `1px solid ${PIN_AMBER}`;
    borderLeft = `3px solid ${PIN_AMBER}`;
  }

  const progress = item.uploadProgress;

  return (
    <div
      data-testid="history-item"
      data-item-id={item.id}
      aria-selected={selectionMode ? selected : undefined}
      className={`group relative flex gap-3 rounded-xl p-3 transition-all ${selectionMode ? "cursor-pointer" : "hover-lift"}`}
      style={{ border, borderLeft: borderLeft ?? border, background }}
      onClick={selectionMode ? () => actions.toggleSelect(item.id) : undefined}
    >
      {!selectionMode && (
        <div
          data-testid="item-actions"
          // Always there, so the keyboard reaches every action; drawn while the pointer is over the
          // row or the focus is inside it.
          className={`pointer-events-none absolute end-2 z-10 flex items-center gap-0.5 rounded-lg p-0.5 opacity-0 group-hover:pointer-events-auto group-hover:opacity-100 group-focus-within:pointer-events-auto group-focus-within:opacity-100 ${fileLike ? "-top-3" : "top-2"}`}
          style={{ background: "var(--bg-elevated)", border: "1px solid var(--border-secondary)", boxShadow: "var(--shadow-md)" }}
        >
          {fileLike ? (
            <button
              type="button"
              aria-label={t("a11y.itemSave", name)}
              style={actionTextStyle}
              onClick={(e) => (e.stopPropagation(), download())}
            >
              <Icon name="download" size={13} />
              Save
            </button>
          ) : (
            <button
              type="button"
              aria-label={t("a11y.itemCopy", name)}
              style={actionTextStyle}
              onClick={(e) => (e.stopPropagation(), actions.copy(item))}
            >
              <Icon name="copy" size={13} />
              {t("clipboard.copy")}
            </button>
          )}
          <MenuItem icon="share" label={t("clipboard.share")} name={t("a11y.itemShare", name)} onClick={() => actions.share(item.id)} />
          <MenuItem icon="folder" name={t("a11y.itemVault", name)} onClick={() => actions.vault(item.id)} />
          <MenuItem icon="pin" active={pinned} pressed={pinned} name={t("a11y.itemPin", name)} onClick={() => actions.pin(item, pinned)} />
          <MenuItem icon="tag" name={t("a11y.itemTags", name)} onClick={() => actions.tags(item.id)} />
          <MenuItem icon="delete" danger name={t("a11y.itemDelete", name)} onClick={() => actions.remove(item.id)} />
        </div>
      )}
      {selectionMode && (
        <input
          type="checkbox"
          aria-label={t("a11y.itemSelect", name)}
          checked={selected}
          onChange={() => actions.toggleSelect(item.id)}
          onClick={(e) => e.stopPropagation()}
          className="mt-2 cursor-pointer"
        />
      )}
      <div
        className="flex shrink-0 items-center justify-center rounded-lg"
        style={{ width: 34, height: 34, background: typeColor.tint, color: typeColor.color }}
        aria-hidden="true"
      >
        <Icon name={TILE_ICONS[shownType] ?? "text"} size={17} />
      </div>

      <div className="min-w-0 flex-1">
        {sensitive && (
          <div
            className="mb-1 inline-flex items-center gap-1 text-xs font-semibold"
            style={{ color: level === "highly_sensitive" ? "var(--status-error)" : "var(--status-warning)" }}
          >
            <Icon name="shield" size={12} />
            {level === "highly_sensitive" ? "Highly Sensitive" : "Sensitive"}
          </div>
        )}

        {content}

        {(item.tags ?? []).length > 0 && (
          <div className="mt-1.5 flex flex-wrap gap-1">
            {(item.tags ?? []).map((tag) => (
              <button
                key={tag}
                type="button"
                className="cursor-pointer rounded-full border-0 px-2 py-0.5 text-xs"
                style={{ background: "var(--bg-tertiary)", color: "var(--text-secondary)" }}
                onClick={(e) => {
                  e.stopPropagation();
                  actions.chooseTag(tag);
                }}
              >
                <bdi>#{tag}</bdi>
              </button>
            ))}
          </div>
        )}

        {item.uploadFailed && (
          <div className="mt-2 flex items-center justify-between gap-2 text-xs" data-testid="upload-failed">
            <span style={{ color: "var(--status-error)" }}>{t("clipboard.uploadFailed")}</span>
            {item.uploadPath && <CardButton label={t("common.retry")} onClick={() => actions.retryUpload(item.id)} />}
          </div>
        )}

        {!item.uploadFailed && progress !== undefined && progress !== null && progress < 100 && (
          <div className="mt-2" data-testid="upload-progress">
            <div className="flex justify-between text-xs" style={{ color: "var(--text-secondary)" }}>
              <span>Uploading...</span>
              <span>{Math.round(progress)}%</span>
            </div>
            <div className="mt-1 overflow-hidden rounded-full" style={{ height: 3, background: "var(--bg-tertiary)" }}>
              <div style={{ width: `${Math.max(0, Math.min(100, progress))}%`, height: "100%", background: "var(--toggle-bg-on)" }} />
            </div>
          </div>
        )}

        <div className="mt-1.5 flex flex-wrap items-center gap-x-2.5 gap-y-1 text-xs" style={{ color: "var(--text-muted)" }}>
          <span dir="auto">{formatItemTime(item.createdAt)}</span>
          {size !== 0 && <span dir="auto">{formatSize(size)}</span>}
          {item.sourcePlatform && (
            <span dir="auto" className="rounded px-1.5 py-px" style={{ background: "var(--bg-tertiary)", color: "var(--text-secondary)" }}>
              {item.sourcePlatform}
              {item.sourceApp ? ` · ${item.sourceApp}` : ""}
            </span>
          )}
          <StatusMark item={item} t={t} />
          <MemoryOnlyNote item={item} t={t} />
          {pinned && (
            <span className="inline-flex items-center gap-1" style={{ color: PIN_AMBER }}>
              <Icon name="pin" size={11} />
              {t("clipboard.pinned")}
            </span>
          )}
        </div>
      </div>

    </div>
  );
}

const actionTextStyle = {
  display: "inline-flex",
  alignItems: "center",
  gap: 4,
  border: 0,
  cursor: "pointer",
  borderRadius: 6,
  padding: "4px 8px",
  fontSize: 11,
  fontWeight: 600,
  lineHeight: 1,
  background: "var(--btn-primary)",
  color: "var(--btn-primary-text)",
} as const;

export const ItemRow = memo(ItemRowImpl);
