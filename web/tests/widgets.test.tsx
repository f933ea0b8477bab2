import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../src/shell/i18n";
import { ConfirmDialog, ICON_NAMES, Icon, focusAfterRemoval, itemTypeColor, Logo, MenuItem, ModalBox, Toast, useToast } from "../src/widgets";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("Icon", () => {
  it("has the 49 names and draws each as one path on a 24 grid", () => {
    expect(ICON_NAMES).toHaveLength(49);
    for (const name of ICON_NAMES) {
      const { container, unmount } = render(<Icon name={name} size={16} />);
      const svg = container.querySelector("svg")!;
      expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
      expect(svg.getAttribute("width")).toBe("16");
      expect(svg.getAttribute("aria-hidden")).toBe("true");
      expect(svg.querySelectorAll("path")).toHaveLength(1);
      expect(svg.querySelector("path")!.getAttribute("d")).toMatch(/^M/);
      unmount();
    }
  });

  it("draws nothing for an unknown name", () => {
    const { container } = render(<Icon name="no-such-icon" />);
    expect(container.innerHTML).toBe("");
  });

  it("defaults to 20 pixels, stroke in the text colour", () => {
    const { container } = render(<Icon name="copy" />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("height")).toBe("20");
    expect(svg.getAttribute("stroke")).toBe("currentColor");
    expect(svg.getAttribute("fill")).toBe("none");
  });
});

describe("Logo", () => {
  it("is a ring open between (18.93, 8) and (18.93, 16) with a dot at each end", () => {
    const { container } = render(<Logo size={40} />);
    expect(container.querySelector("svg")!.getAttribute("width")).toBe("40");
    expect(container.querySelector("path")!.getAttribute("d")).toBe("M18.93 8A8 8 0 1 0 18.93 16");
    const dots = [...container.querySelectorAll("circle")].map((c) => [c.getAttribute("cx"), c.getAttribute("cy"), c.getAttribute("r")]);
    expect(dots).toEqual([
      ["18.93", "8", "1"],
      ["18.93", "16", "1"],
    ]);
  });
});

describe("item type colours", () => {
  it.each([
    ["image", "#9333ea", "rgba(147, 51, 234, 0.1)"],
    ["link", "#3b82f6", "rgba(59, 130, 246, 0.1)"],
    ["code", "#10b981", "rgba(16, 185, 129, 0.1)"],
    ["file", "#f59e0b", "rgba(245, 158, 11, 0.1)"],
    ["text", "#6366f1", "rgba(99, 102, 241, 0.1)"],
    ["video", "#6366f1", "rgba(99, 102, 241, 0.1)"],
    ["toString", "#6366f1", "rgba(99, 102, 241, 0.1)"],
  ])("%s is %s on %s", (type, color, tint) => {
    expect(itemTypeColor(type)).toEqual({ color, tint });
  });
});

