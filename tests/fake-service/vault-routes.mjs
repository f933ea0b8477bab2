// Vault endpoints: create, edit and delete vaults and take items out of them. The vault records
// are shared with the history routes (`service.history.vaults`) when those are installed, so a
// vault put in place through either set of controls is seen by both.
import { errorBody, reply } from "./server.mjs";

const API = "/api/v1";

function vaultList(service) {
  if (service.history?.vaults) return service.history.vaults;
  service.vaultState ??= { vaults: [] };
  return service.vaultState.vaults;
}

const userId = (u) => (typeof u === "string" ? u : u.id);
const publicRecord = ({ user_id, items, ...v }) => ({ ...v, item_count: items.length });

/** Steering for tests: put vaults (with their item entries) in place and read them back. */
export function vaultControls(service) {
  return {
    addVault(user, v) {
      const rec = { id: v.id ?? `vault-${service.nextId++}`, name: v.name ?? "Vault", items: [], ...v, user_id: userId(user) };
      vaultList(service).push(rec);
      return rec;
    },
    vaultsOf(user) {
      return vaultList(service).filter((v) => v.user_id === userId(user));
    },
  };
}

export function installVaultRoutes(service) {
  const reset = service.reset.bind(service);
  service.reset = () => {
    reset();
    service.vaultState = { vaults: [] };
  };
  const historyInstalled = service.history !== undefined;

  const add = (m, p, h) => service.route(m, p, h);
  const own = (user, id) => vaultList(service).find((v) => v.id === id && v.user_id === user.id);
  const notFound = () => reply(404, errorBody("NOT_FOUND", "Vault not found"));

  // The reading side exists already when the history routes are in; it is only added here
  // for a service without them.
  if (!historyInstalled) {
    add("GET", `${API}/sync/vaults`, ({ user }) => ({
      vaults: vaultList(service).filter((v) => v.user_id === user.id).map(publicRecord),
    }));
    add("GET", `${API}/sync/vaults/:id/items`, ({ user, params }) => {
      const v = own(user, params.id);
      return v ? { items: v.items } : notFound();
    });
    add("POST", `${API}/sync/vaults/:id/items/:clipId`, ({ user, params, body }) => {
      const v = own(user, params.id);
      if (!v) return notFound();
      const entry = { id: `vi-${service.nextId++}`, vault_id: v.id, clip_id: params.clipId, added_at: new Date(service.now()).toISOString() };
      if (typeof body?.note === "string") entry.note = body.note;
      v.items.push(entry);
      return reply(201, entry);
    });
  }

  add("POST", `${API}/sync/vaults`, ({ user, body }) => {
    if (typeof body?.name !== "string" || body.name.trim() === "") return reply(400, errorBody("VALIDATION", "Name is required"));
    const rec = {
      id: `vault-${service.nextId++}`,
      name: body.name,
      emoji: body.emoji,
      color: body.color,
      pinned: false,
      sort_order: 0,
      created_at: new Date(service.now()).toISOString(),
      items: [],
      user_id: user.id,
    };
    if (typeof body.description === "string") rec.description = body.description;
    vaultList(service).push(rec);
    // the bare record, as the service answers a creation
    return reply(201, publicRecord(rec));
  });
  add("PUT", `${API}/sync/vaults/:id`, ({ user, params, body }) => {
    const v = own(user, params.id);
    if (!v) return notFound();
    for (const key of ["name", "description", "emoji", "color", "pinned", "sort_order"]) {
      if (body && key in body) v[key] = body[key];
    }
    return { vault: publicRecord(v) };
  });
  add("DELETE", `${API}/sync/vaults/:id`, ({ user, params }) => {
    const list = vaultList(service);
    const i = list.findIndex((v) => v.id === params.id && v.user_id === user.id);
    if (i < 0) return notFound();
    list.splice(i, 1);
  });
  add("DELETE", `${API}/sync/vaults/:id/items/:clipId`, ({ user, params }) => {
    const v = own(user, params.id);
    if (!v) return notFound();
    const before = v.items.length;
    v.items = v.items.filter((e) => (e.clip_id ?? e.item_id) !== params.clipId && e.id !== params.clipId);
    if (v.items.length === before) return reply(404, errorBody("NOT_FOUND", "Item not in vault"));
  });
}
