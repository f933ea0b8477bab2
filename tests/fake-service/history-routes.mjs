// The history screen's endpoints: the clip list, pins, tags, vaults, sensitivity rules and
// share links. State lives on `service.history` and is emptied by reset().
import crypto from "node:crypto";
import { errorBody, reply } from "./server.mjs";

const API = "/api/v1";

function freshState() {
  return {
    clips: [], // service records with user_id, newest first
    tags: new Map(), // clip id -> [tag]
    vaults: [], // records with user_id and items [{ id, clip_id, added_at }]
    rules: [],
  };
}

/** Steering for tests: put clips, vaults, rules and downloadable files in place. */
export function historyControls(service) {
  const state = () => service.history;
  const userId = (u) => (typeof u === "string" ? u : u.id);
  return {
    addClips(user, list) {
      const now = service.now();
      for (const [i, c] of list.entries()) {
        const rec = {
          id: c.id ?? `clip-${service.nextId++}`,
          content: c.content ?? "",
          content_type: c.content_type ?? "text",
          created_at: c.created_at ?? new Date(now - i * 1000).toISOString(),
          ...c,
          user_id: userId(user),
        };
        state().clips.push(rec);
        if (Array.isArray(c.tags)) state().tags.set(rec.id, [...c.tags]);
      }
      return state().clips;
    },
    addVault(user, v) {
      const rec = { id: v.id ?? `vault-${service.nextId++}`, name: v.name ?? "Vault", items: [], ...v, user_id: userId(user) };
      state().vaults.push(rec);
      return rec;
    },
    setRules(list) {
      state().rules = list;
    },
    tagsOf(clipId) {
      return state().tags.get(clipId) ?? [];
    },
  };
}

export function installHistoryRoutes(service) {
  const reset = service.reset.bind(service);
  service.reset = () => {
    reset();
    service.history = freshState();
  };
  service.history = freshState();

  const add = (m, p, h, o) => service.route(m, p, h, o);
  const st = () => service.history;
  const mine = (user) => st().clips.filter((c) => c.user_id === user.id);
  const withTags = (c) => {
    const { user_id, ...rest } = c;
    return { ...rest, tags: st().tags.get(c.id) ?? [] };
  };
  const ownVault = (user, id) => st().vaults.find((v) => v.id === id && v.user_id === user.id);
  const vaultRecord = ({ user_id, items, ...v }) => ({ ...v, item_count: items.length });

  // clips
  add("GET", `${API}/sync/clips`, ({ user, query }) => {
    const limit = Math.max(1, Number(query.limit ?? 200) || 200);
    return { clips: mine(user).slice(0, limit).map(withTags) };
  });
  // A deleted clip takes its pin with it.
  add("DELETE", `${API}/sync/clips`, ({ user }) => {
    for (const c of mine(user)) service.pins.delete(c.id);
    st().clips = st().clips.filter((c) => c.user_id !== user.id);
  });
  add("GET", `${API}/sync/clips/pinned`, ({ user }) => ({
    items: [...service.pins].map((id) => {
      const c = mine(user).find((x) => x.id === id);
      return c ? { ...withTags(c), pinned_at: new Date(service.now()).toISOString() } : { id, content: "", content_type: "text" };
    }),
  }));
  add("DELETE", `${API}/sync/clips/:id`, ({ user, params }) => {
    const before = st().clips.length;
    st().clips = st().clips.filter((c) => !(c.id === params.id && c.user_id === user.id));
    if (st().clips.length === before) return reply(404, errorBody("NOT_FOUND", "Clip not found"));
    service.pins.delete(params.id);
  });

  // tags
  add("GET", `${API}/sync/tags`, ({ user }) => {
    const counts = new Map();
    const ids = new Set(mine(user).map((c) => c.id));
    for (const [clipId, list] of st().tags) {
      if (!ids.has(clipId)) continue;
      for (const t of list) counts.set(t, (counts.get(t) ?? 0) + 1);
    }
    return { tags: [...counts].sort((a, b) => b[1] - a[1]).map(([name, count]) => ({ name, count })) };
  });
  add("POST", `${API}/sync/clips/:id/tags`, ({ params, body }) => {
    if (typeof body.tag !== "string" || body.tag === "") return reply(400, errorBody("VALIDATION", "Tag is required"));
    const list = st().tags.get(params.id) ?? [];
    if (!list.includes(body.tag)) list.push(body.tag);
    st().tags.set(params.id, list);
    return { success: true };
  });
  add("DELETE", `${API}/sync/clips/:id/tags/:tag`, ({ params }) => {
    const list = st().tags.get(params.id) ?? [];
    st().tags.set(params.id, list.filter((t) => t !== params.tag));
  });

  // vaults
  add("GET", `${API}/sync/vaults`, ({ user }) => ({
    vaults: st().vaults.filter((v) => v.user_id === user.id).map(vaultRecord),
  }));
  add("GET", `${API}/sync/vaults/:id/items`, ({ user, params }) => {
    const v = ownVault(user, params.id);
    if (!v) return reply(404, errorBody("NOT_FOUND", "Vault not found"));
    return { items: v.items };
  });
  add("POST", `${API}/sync/vaults/:id/items/:clipId`, ({ user, params, body }) => {
    const v = ownVault(user, params.id);
    if (!v) return reply(404, errorBody("NOT_FOUND", "Vault not found"));
    const entry = { id: `vi-${service.nextId++}`, vault_id: v.id, clip_id: params.clipId, added_at: new Date(service.now()).toISOString() };
    if (typeof body.note === "string") entry.note = body.note;
    v.items.push(entry);
    return reply(201, entry);
  });

  add("GET", `${API}/sync/sensitivity-rules`, () => ({ rules: st().rules }));

  // shares: the service keeps what it is given and hands it back by token
  add("POST", `${API}/sync/share`, ({ user, body }) => {
    if (typeof body.encrypted_content !== "string" || typeof body.encryption_key_hash !== "string") {
      return reply(400, errorBody("VALIDATION", "Sealed content is required"));
    }
    const token = crypto.randomBytes(9).toString("base64url");
    const record = { ...body, token, user_id: user.id, created_at: new Date(service.now()).toISOString(), view_count: 0 };
    service.shares.set(token, record);
    return reply(201, { token, share_url: `${service.url}/s/${token}`, expires_at: new Date(service.now() + body.expires_in_seconds * 1000).toISOString() });
  });
  add("GET", `${API}/sync/share/:token`, ({ params }) => {
    const s = service.shares.get(params.token);
    if (!s) return reply(404, errorBody("NOT_FOUND", "Share not found"));
    s.view_count++;
    const { user_id, ...out } = s;
    return out;
  });
}
