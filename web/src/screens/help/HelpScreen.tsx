// Questions and answers, a way to support, and the service's public pages.
import { useId, useState } from "react";
import { DEFAULT_SETTINGS, useSettingsStore } from "../../stores/settings";
import { Icon, primaryButton, insetSurface } from "../../widgets";
import { SITE_PAGES } from "./links";

export interface HelpScreenProps {
  /** Opens a support conversation; without it the button does nothing. */
  onContactSupport?: () => void;
}

export interface FaqItem {
  question: string;
  answer: string;
}

/** The shortcuts answer, naming the global hotkey as it is bound now. */
export function shortcutsAnswer(hotkey: string, enabled: boolean): string {
  const global =
    enabled && hotkey
      ? `${hotkey}: show Nembrook from anywhere (the global hotkey; Settings can switch it off, the combination itself is fixed)`
      : "Global hotkey: off (turn it on in Settings to show Nembrook from anywhere)";
  return [
    global,
    "Ctrl+1 to Ctrl+5: Clipboard, Vaults, Devices, Notifications, Settings",
    "Ctrl+F: search the clipboard history",
    "Escape: leave selection mode in the history",
  ].join("\n");
}

export const FAQ_ITEMS: readonly FaqItem[] = [
  {
    question: "How does clipboard sync work?",
    answer:
      "Nembrook watches your system clipboard and sends anything new you copy to all of your connected devices over an encrypted WebSocket connection. It arrives there within seconds.\n\nContent is end-to-end encrypted before it leaves your device, so the service cannot read it.",
  },
  {
    question: "Is my data secure?",
    answer:
      "Yes. Nembrook uses end-to-end encryption with the Megolm protocol: content is encrypted on your device, and only your other registered devices can decrypt it. The service never sees the plaintext.\n\nSorvelle can also detect and flag sensitive content such as passwords and credit card numbers.",
  },
  {
    question: "How do I add a new device?",
    answer:
      "Install Nembrook on the new device and sign in with the same account. It registers itself and starts syncing after the initial key exchange.\n\nYou can see and remove your devices on the Devices screen.",
  },
  {
    question: "What are vaults?",
    answer:
      "Vaults are named collections for keeping important items for the long term. Unlike the history, which may expire, vault items stay until you remove them.\n\nUse several vaults for different purposes (for example Work, Personal or Code Snippets), with tags, notes and descriptions on each item.",
  },
  {
    question: "How do I enable 2FA?",
    answer:
      'Go to Settings > Account > Two-Factor Authentication and choose "Set Up".\n1. Add the account to your authenticator app.\n2. Confirm with a code from the app.\n3. Save your backup codes.\n\nFrom then on, each sign-in asks for a 6-digit code from the app.',
  },
  {
    question: "What is Sorvelle?",
    answer:
      "Sorvelle is Nembrook's content sensitivity scanner. It looks for passwords, API keys, credit card numbers, social security numbers and other confidential data in clipboard content.\n\nDepending on your settings it can flag such content, let it expire automatically, redact it, or keep it from syncing.",
  },
  { question: "Keyboard shortcuts", answer: shortcutsAnswer(DEFAULT_SETTINGS.hotkeyCombination, true) },
];

const SHORTCUTS_ITEM = FAQ_ITEMS[FAQ_ITEMS.length - 1];

const RESOURCES: readonly { label: string; href: string; icon: string }[] = [
  { label: "Documentation", href: SITE_PAGES.documentation, icon: "file" },
  { label: "Status Page", href: SITE_PAGES.status, icon: "info" },
  { label: "Privacy Policy", href: SITE_PAGES.privacy, icon: "shield" },
  { label: "Terms of Service", href: SITE_PAGES.terms, icon: "text" },
  { label: "Release Notes", href: SITE_PAGES.releaseNotes, icon: "star" },
];

