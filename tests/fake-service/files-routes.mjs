// File uploads and downloads of the fake service: request-upload hands out a pre-signed URL
// served by the fake service itself, the upload lands in memory, confirm-upload checks it
// arrived, and download URLs serve it back.
import crypto from "node:crypto";
import { errorBody, reply } from "./server.mjs";

const API = "/api/v1";

function bodyBytes(raw) {
  // The service hands bodies over already read as text (and parsed when they were JSON).
  if (raw === undefined || raw === null) return Buffer.alloc(0);
  return Buffer.from(typeof raw === "string" ? raw : JSON.stringify(raw), "utf8");
}

/** The stored record of an uploaded file (bytes, content type, state), or null. */
export function fileRecord(service, id) {
  return service.files.get(id) ?? null;
}

/** Puts a file straight into the service, as another device's upload would. */
export function addStoredFile(service, user, { filename, content, contentType = "application/octet-stream" }) {
  const id = `file-${service.nextId++}`;
  const bytes = Buffer.from(content ?? "");
  service.files.set(id, {
    id,
    user_id: user.id,
    filename,
    size: bytes.length,
    content_type: contentType,
    signature: crypto.randomBytes(16).toString("hex"),
    uploaded: true,
    confirmed: true,
    bytes,
    upload_content_type: contentType,
  });
  return id;
}

export function installFileRoutes(service) {
  const add = (m, p, h, o) => service.route(m, p, h, o);
  const open = { auth: false };
  const own = (user, id) => {
    const f = service.files.get(id);
    return f && f.user_id === user.id ? f : null;
  };
  const signed = (f, query) => typeof query.signature === "string" && query.signature === f.signature;

  add("POST", `${API}/files/request-upload`, ({ user, body }) => {
    if (typeof body.filename !== "string" || !body.filename || typeof body.size !== "number" || body.size < 0) {
      return reply(400, errorBody("VALIDATION", "filename and size are required"));
    }
    const id = `file-${service.nextId++}`;
    const signature = crypto.randomBytes(16).toString("hex");
    service.files.set(id, {
      id,
      user_id: user.id,
      filename: body.filename,
      size: body.size,
      content_type: body.content_type ?? "application/octet-stream",
      signature,
      uploaded: false,
      confirmed: false,
      bytes: null,
      upload_content_type: null,
    });
    return { upload_url: `${service.url}/__upload/${id}?signature=${signature}`, file_id: id };
  });

  // The pre-signed upload: no bearer token, the signature in the address is the permission.
  add("PUT", "/__upload/:id", ({ params, query, entry }) => {
    const f = service.files.get(params.id);
    if (!f || !signed(f, query)) return reply(403, errorBody("SIGNATURE_MISMATCH", "Invalid upload signature"));
    f.bytes = bodyBytes(entry.body);
    f.upload_content_type = entry.headers["content-type"] ?? null;
    f.uploaded = true;
    return reply(200, "", { "Content-Type": "text/plain" });
  }, open);

  add("POST", `${API}/files/:id/confirm-upload`, ({ user, params }) => {
    const f = own(user, params.id);
    if (!f) return reply(404, errorBody("NOT_FOUND", "File not found"));
    if (!f.uploaded) return reply(400, errorBody("UPLOAD_MISSING", "The file has not been uploaded"));
    f.confirmed = true;
    return { success: true, file_id: f.id };
  });

  add("GET", `${API}/files/:id/download-url`, ({ user, params }) => {
    const f = own(user, params.id);
    if (!f || !f.confirmed) return reply(404, errorBody("NOT_FOUND", "File not found"));
    return { download_url: `${service.url}/__download/${f.id}?signature=${f.signature}` };
  });

  add("GET", "/__download/:id", ({ params, query }) => {
    const f = service.files.get(params.id);
    if (!f || !signed(f, query) || !f.confirmed) return reply(403, errorBody("SIGNATURE_MISMATCH", "Invalid download signature"));
    return reply(200, (f.bytes ?? Buffer.alloc(0)).toString("utf8"), { "Content-Type": f.content_type });
  }, open);
}
