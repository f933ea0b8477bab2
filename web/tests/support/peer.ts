// Another device of the user, with real keys: it registers with the fake service, keeps its
// own sync socket, seals items to this device and opens what this device sends it.
import { WebSocket } from "ws";
import { CryptoManager, E2eeContext, cryptoTransportFromApi, utf8Decode, utf8Encode } from "../../src/crypto";
import { memoryLocalStore, memorySecretStore } from "../../src/crypto/testing";
import type { FakeService, FakeUser } from "../../../tests/fake-service/server.mjs";

export interface PeerOptions {
  name?: string;
  platform?: string;
  /** Register per-device keys (default true); without them nobody can seal to this device. */
  keys?: boolean;
  fingerprint?: string;
}

export interface SealFields {
  messageId: string;
  contentType?: string;
  lamport?: number;
  platform?: string;
}

export class Peer {
  ws: WebSocket | null = null;
  inbox: any[] = [];
  private waiters: { pred: (m: any) => boolean; resolve: (m: any) => void }[] = [];

  private constructor(
    readonly service: FakeService,
    readonly id: string,
    readonly token: string,
    readonly e2ee: E2eeContext,
    readonly group: CryptoManager,
  ) {}

  static async register(service: FakeService, user: FakeUser, opts: PeerOptions = {}): Promise<Peer> {
    const token = service.signAccessToken(user);
    const rest = restFor(service, token);
    const e2ee = new E2eeContext({
      transport: cryptoTransportFromApi(rest),
      secretStore: memorySecretStore(),
      localStore: memoryLocalStore(),
    });
    const group = new CryptoManager({ secretStore: memorySecretStore(), localStore: memoryLocalStore() });
    await group.initialize();
    const keys = opts.keys === false ? null : await e2ee.prepareDeviceRegistrationKeys();
    const body: Record<string, unknown> = {
      device_name: opts.name ?? "Peer",
      platform: opts.platform ?? "android",
      identity_key_pub: keys?.identity_key_pub ?? "",
      signing_key_pub: keys?.signing_key_pub ?? "",
      one_time_keys: keys?.one_time_keys ?? [],
    };
    if (opts.fingerprint) body.device_fingerprint = opts.fingerprint;
    const reply = (await rest.post("/api/v1/devices", body)) as { device_id: string };
    return new Peer(service, reply.device_id, token, e2ee, group);
  }

  async connect(): Promise<this> {
    const ws = new WebSocket(`${this.service.wsUrl}?token=${encodeURIComponent(this.token)}&device_id=${this.id}`);
    ws.on("message", (data) => {
      const msg = JSON.parse(String(data));
      this.inbox.push(msg);
      for (const w of this.waiters.slice()) {
        if (w.pred(msg)) {
          this.waiters.splice(this.waiters.indexOf(w), 1);
          w.resolve(msg);
        }
      }
    });
    await new Promise<void>((resolve, reject) => {
      ws.once("open", () => resolve());
      ws.once("error", reject);
    });
    this.ws = ws;
    return this;
  }

  /** The first message (already received or still to come) that matches. */
  next(pred: (m: any) => boolean, timeoutMs = 5000): Promise<any> {
    const have = this.inbox.find(pred);
    if (have) return Promise.resolve(have);
    return new Promise((resolve, reject) => {
      // A timer left behind would hold a test process open until it fires.
      const timer = setTimeout(() => {
        const i = this.waiters.indexOf(w);
        if (i >= 0) {
          this.waiters.splice(i, 1);
          reject(new Error("peer: no matching message"));
        }
      }, timeoutMs);
      const w = {
        pred,
        resolve: (m: any) => {
          clearTimeout(timer);
          resolve(m);
        },
      };
      this.waiters.push(w);
    });
  }

  send(message: unknown): void {
    if (!this.ws) throw new Error("peer is not connected");
    this.ws.send(JSON.stringify(message));
  }

  /** Seals a text to one device and sends it as that device's client would. */
  async sendSealed(to: string, text: string, fields: SealFields) {
    const message = await this.sealOnly(to, text, fields);
    this.send(message);
    return message;
  }

  /** The sealed clipboard_sync for one device, not sent. */
  async sealOnly(to: string, text: string, fields: SealFields) {
    const contentType = fields.contentType ?? "text";
    const sealed = await this.e2ee.encryptForV1(this.id, to, contentType, utf8Encode(text));
    return {
      type: "clipboard_sync",
      message_id: fields.messageId,
      ...sealed,
      lamport_ts: fields.lamport ?? 1,
      source_platform: fields.platform ?? "android",
      target_devices: [to],
      source_app: null,
    };
  }

  /** Sends a text in the clear, under "plaintext-dev", to every device. */
  sendPlain(text: string, fields: { messageId: string; contentType?: string; lamport?: number; platform?: string | null }) {
    const message: Record<string, unknown> = {
      type: "clipboard_sync",
      message_id: fields.messageId,
      encrypted_content: Array.from(utf8Encode(text)),
      session_id: "plaintext-dev",
      message_index: 0,
      content_type: fields.contentType ?? "text",
      lamport_ts: fields.lamport ?? 1,
      target_devices: null,
      source_app: null,
    };
    if (fields.platform !== null) message.source_platform = fields.platform ?? "android";
    this.send(message);
    return message;
  }

  /** Hands this peer's group session to another install's key manager, as a key delivery would. */
  handGroupSessionTo(manager: CryptoManager): void {
    const sealed = this.group.encryptSessionKey(manager.getPublicKeys().identityKey);
    manager.importSessionKey(sealed, this.group.getPublicKeys().identityKey);
  }

  /** Sends a text under this peer's group session, to every device. */
  sendGroup(text: string, fields: { messageId: string; contentType?: string; lamport?: number }) {
    const out = this.group.encryptClipboard(text);
    const message = {
      type: "clipboard_sync",
      message_id: fields.messageId,
      encrypted_content: Array.from(Buffer.from(out.encryptedContent, "base64")),
      session_id: out.sessionId,
      message_index: out.messageIndex,
      content_type: fields.contentType ?? "text",
      lamport_ts: fields.lamport ?? 1,
      source_platform: "android",
      target_devices: null,
      source_app: null,
    };
    this.send(message);
    return message;
  }

  /** Opens a sealed delivery addressed to this peer. */
  async open(delivery: any): Promise<string> {
    const plain = await this.e2ee.decryptInboundV1(this.id, {
      senderDeviceId: delivery.from_device_id,
      encrypted_content: delivery.encrypted_content,
      session_id: delivery.session_id,
      message_index: delivery.message_index,
      content_type: delivery.content_type,
      signature: delivery.signature,
      sender_ephemeral_pub: delivery.sender_ephemeral_pub,
    });
    return utf8Decode(plain);
  }

  async close(): Promise<void> {
    const ws = this.ws;
    this.ws = null;
    if (!ws || ws.readyState === WebSocket.CLOSED) return;
    await new Promise<void>((resolve) => {
      ws.once("close", () => resolve());
      ws.close();
    });
  }
}

/** REST verbs of one device, straight to the fake service with that device's token. */
function restFor(service: FakeService, token: string) {
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(service.url + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  };
  return {
    get: (path: string) => call("GET", path),
    post: (path: string, body?: unknown) => call("POST", path, body),
  };
}

/** Registers a peer of the user and opens its socket; `keep` collects it for closing after the test. */
export async function connectedPeer(service: FakeService, user: FakeUser, keep: Peer[], opts: PeerOptions = {}): Promise<Peer> {
  const p = await Peer.register(service, user, opts);
  keep.push(p);
  await p.connect();
  return p;
}
