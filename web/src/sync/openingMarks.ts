// Deliveries being opened, written down before the work starts and struck off after it. A mark
// still standing when the page loads belongs to a delivery that ended the page last time: the
// service offers it again at every connection, and opening it again would end the page again.
import { storageAdapter, tryWriteItem } from "../api/storage";

const KEY = "nembrook.sync.opening";
/** Marks of deliveries in progress; more than this at once are not marked. */
const MAX_OPEN = 32;
/** Deliveries that ended the page, oldest dropped first. */
const MAX_ENDED = 64;
const MAX_ID_LENGTH = 256;

interface Mark {
  account: string;
  id: string;
}
interface Ended extends Mark {
  /** Whether the user was told about it already. */
  told: boolean;
}
interface Marks {
  open: Mark[];
  ended: Ended[];
}

const isText = (v: unknown): v is string => typeof v === "string" && v.length > 0 && v.length <= MAX_ID_LENGTH;

function read(): Marks {
  let raw: unknown;
  try {
    raw = JSON.parse(storageAdapter.getItem(KEY) as string | null ?? "null");
  } catch {
    raw = null;
  }
  const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const list = (v: unknown) => (Array.isArray(v) ? v.slice(-MAX_ENDED) : []);
  const open = list(r.open).filter((m): m is Mark => isText(m?.account) && isText(m?.id));
  const ended = list(r.ended)
    .filter((m): m is Ended => isText(m?.account) && isText(m?.id))
    .map((m) => ({ account: m.account, id: m.id, told: m.told === true }));
  return { open, ended };
}

function write(m: Marks): void {
  if (m.open.length === 0 && m.ended.length === 0) storageAdapter.removeItem(KEY);
  else tryWriteItem(KEY, JSON.stringify(m));
}

let marks: Marks | null = null;

/** The marks of this page; what the last page left open is taken as having ended it. */
function current(): Marks {
  if (marks) return marks;
  const stored = read();
  marks = { open: [], ended: stored.ended };
  for (const m of stored.open) marks.ended.push({ ...m, told: false });
  marks.ended = marks.ended.slice(-MAX_ENDED);
  write(marks);
  // A page closed on purpose did not end in the middle of the work.
  if (typeof window !== "undefined") {
    window.addEventListener("pagehide", () => {
      if (marks && marks.open.length) {
        marks.open = [];
        write(marks);
      }
    });
  }
  return marks;
}

/** The id that names one delivery: its message id, else its session and index. */
export function deliveryMarkId(msg: Record<string, unknown>): string | null {
  if (isText(msg.message_id)) return msg.message_id;
  const index = msg.message_index;
  if (isText(msg.session_id) && typeof index === "number" && Number.isSafeInteger(index)) {
    const id = `${msg.session_id}#${index}`;
    return id.length <= MAX_ID_LENGTH ? id : null;
  }
  return null;
}

export type Opening =
  /** Go on; call `done` once the delivery is handled, however it ended. */
  | { skip: false; done: () => void }
  /** The delivery ended the page before: drop it; `tell` the first time only. */
  | { skip: true; tell: boolean };

/** Marks a delivery as being opened, unless it ended the page before. */
export function beginOpening(account: string | null, id: string | null): Opening {
  const none: Opening = { skip: false, done: () => undefined };
  if (!account || !id || account.length > MAX_ID_LENGTH) return none;
  const m = current();
  const ended = m.ended.find((e) => e.account === account && e.id === id);
  if (ended) {
    const tell = !ended.told;
    if (tell) {
      ended.told = true;
      write(m);
    }
    return { skip: true, tell };
  }
  if (m.open.length >= MAX_OPEN) return none;
  const mark = { account, id };
  m.open.push(mark);
  write(m);
  let finished = false;
  return {
    skip: false,
    done: () => {
      if (finished) return;
      finished = true;
      const i = m.open.indexOf(mark);
      if (i >= 0) m.open.splice(i, 1);
      write(m);
    },
  };
}

/** Forgets the marks of this page (tests start each case afresh). */
export function resetOpeningMarks(): void {
  marks = null;
}
