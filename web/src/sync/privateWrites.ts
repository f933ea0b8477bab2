// Texts the app itself puts on the clipboard that must never become history items or be
// synced (a two-factor secret, backup codes, a share link with its key). The capture pipeline
// skips them whenever they come back as a clipboard change. Only content hashes are kept, in
// memory.
import { hashContent } from "../lib/hash";

/** A handful is plenty: a mark only has to outlast the change its own write causes. */
const MAX_MARKS = 32;
const marks = new Set<string>();

// Clipboard tools may hand the text back with a trailing line break, and an owner may serve it
// with CR LF line breaks (the web view's own clipboard does, as every GTK 3 program).
function keyOf(text: string): string {
  const t = text.trim().replace(/\r\n?/g, "\n");
  return `${hashContent(t)}:${t.length}`;
}

/** Call before writing the text, so the change it causes is already known. */
export function markPrivateWrite(text: string): void {
  if (text.trim() === "") return;
  const key = keyOf(text);
  marks.delete(key);
  marks.add(key);
  while (marks.size > MAX_MARKS) marks.delete(marks.values().next().value as string);
}

export function isPrivateWrite(content: string): boolean {
  return marks.size > 0 && marks.has(keyOf(content));
}
