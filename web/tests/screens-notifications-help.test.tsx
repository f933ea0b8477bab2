import "../src/shell/i18n";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FAQ_ITEMS, HelpScreen, SITE_PAGES } from "../src/screens/help";
import { DEFAULT_SETTINGS, useSettingsStore } from "../src/stores/settings";

afterEach(() => {
  cleanup();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
});

const QUESTIONS = [
  "How does clipboard sync work?",
  "Is my data secure?",
  "How do I add a new device?",
  "What are vaults?",
  "How do I enable 2FA?",
  "What is Sorvelle?",
  "Keyboard shortcuts",
];

const question = (q: string) => screen.getByRole("button", { name: q });
const openAnswers = () => screen.queryAllByRole("region").map((r) => r.getAttribute("aria-label"));

describe("HelpScreen", () => {
  it("lists the questions in order under the headings", () => {
    render(<HelpScreen />);
    expect(screen.getByRole("heading", { name: "Help & FAQ" })).toBeTruthy();
    expect(screen.getByText("Frequently asked questions and resources")).toBeTruthy();
    for (const h of ["Common Questions", "Need More Help?", "Resources"]) expect(screen.getByRole("heading", { name: h })).toBeTruthy();
    expect(FAQ_ITEMS.map((f) => f.question)).toEqual(QUESTIONS);
    expect(screen.getAllByRole("button", { expanded: false }).map((b) => b.textContent)).toEqual(QUESTIONS);
    expect(openAnswers()).toEqual([]);
  });

  it("opens one answer at a time and closes the open one on a second click", () => {
    render(<HelpScreen />);
    fireEvent.click(question("Is my data secure?"));
    expect(openAnswers()).toEqual(["Is my data secure?"]);
    expect(screen.getByRole("region").textContent).toContain("Megolm");
    fireEvent.click(question("What are vaults?"));
    expect(openAnswers()).toEqual(["What are vaults?"]);
    expect(question("What are vaults?").getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(question("What are vaults?"));
    expect(openAnswers()).toEqual([]);
  });

  it("keeps the answers' line breaks", () => {
    render(<HelpScreen />);
    fireEvent.click(question("How do I enable 2FA?"));
    const answer = screen.getByRole("region");
    expect(answer.style.whiteSpace).toBe("pre-line");
    expect(answer.textContent).toContain("\n1. Add the account to your authenticator app.");
  });

  it("names the global hotkey as it is bound now", () => {
    useSettingsStore.setState({ hotkeyCombination: "Ctrl+Shift+V", hotkeyEnabled: true });
    const { unmount } = render(<HelpScreen />);
    fireEvent.click(question("Keyboard shortcuts"));
    expect(screen.getByRole("region").textContent).toMatch(/^Ctrl\+Shift\+V: show Nembrook from anywhere/);
    expect(screen.getByRole("region").textContent).toContain("Ctrl+1 to Ctrl+5");
    // Nothing in the program changes the combination, so the answer must not send the user looking.
    expect(screen.getByRole("region").textContent).not.toMatch(/change it/i);
    unmount();
    useSettingsStore.setState({ hotkeyEnabled: false });
    render(<HelpScreen />);
    fireEvent.click(question("Keyboard shortcuts"));
    expect(screen.getByRole("region").textContent).toMatch(/^Global hotkey: off/);
  });

  it("Contact Support calls the support action when there is one", () => {
    const onContactSupport = vi.fn();
    const { unmount } = render(<HelpScreen onContactSupport={onContactSupport} />);
    expect(screen.getByText("Still need help?")).toBeTruthy();
    expect(
      screen.getByText("Our support team is here to help. Create a ticket and we'll get back to you as soon as possible."),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Contact Support" }));
    expect(onContactSupport).toHaveBeenCalledTimes(1);
    unmount();
    render(<HelpScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Contact Support" }));
  });

  it("links the five resources, each into a new window", () => {
    render(<HelpScreen />);
    const links = screen.getAllByRole("link").map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target")]);
    expect(links).toEqual([
      ["Documentation", SITE_PAGES.documentation, "_blank"],
      ["Status Page", SITE_PAGES.status, "_blank"],
      ["Privacy Policy", SITE_PAGES.privacy, "_blank"],
      ["Terms of Service", SITE_PAGES.terms, "_blank"],
      ["Release Notes", SITE_PAGES.releaseNotes, "_blank"],
    ]);
    for (const a of screen.getAllByRole("link")) expect(a.getAttribute("rel")).toBe("noopener noreferrer");
  });
});
