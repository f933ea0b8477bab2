// An in-memory stand-in for the native side, for tests and browser previews.
import { setBridge, type BridgeImpl } from "./index";

/** Returns the command's result, or a promise of it. */
export type FakeHandler = (args: Record<string, any>) => unknown;

export interface FakeBridge {
  impl: BridgeImpl;
  calls: { cmd: string; args: Record<string, any> }[];
  handlers: Map<string, FakeHandler>;
  secrets: Map<string, string>;
  /** Makes secret reads fail, as a locked store does. */
  failSecretReads: boolean;
  on(cmd: string, handler: FakeHandler): void;
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

function toBase64(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString("base64");
}

export function installFakeBridge(): FakeBridge {
  const listeners = new Map<number, { event: string; handler: (p: unknown) => void }>();
  let nextId = 1;
  const fake: FakeBridge = {
    calls: [],
    handlers: new Map(),
    secrets: new Map(),
    failSecretReads: false,
    impl: {
      async invoke(cmd, args) {
        fake.calls.push({ cmd, args: args as Record<string, any> });
        const h = fake.handlers.get(cmd);
        if (!h) throw `Command ${cmd} not found`;
        return await h(args as Record<string, any>);
      },
      listen(event, handler) {
        const id = nextId++;
        listeners.set(id, { event, handler });
        return id;
      },
      unlisten(id) {
        listeners.delete(id);
      },
    },
    on(cmd, handler) {
      fake.handlers.set(cmd, handler);
    },
    emit(event, payload) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
    },
    uninstall() {
      setBridge(null);
    },
  };
  fake.on("secret_read", ({ name }) => {
    if (fake.failSecretReads) throw "Secret store error: locked";
    return fake.secrets.has(name) ? fake.secrets.get(name)! : null;
  });
  fake.on("secret_write", ({ name, value }) => {
    fake.secrets.set(name, value);
    return null;
  });
  fake.on("secret_remove", ({ name }) => {
    fake.secrets.delete(name);
    return null;
  });
  // REST goes through the real network of the test process (the fake service on loopback).
  // As natively, a call carrying a "rid" can be ended by plugin:http|fetch_cancel.
  const running = new Map<string, AbortController>();
  fake.on("plugin:http|fetch", async ({ method, url, headers, body, rid }) => {
    const controller = new AbortController();
    if (typeof rid === "string") running.set(rid, controller);
    try {
      const res = await fetch(url, {
        method,
        headers,
        body: body == null ? undefined : Buffer.from(body, "base64"),
        signal: controller.signal,
      });
      const buf = new Uint8Array(await res.arrayBuffer());
      const outHeaders: [string, string][] = [];
      res.headers.forEach((v, k) => outHeaders.push([k, v]));
      return { status: res.status, statusText: res.statusText, url: res.url, headers: outHeaders, body: toBase64(buf) };
    } catch (e) {
      if (controller.signal.aborted) throw "Request was cancelled";
      throw e;
    } finally {
      if (typeof rid === "string") running.delete(rid);
    }
  });
  fake.on("plugin:http|fetch_cancel", ({ rid }) => {
    running.get(rid)?.abort();
    return null;
  });
  setBridge(fake.impl);
  return fake;
}
