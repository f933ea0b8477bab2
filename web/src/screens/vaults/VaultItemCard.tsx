// One item of a vault: its content drawn by kind, its tags and note, and its actions.
import { memo, useState, type CSSProperties, type ReactNode } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { firstLineOf } from "../../lib/cut";
import { formatBytes } from "../../lib/format";
import type { VaultItem } from "../../stores/vaults";
import { Icon, primaryButton, useDownloadUrl, insetSurface } from "../../widgets";
import { classifyItem, cut, shownText, fileIcon, isFileLike, itemDate, mimeLabel, type CloudFile } from "./look";

export interface VaultItemCardProps {
  item: VaultItem;
  tagEditorOpen: boolean;
  onCopy: () => void;
  onSave: () => void;
  onShare: () => void;
  onPin: () => void;
  onRemove: () => void;
  onOpenTagEditor: () => void;
  onCloseTagEditor: () => void;
  onAddTag: (tag: string) => void;
}

const MONO = "'Cascadia Code', 'Fira Code', monospace";
const NAME_CUT = 40;

/** The item as its card's actions name it, as the history's rows name theirs. */
function itemName(item: VaultItem, t: TFunction): string {
  const kind = classifyItem(item);
  if (kind.kind === "cloud-file" || kind.kind === "cloud-image") return kind.file.filename;
  if (kind.kind === "image-data") return t("clipboard.filterImage");
  return firstLineOf(shownText(item), NAME_CUT);
}

export const VaultItemCard = memo(function VaultItemCard(props: VaultItemCardProps) {
  const { item, tagEditorOpen } = props;
  const fileLike = isFileLike(item);
  const { t } = useTranslation();
  const named = (key: string) => t(key, { item: itemName(item, t) });

  return (
    <div
      role="listitem"
      className="card-elevated group animate-fade-in flex flex-col gap-2 p-4"
      data-testid="vault-item"
      style={{ borderRadius: 12 }}
    >
      <ItemBody item={item} />

      {item.tags.length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {item.tags.map((tag) => (
            <span
              key={tag}
              data-testid="item-tag"
              dir="auto"
              className="rounded-full px-2 py-0.5 text-[11px] font-medium"
              style={{ background: "var(--bg-tertiary)", color: "var(--text-secondary)" }}
            >
              #{tag}
            </span>
          ))}
        </div>
      )}
      {item.note && (
        <p dir="auto" className="m-0 text-xs italic" style={{ color: "var(--text-secondary)" }}>
          Note: <bdi>{item.note}</bdi>
        </p>
      )}

      <div className="flex flex-wrap items-center gap-x-3 gap-y-1.5 text-[11px]" style={{ color: "var(--text-muted)" }}>
        <span className="rounded px-1.5 py-0.5 font-semibold uppercase" style={{ background: insetSurface }}>
          {item.contentType}
        </span>
        <span dir="auto">{itemDate(item.createdAt)}</span>
        {tagEditorOpen ? (
          <TagEditor onAdd={props.onAddTag} onClose={props.onCloseTagEditor} />
        ) : (
          <button
            type="button"
            onClick={props.onOpenTagEditor}
            className={`${reveal} cursor-pointer border-0 p-0 text-[11px] font-medium`}
            style={{ background: "transparent", color: "var(--text-secondary)" }}
          >
            + Tag
          </button>
        )}
        <div className={`${reveal} ms-auto flex items-center gap-1`}>
          {!fileLike && (
            <ActionButton label="Copy" name={named("a11y.itemCopy")} icon="copy" onClick={props.onCopy}>
              Copy
            </ActionButton>
          )}
          {fileLike && (
            <ActionButton label="Save" name={named("a11y.itemSave")} icon="download" onClick={props.onSave}>
              Save
            </ActionButton>
          )}
          <ActionButton label="Share" name={named("a11y.itemShare")} icon="share" onClick={props.onShare}>
            Share
          </ActionButton>
          <ActionButton label="Pin item" name={named("a11y.vaultPin")} icon="star" onClick={props.onPin} />
          <ActionButton label="Tag item" name={named("a11y.vaultTag")} icon="tag" onClick={props.onOpenTagEditor} />
          <ActionButton label="Remove from vault" name={named("a11y.vaultRemove")} icon="delete" danger onClick={props.onRemove}>
            Remove
          </ActionButton>
        </div>
      </div>
    </div>
  );
});

// Shown while the pointer is over the card, and for keyboard users while focus is inside it.
const reveal = "opacity-0 transition-opacity group-hover:opacity-100 group-focus-within:opacity-100";

