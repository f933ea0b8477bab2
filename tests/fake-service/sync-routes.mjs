// Devices, encryption policy, LAN peers and the sync messages of the fake service: the part
// that lets tests run this client against the user's other (simulated) devices.
import { errorBody, ownDevice, reply } from "./server.mjs";

const API = "/api/v1";

function freshState() {
  return {
    policies: new Map(), // userId -> { mode, enabled }
    lanPeers: new Map(), // deviceId -> { device_id, local_ip, lan_port, user_id }
    deliveries: [], // { to, message } as sent to devices
    otkUploads: [], // { deviceId, keys }
    held: [], // { to, message } for devices that had no open socket (holdForOffline)
    options: { echoToSender: false, autoAck: true, keyChangedOnRegister: false, holdForOffline: false },
  };
}

/** What tests read and steer; see sync-routes.d.mts. */
export function syncControls(service) {
  const s = service.sync;
  return {
    get deliveries() {
      return s.deliveries;
    },
    get otkUploads() {
      return s.otkUploads;
    },
    setOptions(opts = {}) {
      Object.assign(s.options, opts);
    },
    /** The account's encryption mode; with push, every open socket of the user gets policy_update. */
    setPolicy(userRef, mode, { enabled, push = false } = {}) {
      const user = service.userOf(userRef);
      const entry = { mode, enabled: enabled ?? mode === "required" };
      s.policies.set(user.id, entry);
      if (push) service.broadcastWs(user, { type: "policy_update", e2ee_mode: entry.mode, e2ee_enabled: entry.enabled });
    },
    /** A device of the user on the local network, as LAN peers report it. */
    setLanPeer(deviceId, localIp, lanPort) {
      const d = service.devices.get(deviceId);
      s.lanPeers.set(deviceId, { device_id: deviceId, local_ip: localIp, lan_port: lanPort, user_id: d?.user_id ?? null });
    },
    /**
     * The account loses a device, as when another device removes it; its sockets stay open (a
     * connection the service has not closed yet), so it can still send.
     */
    removeDevice(deviceId) {
      s.lanPeers.delete(deviceId);
      return service.devices.delete(deviceId);
    },
    /** The server drops every socket of one device (the device may connect again at once). */
    dropSockets(deviceId) {
      let n = 0;
      for (const c of service.wsClients) {
        if (c.deviceId === deviceId) {
          c.ws.terminate();
          n++;
        }
      }
      return n;
    },
    /**
     * The server stops reading one device's sockets, as a connection that died without a
     * close does: its pings go unanswered and what it writes never arrives. Returns how many.
     */
    stallSockets(deviceId) {
      let n = 0;
      for (const c of service.wsClients) {
        if (c.deviceId === deviceId) {
          c.ws._socket?.pause();
          c.stalled = true;
          n++;
        }
      }
      return n;
    },
    /**
     * The service asks the user's other online devices to hand their group session to one
     * device, naming the group identity key that device presented.
     */
    requestGroupKey(fromDeviceId, identityKey) {
      const d = service.devices.get(fromDeviceId);
      if (!d) throw new Error(`no device ${fromDeviceId}`);
      service.broadcastWs(d.user_id, { type: "session_key_request", identity_key: identityKey, from_device_id: fromDeviceId }, fromDeviceId);
    },
    /** Sync messages this device sent, optionally of one type. */
    sentBy(deviceId, type) {
      return service.wsReceived
        .filter((r) => r.deviceId === deviceId && (!type || r.message?.type === type))
        .map((r) => r.message);
    },
  };
}

function deliver(service, to, message) {
  service.sync.deliveries.push({ to, message });
  const n = service.sendWs(to, message);
  if (n === 0 && service.sync.options.holdForOffline && service.sync.held.length < 1000) service.sync.held.push({ to, message });
  return n;
}

