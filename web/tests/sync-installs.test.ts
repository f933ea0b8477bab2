// Two installations of this client on one account, each with its own storage, against the
// fake service: under the policy "off" the group session moves between them and an item
// copied on one is opened on the other.
import { afterEach, describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { useFakeService } from "./support/service";
import { loadInstall, type Install } from "./support/install";
import { syncControls } from "../../tests/fake-service/sync-routes.mjs";
import { textItem } from "./support/sync";

const h = useFakeService();

const installs: Install[] = [];
afterEach(() => {
  for (const i of installs.splice(0)) i.dispose();
});

describe("two installations under the policy off", () => {
  it("exchange their group sessions and open each other's items", async () => {
    const user = h.service.addUser({ email: "ada@example.com" });
    const sync = syncControls(h.service);
    const a = await loadInstall(h.service, user, "laptop");
    const b = await loadInstall(h.service, user, "desktop");
    installs.push(a, b);
    expect(a.deviceId).not.toBe(b.deviceId);
    expect(a.groupKeys().getPublicKeys().identityKey).not.toBe(b.groupKeys().getPublicKeys().identityKey);
    await waitFor(() => expect([a.engine.status, b.engine.status]).toEqual(["connected", "connected"]));

    // Each asks for the other's session with its own group identity key; the laptop registered
    // first and learns of the desktop only by asking for the device list again.
    sync.requestGroupKey(b.deviceId, b.groupKeys().getPublicKeys().identityKey);
    sync.requestGroupKey(a.deviceId, a.groupKeys().getPublicKeys().identityKey);
    await waitFor(() => {
      expect(sync.deliveries.filter((d) => d.message.type === "session_key_delivery").map((d) => d.to).sort()).toEqual(
        [a.deviceId, b.deviceId].sort(),
      );
    });
    await Promise.all([a.engine.whenIdle(), b.engine.whenIdle()]);

    const fromA = textItem("copied on the laptop");
    a.engine.sendItem(fromA);
    await waitFor(() => expect(b.items().find((it) => it.id === fromA.id)?.content).toBe("copied on the laptop"));
    expect(b.pasted()).toEqual(["copied on the laptop"]);

    const fromB = textItem("copied on the desktop");
    b.engine.sendItem(fromB);
    await waitFor(() => expect(a.items().find((it) => it.id === fromB.id)?.content).toBe("copied on the desktop"));

    // Neither went out readable.
    for (const m of sync.sentBy(a.deviceId, "clipboard_sync").concat(sync.sentBy(b.deviceId, "clipboard_sync"))) {
      expect(m.session_id).not.toBe("plaintext-dev");
      expect(new TextDecoder().decode(Uint8Array.from(m.encrypted_content))).not.toContain("copied on");
    }
  });
});
