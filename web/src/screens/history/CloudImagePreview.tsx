import { memo } from "react";
import { secondaryButton, useDownloadUrl } from "../../widgets";
import { contentObject, formatSize } from "./helpers";

export interface CloudImagePreviewProps {
  content: string;
  filename: string;
  size: number;
  onDownload?: () => void;
}

/** The file id of a service-kept image reference, or null when the content is anything else. */
function cloudImageId(content: string): string | null {
  const o = contentObject(content);
  if (!o || o.ref !== "nembrook-file") return null;
  const id = o.file_id;
  const mime = o.mime_type;
  return typeof id === "string" && id !== "" && typeof mime === "string" && mime.startsWith("image/") ? id : null;
}

export const CloudImagePreview = memo(function CloudImagePreview({ content, filename, size, onDownload }: CloudImagePreviewProps) {
  const src = useDownloadUrl(cloudImageId(content));

  return (
    <div className="flex flex-col gap-1.5">
      {src ? (
        <img
          src={src}
          alt={filename}
          loading="lazy"
          className="rounded-lg object-contain"
          style={{ maxHeight: 200, maxWidth: "100%", alignSelf: "flex-start" }}
        />
      ) : (
        <div
          data-testid="image-placeholder"
          className="flex items-center justify-center rounded-lg text-2xl"
          style={{ height: 80, background: "var(--bg-tertiary)" }}
        >
          🖼️
        </div>
      )}
      <div className="flex items-center gap-2 text-xs" style={{ color: "var(--text-secondary)" }}>
        <span className="truncate font-medium" style={{ color: "var(--text-primary)" }}>
          {filename}
        </span>
        {size > 0 && <span>{formatSize(size)}</span>}
        {onDownload && (
          <button
            type="button"
            className="ms-auto cursor-pointer rounded-md border-0 px-2 py-0.5 text-xs font-medium"
            style={secondaryButton}
            onClick={(e) => {
              e.stopPropagation();
              onDownload();
            }}
          >
            Save
          </button>
        )}
      </div>
    </div>
  );
});
