// The entry: message tables, the remembered language, then App in strict mode inside #root.
import { useTranslation } from "react-i18next";
import { act, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { useFakeService } from "./support/service";

const renders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../src/shell/App", () => ({
  App: () => {
    renders.count++;
    const { t } = useTranslation();
    return <p data-testid="app">{t("nav.clipboard")}</p>;
  },
}));

const h = useFakeService();

afterEach(() => {
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("dir");
});

it("renders App into #root and applies a language remembered from an earlier run", async () => {
  localStorage.setItem("nembrook.language", "ar");
  // The service is slow to hand out its table: the built-in one must not wait for it.
  const held = h.service.inject({ method: "GET", path: "/api/v1/i18n/bundles/ar", hold: true });
  const root = document.createElement("div");
  root.id = "root";
  document.body.appendChild(root);

  await act(async () => {
    await import("../src/main");
  });

  await waitFor(() => expect(root.querySelector('[data-testid="app"]')?.textContent).toBe("الحافظة"));
  expect(document.documentElement.getAttribute("dir")).toBe("rtl");
  expect(document.documentElement.getAttribute("lang")).toBe("ar");
  // The bundle is asked of the service all the same.
  await waitFor(() => expect(held.hits).toBe(1));
  held.release();
  // Strict mode renders every component twice in development builds.
  expect(renders.count % 2).toBe(0);
});