describe("ConfirmDialog", () => {
  function setup(over: { isOpen?: boolean; variant?: "default" | "danger" } = {}) {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const utils = render(
      <ConfirmDialog
        isOpen={over.isOpen ?? true}
        title="Delete Item"
        description="Gone for good."
        variant={over.variant}
        onConfirm={onConfirm}
        onCancel={onCancel}
      />,
    );
    return { onConfirm, onCancel, ...utils };
  }

  it("closed, draws nothing and Escape calls nothing", () => {
    const { container, onCancel } = setup({ isOpen: false });
    expect(container.innerHTML).toBe("");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("is a labelled modal dialog with default button labels", () => {
    setup();
    const dialog = screen.getByRole("dialog", { name: "Delete Item" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog).toHaveProperty("textContent", expect.stringContaining("Gone for good."));
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)!.textContent).toBe("Gone for good.");
    const labels = screen.getAllByRole("button").map((b) => b.textContent);
    expect(labels).toEqual(["Cancel", "Confirm"]);
  });

  it.each([
    { variant: "danger" as const, icon: "alert-triangle", bg: "var(--btn-danger)" },
    { variant: "default" as const, icon: "info", bg: "var(--btn-primary)" },
  ])("$variant shows $icon and the matching confirm colours", ({ variant, icon, bg }) => {
    const { container } = setup({ variant });
    expect(container.querySelector(`[data-icon="${icon}"]`)).not.toBeNull();
    expect(screen.getByRole("button", { name: "Confirm" }).style.background).toBe(bg);
  });

  it.each([
    { variant: "default" as const, focused: "Confirm" },
    // Enter on a question that destroys something must not destroy it at once.
    { variant: "danger" as const, focused: "Cancel" },
  ])("$variant: $focused has the focus as soon as it opens; activating what has the focus", ({ variant, focused }) => {
    const { onConfirm, onCancel } = setup({ variant });
    const button = screen.getByRole("button", { name: focused });
    expect(document.activeElement).toBe(button);
    fireEvent.click(document.activeElement!);
    expect(onConfirm).toHaveBeenCalledTimes(focused === "Confirm" ? 1 : 0);
    expect(onCancel).toHaveBeenCalledTimes(focused === "Cancel" ? 1 : 0);
  });

  it("stays open after Escape when the caller does not close it", () => {
    const { onCancel } = setup();
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("keeps Tab inside the panel", () => {
    setup();
    const cancel = screen.getByRole("button", { name: "Cancel" });
    const confirm = screen.getByRole("button", { name: "Confirm" });
    confirm.focus();
    expect(fireEvent.keyDown(document, { key: "Tab" })).toBe(false); // default prevented
    expect(document.activeElement).toBe(cancel);
    expect(fireEvent.keyDown(document, { key: "Tab", shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(cancel);
  });

  it("backdrop click cancels, panel click does not, buttons call their callbacks", () => {
    const { onCancel, onConfirm } = setup();
    fireEvent.click(screen.getByRole("dialog"));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId("confirm-backdrop"));
    expect(onCancel).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it("removes its key listener when it closes", () => {
    const onCancel = vi.fn();
    function Host() {
      const [open, setOpen] = useState(true);
      return (
        <ConfirmDialog isOpen={open} title="t" description="d" onConfirm={() => {}} onCancel={() => { onCancel(); setOpen(false); }} />
      );
    }
    render(<Host />);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("confirming once", () => {
  it("runs an action that returns a promise once until it settles, keeping the focus on its button", async () => {
    let finish!: () => void;
    const onConfirm = vi.fn(() => new Promise<void>((r) => (finish = r)));
    render(<ConfirmDialog isOpen title="Delete Item" description="d" onConfirm={onConfirm} onCancel={() => {}} />);
    const confirm = screen.getByRole("button", { name: "Confirm" });
    confirm.focus();
    for (let i = 0; i < 3; i++) fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(confirm.getAttribute("aria-busy")).toBe("true");
    expect(document.activeElement).toBe(confirm);
    await act(async () => finish());
    expect(confirm.getAttribute("aria-busy")).toBeNull();
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(2);
  });
});

describe("a confirmation on its way", () => {
  it("keeps the box open: Cancel, Escape and the backdrop only say the request was sent", async () => {
    let finish!: () => void;
    const onCancel = vi.fn();
    render(
      <ConfirmDialog isOpen title="Delete Item" description="d" onConfirm={() => new Promise<void>((r) => (finish = r))} onCancel={onCancel} />,
    );
    const note = () => screen.getByTestId("confirm-wait").textContent;
    expect(note()).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(screen.getByTestId("confirm-backdrop"));
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(note()).toBe("The request was already sent; waiting for the answer.");
    expect(screen.getByRole("button", { name: "Cancel" }).getAttribute("aria-disabled")).toBe("true");
    await act(async () => finish());
    // answered: Cancel cancels again
    expect(note()).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe("toasts", () => {
  function Screen({ box }: { box: boolean }) {
    const [toast, show] = useToast(5000);
    return (
      <>
        <button type="button" onClick={() => show("Saved")}>ok</button>
        <button type="button" onClick={() => show("Couldn't save: Read-only", { failed: true })}>fail</button>
        {box && (
          <ModalBox labelledBy="t" onClose={() => {}}>
            <h2 id="t">Edit</h2>
            <button type="button" onClick={() => show("Couldn't save: Read-only", { failed: true })}>save</button>
          </ModalBox>
        )}
        <Toast toast={toast} />
      </>
    );
  }

  it("live region is there, polite, before its first text; each toast is a new node in it", () => {
    render(<Screen box={false} />);
    const region = screen.getByTestId("toast-region");
    expect([region.getAttribute("role"), region.getAttribute("aria-live"), region.textContent]).toEqual(["status", "polite", ""]);
    fireEvent.click(screen.getByText("ok"));
    const first = screen.getByTestId("toast");
    expect(region.contains(first)).toBe(true);
    fireEvent.click(screen.getByText("ok"));
    expect(screen.getByTestId("toast")).not.toBe(first);
    expect(screen.getByTestId("toast-region")).toBe(region);
  });

  it("a failure told while a box is open is said inside the box as well", () => {
    render(<Screen box />);
    const notice = within(screen.getByRole("dialog")).getByRole("alert");
    expect(notice.textContent).toBe("");
    fireEvent.click(within(screen.getByRole("dialog")).getByText("save"));
    expect(notice.textContent).toBe("Couldn't save: Read-only");
    expect(screen.getByTestId("toast").textContent).toBe("Couldn't save: Read-only");
  });
});

describe("focusAfterRemoval", () => {
  afterEach(() => document.getElementById("rows")?.remove());

  function list(ids: string[]) {
    const host = document.createElement("div");
    host.id = "rows";
    host.innerHTML = `<h1 tabindex="-1">Heading</h1><ul>${ids
      // each row's delete names its own row; the tooltip is the same in every row
      .map((id) => `<li data-row="${id}"><button>Open ${id}</button><button aria-label="Delete ${id}" title="delete">x</button></li>`)
      .join("")}</ul>`;
    document.body.append(host);
    const row = (id: string) => document.querySelector<HTMLElement>(`[data-row="${id}"]`)!;
    const heading = () => host.querySelector<HTMLElement>("h1");
    return { row, heading };
  }
  const opener = (row: HTMLElement) => row.querySelector('[title="delete"]')!;

  it.each([
    { ids: ["a", "b", "c"], gone: "b", lands: "c" },
    { ids: ["a", "b", "c"], gone: "c", lands: "b" },
    { ids: ["a"], gone: "a", lands: null },
  ])("after $gone of $ids goes, the focus is on the same control of $lands (the heading when none is left)", ({ ids, gone, lands }) => {
    const { row, heading } = list(ids);
    const step = focusAfterRemoval(opener(row(gone)), { row: "[data-row]" }, heading);
    row(gone).remove();
    step();
    expect(document.activeElement).toBe(lands === null ? heading() : opener(row(lands)));
  });

  it("leaves the focus alone when it found a place meanwhile", () => {
    const { row, heading } = list(["a", "b"]);
    const step = focusAfterRemoval(opener(row("a")), { row: "[data-row]" }, heading);
    row("a").remove();
    heading()!.focus();
    (row("b").querySelector("button") as HTMLElement).focus();
    step();
    expect(document.activeElement).toBe(row("b").querySelector("button"));
  });
});

describe("ModalBox", () => {
  /** A page with a row button that opens a box; keys the page sees are counted. */
  function Page({ box, nested = false }: { box: (close: () => void) => ReactNode; nested?: boolean }) {
    const [open, setOpen] = useState(false);
    const [inner, setInner] = useState(false);
    return (
      <div>
        <button type="button" onClick={() => setOpen(true)}>
          Open
        </button>
        <button type="button">Behind</button>
        {open && (
          <ModalBox labelledBy="t" onClose={() => setOpen(false)}>
            <h2 id="t">Box</h2>
            {box(() => setOpen(false))}
            {nested && (
              <button type="button" onClick={() => setInner(true)}>
                Inner
              </button>
            )}
            {inner && (
              <ModalBox labelledBy="t2" onClose={() => setInner(false)} testId="inner-backdrop">
                <h2 id="t2">Inner box</h2>
                <button type="button">Inner OK</button>
              </ModalBox>
            )}
          </ModalBox>
        )}
      </div>
    );
  }

  function openFrom(ui: ReactNode) {
    const seen: string[] = [];
    const onWindowKey = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", onWindowKey);
    render(<>{ui}</>);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    return { seen, opener, stop: () => window.removeEventListener("keydown", onWindowKey) };
  }

  const focusedName = () => (document.activeElement as HTMLElement | null)?.textContent || document.activeElement?.getAttribute("aria-label");

  it.each([
    {
      name: "the first control",
      box: () => (
        <>
          <button type="button" disabled>
            Off
          </button>
          <button type="button">First</button>
          <input aria-label="Field" />
        </>
      ),
      first: "First",
    },
    { name: "a field that asks for the focus", box: () => <><button type="button">First</button><input autoFocus aria-label="Field" /></>, first: "Field" },
    { name: "the panel itself without a control", box: () => <p>Nothing to press</p>, first: "BoxNothing to press" },
  ])("takes the focus on opening: $name", ({ box, first }) => {
    const { stop } = openFrom(<Page box={box} />);
    expect(focusedName()).toBe(first);
    stop();
  });

  it("keeps the focus inside over many Tabs either way, skipping what is off", () => {
    const { stop } = openFrom(
      <Page
        box={(close) => (
          <>
            <input aria-label="Field" />
            <button type="button" disabled>
              Off
            </button>
            <button type="button">Middle</button>
            <button type="button" onClick={close}>
              Done
            </button>
          </>
        )}
      />,
    );
    const forward: string[] = [];
    for (let i = 0; i < 8; i++) {
      expect(fireEvent.keyDown(document.activeElement!, { key: "Tab" })).toBe(false);
      forward.push(focusedName()!);
    }
    expect(forward).toEqual(["Middle", "Done", "Field", "Middle", "Done", "Field", "Middle", "Done"]);
    const back: string[] = [];
    for (let i = 0; i < 4; i++) {
      fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
      back.push(focusedName()!);
    }
    expect(back).toEqual(["Middle", "Field", "Done", "Middle"]);
    stop();
  });

  it("closes on Escape, gives the focus back to its opener, and keeps its keys from the page", () => {
    const { seen, opener, stop } = openFrom(<Page box={() => <input aria-label="Field" />} />);
    const field = screen.getByLabelText("Field");
    fireEvent.keyDown(field, { key: " " });
    fireEvent.keyDown(field, { key: "f", ctrlKey: true });
    expect(seen).toEqual([]);
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(seen).toEqual([]);
    // Closed, the page has its keys again.
    fireEvent.keyDown(opener, { key: "Escape" });
    expect(seen).toEqual(["Escape"]);
    stop();
  });

  it("does not let the focus or a key reach what is behind it", () => {
    const { stop } = openFrom(<Page box={() => <button type="button">Inside</button>} />);
    const behind = screen.getByRole("button", { name: "Behind" });
    behind.focus();
    expect(focusedName()).toBe("Inside");
    expect(fireEvent.keyDown(behind, { key: " " })).toBe(false);
    stop();
  });

  it("nested: the inner box answers Escape alone and hands the focus back inside the outer one", () => {
    const { stop } = openFrom(<Page nested box={() => <button type="button">Outer OK</button>} />);
    const inner = screen.getByRole("button", { name: "Inner" });
    inner.focus();
    fireEvent.click(inner);
    expect(focusedName()).toBe("Inner OK");
    inner.focus();
    expect(focusedName()).toBe("Inner OK");
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(focusedName()).toBe("Inner OK");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(focusedName()).toBe("Inner");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    stop();
  });
});

describe("MenuItem", () => {
  it("does not pass its click to the row it sits on", () => {
    const row = vi.fn();
    const action = vi.fn();
    render(
      <div onClick={row}>
        <MenuItem icon="delete" label="Delete" onClick={action} danger />
      </div>,
    );
    fireEvent.click(screen.getByRole("button"));
    expect(action).toHaveBeenCalledTimes(1);
    expect(row).not.toHaveBeenCalled();
  });

  it.each([
    { label: "Share", title: "Share", iconSize: "14" },
    { label: "", title: "pin", iconSize: "15" },
  ])("label $label: tooltip $title, icon $iconSize px", ({ label, title, iconSize }) => {
    render(<MenuItem icon="pin" label={label} onClick={() => {}} />);
    const button = screen.getByRole("button");
    expect(button.getAttribute("title")).toBe(title);
    expect(button.querySelector("svg")!.getAttribute("width")).toBe(iconSize);
  });

  it.each([
    { name: "Pin: notes", pressed: true, label: "Pin: notes", state: "true" },
    { name: "Pin: notes", pressed: false, label: "Pin: notes", state: "false" },
    { name: "Delete: notes", pressed: undefined, label: "Delete: notes", state: null },
  ])("named $name, pressed $pressed", ({ name, pressed, label, state }) => {
    render(<MenuItem icon="pin" name={name} pressed={pressed} onClick={() => {}} />);
    const button = screen.getByRole("button", { name: label });
    expect(button.getAttribute("aria-pressed")).toBe(state);
    // the tooltip stays the icon's
    expect(button.getAttribute("title")).toBe("pin");
  });

  it.each([
    { danger: true, active: false, color: "var(--status-error)" },
    { danger: false, active: true, color: "var(--text-accent)", bgHas: "25%" },
    { danger: false, active: false, color: "var(--text-accent)", bg: "var(--hover-bg)" },
  ])("hover look for danger=$danger active=$active, restored on leave", ({ danger, active, color, bg, bgHas }) => {
    render(<MenuItem icon="pin" label="x" onClick={() => {}} danger={danger} active={active} />);
    const button = screen.getByRole("button");
    const resting = [button.style.color, button.style.background];
    fireEvent.mouseEnter(button);
    expect(button.style.color).toBe(color);
    if (bg) expect(button.style.background).toBe(bg);
    if (bgHas) expect(button.style.background).toContain(bgHas);
    fireEvent.mouseLeave(button);
    expect([button.style.color, button.style.background]).toEqual(resting);
  });
});

describe("stylesheet", () => {
  const css = readFileSync(resolve(__dirname, "../src/styles.css"), "utf8");
  const block = (selector: string) => {
    const start = css.indexOf(`${selector} {`);
    expect(start, selector).toBeGreaterThanOrEqual(0);
    const body = css.slice(start + selector.length + 2, css.indexOf("}", start));
    return Object.fromEntries(
      [...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]),
    ) as Record<string, string>;
  };

  it("keeps the framework import as the first line", () => {
    expect(css.split("\n")[0]).toBe('@import "tailwindcss" source(".");');
  });

  it("defines the same 60 variables in the light, dark and desktop-dark sets", () => {
    const light = block(":root");
    const dark = block(".dark");
    const desktopDark = block(":root:not(.light)");
    expect(Object.keys(light)).toHaveLength(60);
    expect(Object.keys(dark)).toEqual(Object.keys(light));
    expect(desktopDark).toEqual(dark);
    expect(css).toMatch(/@media \(prefers-color-scheme: dark\) \{\s*:root:not\(\.light\) \{/);
  });

  it.each([
    ["--bg-primary", "#fff", "#0f1117"],
    ["--text-accent", "#1d1d1f", "#f5f5f7"],
    ["--shadow-lg", "0 8px 16px #0000001f", "0 8px 16px #0006"],
    ["--toggle-bg-on", "#007aff", "#0a84ff"],
    ["--color-text-tertiary", "var(--text-muted)", "var(--text-muted)"],
    ["--focus-ring", "0 0 0 2px var(--bg-primary), 0 0 0 4px var(--text-accent)", "0 0 0 2px var(--bg-primary), 0 0 0 4px var(--text-accent)"],
  ])("%s is %s light and %s dark", (name, light, dark) => {
    expect(block(":root")[name]).toBe(light);
    expect(block(".dark")[name]).toBe(dark);
  });

  it("moves the select arrow and accent bars to the other side under rtl", () => {
    const rule = (sel: string) => {
      const start = css.lastIndexOf(`${sel} {`);
      expect(start, sel).toBeGreaterThanOrEqual(0);
      return css.slice(start, css.indexOf("}", start)).replace(/\s+/g, " ");
    };
    expect(rule('[dir="rtl"] select')).toContain("background-position: left 12px center; padding-left: 36px; padding-right: 14px;");
    expect(rule('[dir="rtl"] .flex-row-reverse-rtl')).toContain("flex-direction: row-reverse");
    expect(rule('[dir="rtl"] [style*="border-left-width: 3px"]')).toContain("border-right-width: 3px");
    expect(rule('[dir="rtl"] body')).toContain("text-align: right");
  });

  it.each(["modal-backdrop", "modal-content", "animate-slide-down", "animate-slide-up", "animate-spin", "hover-lift", "status-dot", "toast", "glass", "glass-heavy", "card-elevated", "page-enter", "toast-exit", "divider", "flex-row-reverse-rtl"])(
    "defines .%s",
    (cls) => {
      expect(css).toMatch(new RegExp(`\\.${cls}[\\s,{:]`));
    },
  );
});
