// The share box: seal the item under a fresh key, store it at the service, copy the link.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { writeClipboard } from "../../bridge";
import {
  createShareLink,
  DEFAULT_SHARE_OPTIONS,
  SHARE_EXPIRY_CHOICES,
  SHARE_MAX_VIEW_CHOICES,
  type ShareExpiry,
  type ShareMaxViews,
} from "../../share/shareLink";
import { useClipboardStore } from "../../stores/clipboard";
import { markPrivateWrite } from "../../sync/privateWrites";
import { Icon, ModalBox, primaryButton, secondaryButton } from "../../widgets";
import { DialogTitle } from "./dialogs";
import { truncateText } from "./helpers";

export interface ShareDialogProps {
  itemId: string;
  onClose: () => void;
  toast: (text: string) => void;
}

const PREVIEW_CUT = 100;

/** The link holds the key: it goes to the clipboard for pasting, never into the history or the sync. */
async function copyLink(text: string): Promise<void> {
  markPrivateWrite(text);
  try {
    await writeClipboard(text);
  } catch {
    // the link is on screen to copy by hand
  }
}

function Choice<T extends string>({
  value,
  chosen,
  label,
  name,
  onChoose,
}: {
  value: T;
  chosen: T;
  label: string;
  /** What a bare figure stands for, when the label alone does not say it. */
  name?: string;
  onChoose: (v: T) => void;
}) {
  const on = value === chosen;
  return (
    <button
      type="button"
      aria-pressed={on}
      aria-label={name}
      onClick={() => onChoose(value)}
      className="flex-1 cursor-pointer rounded-lg py-1.5 text-sm font-medium"
      style={
        on
          ? { border: "1px solid var(--border-accent)", color: "var(--text-accent)", background: "rgba(59, 130, 246, 0.08)" }
          : { border: "1px solid var(--border-secondary)", color: "var(--text-secondary)", background: "transparent" }
      }
    >
      {label}
    </button>
  );
}

function FieldLabel({ icon, text }: { icon: string; text: string }) {
  return (
    <div className="mb-1.5 mt-3 flex items-center gap-1.5 text-xs font-semibold" style={{ color: "var(--text-secondary)" }}>
      <Icon name={icon} size={13} />
      {text}
    </div>
  );
}

/** Mount it afresh (a new key) for every opening: its fields start from their defaults. */
export function ShareDialog({ itemId, onClose, toast }: ShareDialogProps) {
  const { t } = useTranslation();
  const item = useClipboardStore((s) => s.items.find((it) => it.id === itemId));
  const [expiry, setExpiry] = useState<ShareExpiry>(DEFAULT_SHARE_OPTIONS.expiry);
  const [maxViews, setMaxViews] = useState<ShareMaxViews>(DEFAULT_SHARE_OPTIONS.maxViews);
  const [password, setPassword] = useState("");
  const [link, setLink] = useState("");
  const [busy, setBusy] = useState(false);

  async function create() {
    const current = useClipboardStore.getState().items.find((it) => it.id === itemId);
    if (!current || busy) return;
    setBusy(true);
    try {
      const made = await createShareLink(
        { content: current.content, contentType: current.contentType, preview: current.preview },
        { expiry, maxViews, password },
      );
      // Without an address the share exists but its key is lost: say so and keep the form.
      if (!made) {
        toast(t("sharing.createFailed"));
        return;
      }
      setLink(made);
      await copyLink(made);
      toast("Share link copied!");
    } catch {
      toast("Failed to create share link");
    } finally {
      setBusy(false);
    }
  }

  const preview = item ? truncateText(item.preview || item.content, PREVIEW_CUT) : "";

  return (
    <ModalBox labelledBy="share-dialog-title" onClose={onClose} width={420}>
      <DialogTitle id="share-dialog-title" icon="share" title="Share Item" subtitle="Create a secure share link" />
      {item && (
        <div
          data-testid="share-preview"
          className="overflow-hidden rounded-lg px-3 py-2 text-xs"
          style={{ maxHeight: 60, background: "var(--bg-tertiary)", color: "var(--text-secondary)", overflowWrap: "anywhere" }}
        >
          {preview}
        </div>
      )}

      {link ? (
        <>
          <div
            className="mt-4 flex items-center gap-2 rounded-lg px-3 py-2 text-sm font-medium"
            style={{ background: "rgba(52, 199, 89, 0.12)", color: "var(--status-success)" }}
          >
            <Icon name="check" size={16} />
            Share link created!
          </div>
          <div className="mt-3 flex gap-2">
            <input
              readOnly
              value={link}
              aria-label="Share link"
              onFocus={(e) => e.currentTarget.select()}
              className="min-w-0 flex-1 rounded-lg px-3 py-2 text-xs outline-none"
              style={{ background: "var(--input-bg)", border: "1px solid var(--input-border)", color: "var(--input-text)" }}
            />
            <button
              type="button"
              onClick={async () => {
                await copyLink(link);
                toast("Link copied!");
              }}
              className="cursor-pointer rounded-lg border-0 px-3 py-2 text-sm font-medium"
              style={secondaryButton}
            >
              Copy
            </button>
          </div>
          <div className="mt-5 flex justify-end">
            <button
              type="button"
              onClick={onClose}
              className="cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium"
              style={primaryButton}
            >
              Done
            </button>
          </div>
        </>
      ) : (
        <>
          <FieldLabel icon="clock" text="Expires after" />
          <div className="flex gap-1.5" role="group" aria-label="Expires after">
            {SHARE_EXPIRY_CHOICES.map((c) => (
              <Choice key={c} value={c} chosen={expiry} label={c} onChoose={setExpiry} />
            ))}
          </div>
          <FieldLabel icon="eye" text="Max views" />
          <div className="flex gap-1.5" role="group" aria-label="Max views">
            {SHARE_MAX_VIEW_CHOICES.map((c) => (
              <Choice
                key={c}
                value={c}
                chosen={maxViews}
                label={c === "unlimited" ? "∞" : c}
                name={c === "unlimited" ? t("a11y.viewsUnlimited") : t("a11y.views", { count: Number(c) })}
                onChoose={setMaxViews}
              />
            ))}
          </div>
          <FieldLabel icon="lock" text="Password (optional)" />
          <input
            type="password"
            value={password}
            placeholder="Set a password..."
            aria-label="Password (optional)"
            autoComplete="new-password"
            onChange={(e) => setPassword(e.target.value)}
            className="w-full rounded-lg px-3 py-2 text-sm outline-none"
            style={{ background: "var(--input-bg)", border: "1px solid var(--input-border)", color: "var(--input-text)" }}
          />
          <div className="mt-5 flex gap-2">
            <button
              type="button"
              onClick={onClose}
              className="flex-1 cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-medium"
              style={secondaryButton}
            >
              Cancel
            </button>
            <button
              type="button"
              onClick={create}
              disabled={busy}
              className="flex-1 cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-semibold disabled:cursor-wait disabled:opacity-60"
              style={primaryButton}
            >
              {busy ? "Creating..." : "Create Link"}
            </button>
          </div>
        </>
      )}
    </ModalBox>
  );
}