export function HelpScreen({ onContactSupport }: HelpScreenProps) {
  const [open, setOpen] = useState<number | null>(null);
  const baseId = useId();
  const hotkey = useSettingsStore((s) => s.hotkeyCombination);
  const hotkeyEnabled = useSettingsStore((s) => s.hotkeyEnabled);
  const answerOf = (item: FaqItem) =>
    item === SHORTCUTS_ITEM ? shortcutsAnswer(hotkey, hotkeyEnabled) : item.answer;

  return (
    <div className="h-full w-full overflow-y-auto" style={{ background: "var(--bg-primary)" }}>
      <div className="mx-auto flex w-full flex-col gap-6 px-6 py-6" style={{ maxWidth: 720 }}>
        <header>
          <h1 dir="auto" className="m-0 text-xl font-bold" style={{ color: "var(--text-primary)" }}>
            Help &amp; FAQ
          </h1>
          <p dir="auto" className="m-0 mt-1 text-sm" style={{ color: "var(--text-secondary)" }}>
            Frequently asked questions and resources
          </p>
        </header>

        <section>
          <SectionTitle>Common Questions</SectionTitle>
          <div className="flex flex-col gap-2">
            {FAQ_ITEMS.map((item, i) => {
              const expanded = open === i;
              const panelId = `${baseId}-faq-${i}`;
              return (
                <div key={item.question} className="card-elevated overflow-hidden" style={{ boxShadow: "var(--shadow-sm)" }}>
                  <button
                    type="button"
                    aria-expanded={expanded}
                    aria-controls={panelId}
                    onClick={() => setOpen(expanded ? null : i)}
                    className="flex w-full cursor-pointer items-center gap-3 border-0 bg-transparent px-4 py-3.5 text-start text-sm font-semibold hover:bg-[var(--hover-bg)]"
                    style={{ color: "var(--text-primary)" }}
                  >
                    <Icon name="help-circle" size={17} style={{ color: "var(--text-muted)" }} className="shrink-0" />
                    <span dir="auto" className="flex-1">{item.question}</span>
                    <Icon
                      name="chevron-down"
                      size={16}
                      className="shrink-0"
                      style={{ transform: expanded ? "rotate(180deg)" : "none", transition: "transform 0.2s ease", color: "var(--text-muted)" }}
                    />
                  </button>
                  {expanded && (
                    <div
                      id={panelId}
                      role="region"
                      dir="auto"
                      aria-label={item.question}
                      className="animate-slide-down px-4 pb-4 ps-11 text-sm leading-relaxed"
                      style={{ color: "var(--text-secondary)", whiteSpace: "pre-line" }}
                      data-selectable
                    >
                      {answerOf(item)}
                    </div>
                  )}
                </div>
              );
            })}
          </div>
        </section>

        <section>
          <SectionTitle>Need More Help?</SectionTitle>
          <div className="card-elevated flex items-center gap-4 p-5">
            <div
              className="flex shrink-0 items-center justify-center rounded-xl"
              style={{ width: 44, height: 44, background: insetSurface, color: "var(--text-primary)" }}
            >
              <Icon name="user" size={22} />
            </div>
            <div className="min-w-0 flex-1">
              <div dir="auto" className="text-sm font-semibold" style={{ color: "var(--text-primary)" }}>
                Still need help?
              </div>
              <p dir="auto" className="m-0 mt-0.5 text-xs leading-relaxed" style={{ color: "var(--text-secondary)" }}>
                Our support team is here to help. Create a ticket and we'll get back to you as soon as possible.
              </p>
            </div>
            <button
              type="button"
              onClick={() => onContactSupport?.()}
              className="shrink-0 cursor-pointer rounded-lg border-0 px-4 py-2 text-sm font-semibold hover:opacity-90"
              style={primaryButton}
            >
              Contact Support
            </button>
          </div>
        </section>

        <section>
          <SectionTitle>Resources</SectionTitle>
          <div className="grid grid-cols-2 gap-2">
            {RESOURCES.map((r) => (
              <a
                key={r.label}
                href={r.href}
                target="_blank"
                rel="noopener noreferrer"
                className="card-elevated flex items-center gap-3 px-4 py-3 text-sm font-medium no-underline hover-lift"
                style={{ color: "var(--text-primary)", boxShadow: "var(--shadow-sm)" }}
              >
                <Icon name={r.icon} size={16} style={{ color: "var(--text-muted)" }} />
                <span dir="auto" className="flex-1">{r.label}</span>
                <Icon name="chevron-right" size={15} className="rtl:rotate-180" style={{ color: "var(--text-muted)" }} />
              </a>
            ))}
          </div>
        </section>
      </div>
    </div>
  );
}

function SectionTitle({ children }: { children: string }) {
  return (
    <h2 dir="auto" className="m-0 mb-2.5 text-xs font-semibold uppercase" style={{ color: "var(--text-secondary)", letterSpacing: "0.06em" }}>
      {children}
    </h2>
  );
}