function ActionButton({
  label,
  name,
  icon,
  danger = false,
  onClick,
  children,
}: {
  label: string;
  /** What it does to which item, for assistive technology; the tooltip stays `label`. */
  name: string;
  icon: string;
  danger?: boolean;
  onClick: () => void;
  children?: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={name}
      onClick={onClick}
      className="flex cursor-pointer items-center gap-1 rounded-md border-0 px-2 py-1 text-[11px] font-medium"
      style={{ background: "var(--bg-tertiary)", color: danger ? "var(--status-error)" : "var(--text-secondary)" }}
    >
      <Icon name={icon} size={12} />
      {children}
    </button>
  );
}

function TagEditor({ onAdd, onClose }: { onAdd: (tag: string) => void; onClose: () => void }) {
  const [value, setValue] = useState("");
  const submit = () => {
    if (value.trim() === "") return;
    onAdd(value.trim());
  };
  return (
    <span className="flex items-center gap-1">
      <input
        autoFocus
        aria-label="Add tag"
        dir="auto"
        value={value}
        placeholder="Add tag..."
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          } else if (e.key === "Escape") {
            e.stopPropagation();
            onClose();
          }
        }}
        className="rounded-md px-2 py-0.5 text-[11px] outline-none"
        style={{ width: 120, background: "var(--input-bg)", border: "1px solid var(--input-border)", color: "var(--input-text)" }}
      />
      <button
        type="button"
        onClick={submit}
        className="cursor-pointer rounded-md border-0 px-2 py-0.5 text-[11px] font-semibold"
        style={primaryButton}
      >
        Add
      </button>
    </span>
  );
}

const textStyle: CSSProperties = { color: "var(--text-primary)", overflowWrap: "anywhere" };

function ItemBody({ item }: { item: VaultItem }) {
  const cls = classifyItem(item);
  switch (cls.kind) {
    case "image-data":
      return (
        <img
          src={item.content}
          alt="Clipboard image"
          className="rounded-lg object-contain"
          style={{ maxHeight: 220, maxWidth: "100%", alignSelf: "flex-start" }}
        />
      );
    case "cloud-image":
      return <CloudImage file={cls.file} />;
    case "cloud-file":
      return <CloudFileRow file={cls.file} />;
    case "code":
      return (
        // Code reads left to right whatever the interface's direction.
        <pre
          dir="ltr"
          className="m-0 overflow-x-auto rounded-lg p-3 text-left text-xs whitespace-pre-wrap"
          style={{ ...textStyle, background: insetSurface, fontFamily: MONO }}
          data-selectable
        >
          {cut(shownText(item), 400)}
        </pre>
      );
    case "link":
      return (
        <a
          href={cls.url}
          target="_blank"
          rel="noopener noreferrer"
          dir="auto"
          className="text-sm break-all underline"
          style={{ color: "var(--status-info)" }}
        >
          {cut(cls.url, 200)}
        </a>
      );
    default:
      return (
        <p dir="auto" className="m-0 text-sm whitespace-pre-wrap" style={textStyle} data-selectable data-testid="item-text">
          {cut(shownText(item), 300)}
        </p>
      );
  }
}

function CloudImage({ file }: { file: CloudFile }) {
  const src = useDownloadUrl(file.fileId);

  return (
    <div className="flex flex-col gap-1.5">
      {src ? (
        <img src={src} alt={file.filename} className="rounded-lg object-contain" style={{ maxHeight: 220, maxWidth: "100%", alignSelf: "flex-start" }} />
      ) : (
        <div
          data-testid="image-placeholder"
          className="flex items-center justify-center rounded-lg text-2xl"
          style={{ height: 90, background: "var(--bg-tertiary)" }}
        >
          🖼️
        </div>
      )}
      <div className="flex items-center gap-2 text-xs" style={{ color: "var(--text-secondary)" }}>
        <span dir="auto" className="truncate font-medium" style={{ color: "var(--text-primary)" }}>
          {file.filename}
        </span>
        {file.size > 0 && <span dir="auto">{formatBytes(file.size)}</span>}
      </div>
    </div>
  );
}

function CloudFileRow({ file }: { file: CloudFile }) {
  const details = [file.size > 0 ? formatBytes(file.size) : "", file.mimeType ? mimeLabel(file.mimeType) : ""].filter(Boolean);
  return (
    <div className="flex items-center gap-3 rounded-lg p-3" style={{ background: insetSurface }}>
      <span className="text-2xl" aria-hidden="true" data-testid="file-icon">
        {fileIcon(file.mimeType)}
      </span>
      <div className="min-w-0">
        <div dir="auto" className="truncate text-sm font-medium" style={{ color: "var(--text-primary)" }}>
          {file.filename}
        </div>
        {details.length > 0 && (
          <div dir="auto" className="text-xs" style={{ color: "var(--text-secondary)" }} data-testid="file-details">
            {details.join(" · ")}
          </div>
        )}
      </div>
    </div>
  );
}