function installWsHandlers(service) {
  // What waited for a device goes out, in order, once it connects.
  service.onWsConnect((client) => {
    const mine = service.sync.held.filter((h) => h.to === client.deviceId);
    service.sync.held = service.sync.held.filter((h) => h.to !== client.deviceId);
    for (const h of mine) client.ws.send(JSON.stringify(h.message));
  });

  service.onWsMessage("clipboard_sync", (msg, client) => {
    // A message the service will not take closes the socket, as a frame over its size does;
    // what the socket carried after it is never read.
    if (client.refusing) return;
    const refuse = service.sync.options.refuse;
    if (typeof refuse === "function" && refuse(msg)) {
      client.refusing = true;
      client.ws.close(1009, "Message too big");
      return;
    }
    const mine = [...service.devices.values()].filter((d) => d.user_id === client.userId).map((d) => d.id);
    let targets;
    if (Array.isArray(msg.target_devices)) {
      targets = msg.target_devices.filter((id) => mine.includes(id) && id !== client.deviceId);
    } else {
      const online = new Set(service.wsClients.filter((c) => c.userId === client.userId).map((c) => c.deviceId));
      targets = [...online].filter((id) => id !== client.deviceId || service.sync.options.echoToSender);
    }
    const delivery = {
      type: "clipboard_delivery",
      message_id: msg.message_id,
      lamport_ts: msg.lamport_ts,
      encrypted_content: msg.encrypted_content,
      session_id: msg.session_id,
      message_index: msg.message_index,
      content_type: msg.content_type,
      source_platform: msg.source_platform,
      source_app: msg.source_app ?? null,
      from_device_id: client.deviceId,
    };
    if (msg.signature !== undefined) delivery.signature = msg.signature;
    if (msg.sender_ephemeral_pub !== undefined) delivery.sender_ephemeral_pub = msg.sender_ephemeral_pub;
    if (msg.content !== undefined) delivery.content = msg.content;
    for (const to of targets) deliver(service, to, delivery);
    if (service.sync.options.autoAck && client.ws.readyState === 1) {
      client.ws.send(JSON.stringify({ type: "delivery_ack", message_id: msg.message_id }));
    }
  });

  service.onWsMessage("announce", (msg, client) => {
    if (typeof msg.local_ip !== "string" || !msg.local_ip) return;
    const entry = { device_id: client.deviceId, local_ip: msg.local_ip, lan_port: msg.lan_port, user_id: client.userId };
    service.sync.lanPeers.set(client.deviceId, entry);
    service.broadcastWs(
      client.userId,
      { type: "device_online", device_id: client.deviceId, is_lan: true, local_ip: msg.local_ip, lan_port: msg.lan_port },
      client.deviceId,
    );
  });

  // Group-key exchange: a request goes to the user's other devices, an answer to its target.
  service.onWsMessage("session_key_request", (msg, client) => {
    service.broadcastWs(
      client.userId,
      { type: "session_key_request", identity_key: msg.identity_key, from_device_id: client.deviceId },
      client.deviceId,
    );
  });
  service.onWsMessage("session_key_delivery", (msg, client) => {
    const target = service.devices.get(msg.target_device_id);
    if (!target || target.user_id !== client.userId) return;
    deliver(service, msg.target_device_id, {
      type: "session_key_delivery",
      encrypted_session_key: msg.encrypted_session_key,
      identity_key: msg.identity_key,
      from_device_id: client.deviceId,
    });
  });
}

export function installSyncRoutes(service) {
  const add = (m, p, h, o) => service.route(m, p, h, o);

  // reset() forgets the WebSocket handlers too, so they are put back with the state.
  const baseReset = service.reset.bind(service);
  const init = () => {
    service.sync = freshState();
    installWsHandlers(service);
  };
  service.reset = () => {
    baseReset();
    init();
  };
  init();

  add("GET", `${API}/auth/me/e2ee`, ({ user }) => {
    const p = service.sync.policies.get(user.id) ?? { mode: "off", enabled: false };
    return { mode: p.mode, enabled: p.enabled };
  });

  // A registration from a machine the account already knows (same fingerprint) takes over
  // that device and says whether its identity key changed.
  add("POST", `${API}/devices`, ({ user, body }) => {
    const fp = typeof body.device_fingerprint === "string" && body.device_fingerprint ? body.device_fingerprint : null;
    const known = fp && [...service.devices.values()].find((d) => d.user_id === user.id && d.fingerprint === fp);
    const keys = {
      identity_key_pub: body.identity_key_pub ?? "",
      signing_key_pub: body.signing_key_pub ?? "",
      one_time_keys: Array.isArray(body.one_time_keys) ? body.one_time_keys : [],
      crypto_versions: Array.isArray(body.crypto_versions) ? body.crypto_versions : [],
    };
    if (known) {
      const changed = known.identity_key_pub !== keys.identity_key_pub || service.sync.options.keyChangedOnRegister;
      Object.assign(known, keys, { device_name: body.device_name ?? known.device_name });
      return reply(200, { device_id: known.id, key_changed: changed });
    }
    const id = `dev-${service.nextId++}`;
    service.devices.set(id, {
      id,
      user_id: user.id,
      device_name: body.device_name ?? "Unknown",
      platform: body.platform ?? "unknown",
      fingerprint: fp,
      ...keys,
      last_seen_at: new Date(service.now()).toISOString(),
    });
    return reply(201, { device_id: id, key_changed: service.sync.options.keyChangedOnRegister });
  });

  add("POST", `${API}/devices/:id/one-time-keys`, ({ user, params, body }) => {
    const d = ownDevice(service, user, params.id);
    if (!d) return reply(404, errorBody("NOT_FOUND", "Device not found"));
    const keys = Array.isArray(body.one_time_keys) ? body.one_time_keys : [];
    d.one_time_keys = [...(d.one_time_keys ?? []), ...keys];
    service.sync.otkUploads.push({ deviceId: d.id, keys });
    return { success: true, count: d.one_time_keys.length };
  });

  add("GET", `${API}/sync/lan-peers`, ({ user }) => ({
    peers: [...service.sync.lanPeers.values()]
      .filter((p) => p.user_id === user.id || p.user_id === null)
      .map(({ user_id, ...p }) => p),
  }));

  add("DELETE", `${API}/devices/:id`, ({ user, params }) => {
    if (!ownDevice(service, user, params.id)) return reply(404, errorBody("NOT_FOUND", "Device not found"));
    service.devices.delete(params.id);
    service.sync.lanPeers.delete(params.id);
  });
}
