// Types of the fake service's file routes for TypeScript tests.
import type { FakeService, FakeUser } from "./server.mjs";

export interface StoredFile {
  id: string;
  user_id: string;
  filename: string;
  size: number;
  content_type: string;
  signature: string;
  uploaded: boolean;
  confirmed: boolean;
  /** The uploaded body (read by the service as UTF-8 text). */
  bytes: Buffer | null;
  /** The Content-Type header of the upload. */
  upload_content_type: string | null;
}

export function fileRecord(service: FakeService, id: string): StoredFile | null;
export function addStoredFile(
  service: FakeService,
  user: FakeUser,
  file: { filename: string; content?: string; contentType?: string },
): string;
export function installFileRoutes(service: FakeService): void;
