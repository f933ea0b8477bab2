// A sync engine of this installation, started and waited for until its socket is open.
import { expect } from "vitest";
import { waitFor } from "@testing-library/react";
import { SyncEngine, type SyncEngineOptions } from "../../src/sync/engine";

export async function connectedEngine(options: SyncEngineOptions = {}): Promise<SyncEngine> {
  const engine = new SyncEngine(options).start();
  await waitFor(() => expect(engine.status).toBe("connected"));
  return engine;
}
