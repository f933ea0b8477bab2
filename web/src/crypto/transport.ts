// The few service calls the encryption needs. The sync engine wires these to the service
// client; tests pass their own.
import { pathSegment } from "../lib/path";

/** Reply of GET /api/v1/devices/{id}/keys. */
export interface DeviceKeysReply {
  identity_key_pub?: string | null;
  signing_key_pub?: string | null;
  one_time_keys?: unknown;
  [key: string]: unknown;
}

/** Reply of GET /api/v1/auth/me/e2ee. */
export interface E2eePolicyReply {
  mode?: string | null;
  [key: string]: unknown;
}

export interface CryptoTransport {
  /** GET /api/v1/devices/{id}/keys */
  getDeviceKeys(deviceId: string): Promise<DeviceKeysReply>;
  /** POST /api/v1/devices/{id}/one-time-keys with { one_time_keys } */
  uploadOneTimeKeys(deviceId: string, oneTimeKeys: string[]): Promise<unknown>;
  /** GET /api/v1/auth/me/e2ee */
  getE2eePolicy(): Promise<E2eePolicyReply>;
}

/** The verbs of the service client that the transport needs. */
export interface ApiVerbs {
  get(path: string, options?: unknown): Promise<unknown>;
  post(path: string, body?: unknown, options?: unknown): Promise<unknown>;
}

/** Builds the transport over the service client's verbs. Ids come from messages and peers, so they are escaped before they enter a path. */
export function cryptoTransportFromApi(api: ApiVerbs): CryptoTransport {
  return {
    getDeviceKeys: async (id) => ((await api.get(`/api/v1/devices/${pathSegment(id)}/keys`)) ?? {}) as DeviceKeysReply,
    uploadOneTimeKeys: async (id, keys) => api.post(`/api/v1/devices/${pathSegment(id)}/one-time-keys`, { one_time_keys: keys }),
    getE2eePolicy: async () => ((await api.get("/api/v1/auth/me/e2ee")) ?? {}) as E2eePolicyReply,
  };
}
