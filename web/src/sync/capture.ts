// Turns the native clipboard-changed events into history items and hands them on: text to the
// sync engine, files to the upload road.
import { useEffect, useRef } from "react";
import { DUPLICATE_WINDOW_MS } from "../api/constants";
import { call, dropHeldEvents, listenTo, type UnlistenFn } from "../bridge";
import { uuidV4 } from "../crypto/e2ee";
import { useAuthStore } from "../stores/auth";
import { cutText } from "../lib/cut";
import { withinPast } from "../lib/time";
import { hashContent, useClipboardStore, type ClipboardItem } from "../stores/clipboard";
import { useSettingsStore } from "../stores/settings";
import { isPrivateWrite } from "./privateWrites";
import { setUploadSender, uploadCapturedFile, type SendItem } from "./upload";

export type { SendItem };

/** The payload of the native clipboard-changed event. */
export interface ClipboardChangePayload {
  content: string;
  content_type?: string;
  timestamp?: number;
  file_paths?: string[];
  file_name?: string;
  file_size?: number;
}

export type TextKind = "link" | "code" | "text";

const PREVIEW_LENGTH = 200;
const POLL_INTERVAL_MS = 1000;

const LINK = /^(https?|ftp):\/\/[^\s/$.?#].[^\s]*$/i;
const KEYWORD =
  /\b(function|const|let|var|import|export|class|interface|type|return|if|else|for|while|switch|case|try|catch|throw|async|await|def|fn|pub|struct|enum|impl|use|package|func|void|int|string|bool)\b/;
const CODE_HINTS: readonly RegExp[] = [
  /[{}]/,
  /;\s*$/,
  /=>/,
  /\(\) *[:{]/,
  /^\s*(\/\/|#|\/\*|\*)/m,
  /\[\w+\]/,
  /<\w+[\s/>]/,
];

/** Code marks are looked for in this many code units at the start of a longer text (and at its end). */
export const CLASSIFY_HEAD = 100_000;
const CLASSIFY_TAIL = 1000;

/**
 * One address alone is a link; text with enough marks of source code is code; the rest is text.
 * A text longer than CLASSIFY_HEAD is judged by its start and its end: scanning megabytes of a
 * log for braces would hold up the copies that follow it.
 */
export function classifyText(text: string): TextKind {
  const t = text.trim();
  if (LINK.test(t)) return "link";
  const seen = t.length > CLASSIFY_HEAD + CLASSIFY_TAIL ? `${t.slice(0, CLASSIFY_HEAD)}\n${t.slice(-CLASSIFY_TAIL)}` : t;
  let score = KEYWORD.test(seen) ? 2 : 0;
  for (const hint of CODE_HINTS) if (hint.test(seen)) score++;
  return score >= 3 ? "code" : "text";
}

/**
 * The pipeline behind useClipboardCapture, without React: `setListening` follows the sign-in
 * and sync setting, `dispose` ends it.
 */
export class CapturePipeline {
  private lastSeen: string | null = null;
  private primed = false;
  private active = true;
  private generation = 0;
  private listening = false;
  private unlisten: UnlistenFn | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly sendItem: SendItem) {}

  /** Undoes the previous set-up, then listens (true) or stops listening and forgets the baseline (false). */
  setListening(on: boolean): void {
    if (!this.active) return;
    const stopped = this.undo();
    const gen = ++this.generation;
    if (!on) {
      this.lastSeen = null;
      this.primed = false;
      // Changes the shell kept for this page while it was away are not taken now.
      dropHeldEvents("clipboard-changed");
      if (!stopped) call("stop_listening").catch(() => undefined);
      return;
    }
    this.listening = true;
    void this.start(gen);
  }

  /** Ends the pipeline: later events are ignored and the native listener is switched off. */
  dispose(): void {
    this.active = false;
    this.generation++;
    this.undo();
  }

  /** Removes the subscription and the poll timer; true when it switched native listening off. */
  private undo(): boolean {
    this.unlisten?.();
    this.unlisten = null;
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
    if (!this.listening) return false;
    this.listening = false;
    call("stop_listening").catch(() => undefined);
    return true;
  }

  private current(gen: number): boolean {
    return this.active && gen === this.generation;
  }

  private async start(gen: number): Promise<void> {
    let started = true;
    let resumed = false;
    try {
      resumed = (await call("start_listening")) === true;
    } catch {
      started = false;
    }
    if (!this.current(gen)) return;
    if (!started) return this.startPolling(gen);

    if (resumed) {
      // Back after the web process ended: the watch ran on, and every change since is an event
      // kept for this page. The clipboard now is the last of them, not a baseline.
      this.lastSeen = null;
      this.primed = true;
    } else {
      await this.readBaseline(gen);
    }
    if (!this.current(gen)) return;

    let stop: UnlistenFn | null = null;
    try {
      stop = await listenTo("clipboard-changed", (e) => this.handleClipboardChange(e.payload));
    } catch {
      stop = null;
    }
    if (!this.current(gen)) {
      stop?.();
      return;
    }
    if (!stop) return this.startPolling(gen);
    this.unlisten = stop;
  }

  /** Without native change events: read the clipboard every second (copied files go unseen). */
  private async startPolling(gen: number): Promise<void> {
    this.pollTimer = setInterval(() => void this.poll(gen), POLL_INTERVAL_MS);
    await this.readBaseline(gen);
  }

  private async poll(gen: number): Promise<void> {
    let text: unknown;
    try {
      text = await call("get_clipboard");
    } catch {
      return;
    }
    if (!this.current(gen) || typeof text !== "string") return;
    this.handleClipboardChange({ content: text, content_type: "text", timestamp: Date.now() });
  }

  private async readBaseline(gen: number): Promise<void> {
    let text: unknown;
    try {
      text = await call("get_clipboard");
    } catch {
      return;
    }
    if (!this.current(gen)) return;
    // An empty clipboard read without error is a baseline too: the first copy after it is new.
    if (typeof text === "string") {
      this.lastSeen = text;
      this.primed = true;
    }
  }

  /** Takes one clipboard change: drops blanks, repeats and echoes, then adds and hands on the item. */
  handleClipboardChange(payload: ClipboardChangePayload): void {
    if (!this.active || !payload) return;
    const content = payload.content;
    // (a test that stops at the first mark, not a trimmed copy of a text of megabytes)
    if (typeof content !== "string" || !/\S/.test(content)) return;

    if (!this.primed) {
      this.lastSeen = content;
      this.primed = true;
      return;
    }
    const kind = typeof payload.content_type === "string" && payload.content_type ? payload.content_type : "text";
    if (kind === "text" && content === this.lastSeen) return;
    this.lastSeen = content;
    // The app's own writes of secrets stay out of the history and the sync.
    if (isPrivateWrite(content)) return;

    const clipboard = useClipboardStore.getState();
    const hash = hashContent(content);
    if (clipboard.wasRecentlySynced(hash)) return;
    const sameHash = clipboard.items.find((it) => it.contentHash === hash);
    // An item dated ahead of the clock (made before the clock was set back) is not a repeat.
    if (sameHash && withinPast(Date.parse(sameHash.createdAt), DUPLICATE_WINDOW_MS)) return;

    const paths = Array.isArray(payload.file_paths) ? payload.file_paths.filter((p) => typeof p === "string") : [];
    const isFile = paths.length > 0 && !content.startsWith("data:");
    const fileName = typeof payload.file_name === "string" ? payload.file_name : undefined;
    const fileSize = typeof payload.file_size === "number" ? payload.file_size : undefined;

    let preview: string;
    if (isFile) preview = `[File: ${fileName || "unknown"}]`;
    else if (kind === "image" && content.startsWith("data:image/")) preview = "[Image]";
    else preview = cutText(content, PREVIEW_LENGTH);

    const item: ClipboardItem = {
      id: uuidV4(),
      contentType: kind === "text" ? classifyText(content) : kind,
      content,
      preview,
      synced: false,
      pinned: false,
      localOnly: isFile,
      sourcePlatform: "linux",
      createdAt: new Date().toISOString(),
      contentHash: hash,
    };
    if (fileName !== undefined) item.fileName = fileName;
    if (fileSize !== undefined) item.fileSize = fileSize;
    if (isFile) item.uploadProgress = 0;

    clipboard.addItem(item);
    // The store refuses some items (same content moments ago); those go nowhere.
    if (!useClipboardStore.getState().items.some((it) => it.id === item.id)) return;

    if (isFile) {
      void uploadCapturedFile(item.id, paths[0], fileSize, this.sendItem);
      return;
    }
    try {
      Promise.resolve(this.sendItem(item)).catch(() => undefined);
    } catch {
      // a failing send leaves the item unsynced in the history
    }
  }
}

/**
 * Captures clipboard changes while the user is signed in and sync is on. Created once by the
 * root component with the sync engine's sendItem.
 */
export function useClipboardCapture(sendItem: SendItem): void {
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const sessionChecked = useAuthStore((s) => s.sessionChecked);
  const syncEnabled = useSettingsStore((s) => s.syncEnabled);
  const applied = useRef<boolean | null>(null);
  const sendRef = useRef(sendItem);
  sendRef.current = sendItem;
  const pipelineRef = useRef<CapturePipeline | null>(null);

  useEffect(() => {
    const pipeline = new CapturePipeline((item) => sendRef.current(item));
    pipelineRef.current = pipeline;
    applied.current = null;
    // Uploads retried from the history send through the same engine.
    setUploadSender((item) => sendRef.current(item));
    return () => {
      pipeline.dispose();
      if (pipelineRef.current === pipeline) pipelineRef.current = null;
    };
  }, []);

  useEffect(() => {
    const on = isAuthenticated && syncEnabled;
    // Not signed in before the stored session is looked at means "not known yet": after the
    // shell's reload the native watch runs on and keeps the changes for this page meanwhile.
    if (applied.current === null && !on && !sessionChecked) return;
    if (applied.current === on) return;
    applied.current = on;
    pipelineRef.current?.setListening(on);
  }, [isAuthenticated, syncEnabled, sessionChecked]);
}
