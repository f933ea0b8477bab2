// Switching two-factor authentication on: show the service's secret, check a first code, keep the backup codes.
import { Fragment, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { api } from "../../api/client";
import { normalizeError } from "../../api/errors";
import { useAuthStore } from "../../stores/auth";
import { Icon, Spinner, primaryButton, secondaryButton, insetSurface } from "../../widgets";
import { markPrivateWrite } from "../../sync/privateWrites";
import { AuthCard, CheckBox, MessageBox, PrimaryButton, writeClipboardText } from "./parts";

export interface MfaSetupWizardProps {
  onComplete: () => void;
  onBack: () => void;
}

export type WizardStep = "generate" | "verify" | "backup";

const STEPS: { id: WizardStep; label: string }[] = [
  { id: "generate", label: "Setup" },
  { id: "verify", label: "Verify" },
  { id: "backup", label: "Backup" },
];

const COPIED_MS = 2000;
const MONO = "'Cascadia Code', 'Fira Code', monospace";

/** Secrets go to the clipboard for the user to paste, never into the history or to other devices. */
function copyPrivate(text: string): Promise<boolean> {
  markPrivateWrite(text);
  return writeClipboardText(text);
}

interface SetupData {
  secret: string;
  uri: string;
  codes: string[];
}

function readSetup(reply: unknown): SetupData {
  const r = reply && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    secret: str(r.secret),
    uri: str(r.qr_code_url),
    codes: Array.isArray(r.backup_codes) ? r.backup_codes.map((c) => String(c)) : [],
  };
}

/** The message of a failure, or the fallback when it carries none. */
function failureText(e: unknown, fallback: string): string {
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    const m = normalizeError(e).message;
    if (m) return m;
  }
  return fallback;
}

/** A "Copied" flag that resets itself and never outlives the screen. */
function useFlash(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    on,
    () => {
      if (timer.current) clearTimeout(timer.current);
      setOn(true);
      timer.current = setTimeout(() => setOn(false), COPIED_MS);
    },
  ];
}

export function MfaSetupWizard({ onComplete, onBack }: MfaSetupWizardProps) {
  const [step, setStep] = useState<WizardStep>("generate");
  const [data, setData] = useState<SetupData>({ secret: "", uri: "", codes: [] });
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [secretCopied, flashSecret] = useFlash();
  const [codesCopied, flashCodes] = useFlash();
  const [confirmed, setConfirmed] = useState(false);
  // One set-up request per wizard, even when a development build mounts effects twice:
  // each request makes the service generate a new secret.
  const setupRequest = useRef<Promise<unknown> | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    let current = true;
    setBusy(true);
    setError(null);
    setupRequest.current ??= api.mfaSetup();
    setupRequest.current
      .then(
        (reply) => current && setData(readSetup(reply)),
        (e) => current && setError(failureText(e, "Failed to initialize MFA setup")),
      )
      .finally(() => current && setBusy(false));
    return () => {
      current = false;
      live.current = false;
    };
  }, []);

  async function copySecret() {
    if (await copyPrivate(data.secret)) live.current && flashSecret();
  }

  async function copyCodes() {
    if (await copyPrivate(data.codes.join("\n"))) live.current && flashCodes();
  }

  async function verify(e: FormEvent) {
    e.preventDefault();
    const trimmed = code.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    setError(null);
    try {
      const reply: any = await api.mfaConfirm(trimmed);
      const accepted = Boolean(reply && reply.success === true);
      // The account has two-factor from now on, whether or not this screen is still open.
      if (accepted) useAuthStore.getState().markMfaEnabled();
      if (!live.current) return;
      if (accepted) setStep("backup");
      else setError("Invalid verification code. Please try again.");
    } catch (err) {
      if (live.current) setError(failureText(err, "Verification failed"));
    } finally {
      if (live.current) setBusy(false);
    }
  }

  const loadingSecret = busy && step === "generate" && !data.secret;
  const failedSetup = !busy && Boolean(error) && step === "generate" && !data.secret;

  return (
    <div className="h-full w-full overflow-y-auto px-6 py-6" style={{ background: "var(--bg-primary)" }}>
      <div className="mx-auto w-full" style={{ maxWidth: 480 }}>
        <button
          type="button"
          onClick={onBack}
          className="mb-5 flex cursor-pointer items-center gap-1.5 rounded-lg border-0 bg-transparent px-2 py-1.5 text-sm font-medium hover:bg-[var(--hover-bg)]"
          style={{ color: "var(--text-secondary)" }}
        >
          <Icon name="chevron-right" size={16} className="rotate-180 rtl:rotate-0" />
          Back to Settings
        </button>

        <StepIndicator current={step} />

        <AuthCard slide="0.4s">
          {loadingSecret ? (
            <div className="flex flex-col items-center gap-3 py-10 text-center" style={{ color: "var(--text-secondary)" }}>
              <Spinner size={28} style={{ color: "var(--text-accent)" }} />
              <p className="m-0 text-sm font-semibold" style={{ color: "var(--text-primary)" }}>
                Setting up two-factor authentication...
              </p>
              <p className="m-0 text-xs">Generating your secret key</p>
            </div>
          ) : failedSetup ? (
            <div className="flex flex-col items-center gap-4 py-6 text-center">
              <MessageBox tone="error" testId="wizard-error">
                {error}
              </MessageBox>
              <button
                type="button"
                onClick={() => window.location.reload()}
                className="cursor-pointer rounded-lg border-0 px-5 py-2 text-sm font-semibold hover:opacity-90"
                style={primaryButton}
              >
                Try Again
              </button>
            </div>
          ) : step === "generate" ? (
            <div className="flex flex-col gap-4">
              <StepHeading icon="lock" title="Set Up Authenticator">
                Add this account to your authenticator app such as Google Authenticator, Authy, or 1Password.
              </StepHeading>
              {data.uri && (
                <Box label="OTP Auth URI">
                  <code className="block text-xs" style={{ fontFamily: MONO, wordBreak: "break-all", color: "var(--text-primary)" }}>
                    {data.uri}
                  </code>
                </Box>
              )}
              <Box label="Secret Key (manual entry)">
                <div className="flex items-center gap-3">
                  <code
                    className="min-w-0 flex-1 text-sm font-semibold"
                    style={{ fontFamily: MONO, wordBreak: "break-all", letterSpacing: "0.06em", color: "var(--text-primary)" }}
                  >
                    {data.secret}
                  </code>
                  <button
                    type="button"
                    onClick={() => void copySecret()}
                    className="flex shrink-0 cursor-pointer items-center gap-1.5 rounded-md border-0 px-2.5 py-1.5 text-xs font-semibold"
                    style={{
                      background: secretCopied ? "color-mix(in srgb, var(--status-success) 15%, transparent)" : "var(--btn-secondary)",
                      color: secretCopied ? "var(--status-success)" : "var(--btn-secondary-text)",
                    }}
                  >
                    <Icon name={secretCopied ? "check" : "copy"} size={13} />
                    {secretCopied ? "Copied" : "Copy"}
                  </button>
                </div>
              </Box>
              <PrimaryButton onClick={() => setStep("verify")}>Continue to Verification</PrimaryButton>
            </div>
          ) : step === "verify" ? (
            <form onSubmit={verify} noValidate className="flex flex-col gap-4">
              <StepHeading icon="shield" title="Verify Setup">
                Enter the 6-digit code from your authenticator app to confirm everything is working.
              </StepHeading>
              <div className="flex flex-col items-center gap-1.5">
                <input
                  autoFocus
                  aria-label="Verification code"
                  type="text"
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  placeholder="000000"
                  value={code}
                  onChange={(e) => setCode(e.target.value.replace(/\D/g, "").slice(0, 6))}
                  className="w-full text-center"
                  style={{ fontFamily: MONO, fontSize: "1.5rem", letterSpacing: "0.45em", maxWidth: 260 }}
                />
                <span className="text-xs" style={{ color: "var(--text-muted)" }}>
                  {code.length + "/6 digits"}
                </span>
              </div>
              {error && <MessageBox tone="error" testId="wizard-error">{error}</MessageBox>}
              <div className="flex gap-3">
                <button
                  type="button"
                  onClick={() => {
                    setStep("generate");
                    setError(null);
                  }}
                  className="flex-1 cursor-pointer rounded-lg border-0 px-4 py-2.5 text-sm font-semibold"
                  style={secondaryButton}
                >
                  Back
                </button>
                <div className="flex-1">
                  <PrimaryButton type="submit" loading={busy} disabled={code.length < 6}>
                    Verify Code
                  </PrimaryButton>
                </div>
              </div>
            </form>
          ) : (
            <div className="flex flex-col gap-4">
              <StepHeading icon="check" title="Save Backup Codes" success>
                Store these codes somewhere safe. Each code can only be used once if you lose access to your authenticator app.
              </StepHeading>
              <div
                className="rounded-xl p-4"
                style={{ background: insetSurface, border: "1px solid var(--border-secondary)" }}
              >
                <div className="mb-3 flex items-center justify-between text-xs font-semibold uppercase" style={{ color: "var(--text-secondary)", letterSpacing: "0.05em" }}>
                  <span>Recovery Codes</span>
                  <span style={{ textTransform: "none" }}>{data.codes.length + " codes"}</span>
                </div>
                <ol className="m-0 grid list-none grid-cols-2 gap-2 p-0" data-selectable>
                  {data.codes.map((c, i) => (
                    <li
                      key={i}
                      className="flex items-center gap-2 rounded-md px-2.5 py-1.5 text-sm"
                      style={{ background: "var(--card-bg)", border: "1px solid var(--border-secondary)", fontFamily: MONO }}
                    >
                      <span className="text-xs" style={{ color: "var(--text-muted)" }}>
                        {i + 1}.
                      </span>
                      <span style={{ color: "var(--text-primary)" }}>{c}</span>
                    </li>
                  ))}
                </ol>
              </div>
              <button
                type="button"
                onClick={() => void copyCodes()}
                className="flex w-full cursor-pointer items-center justify-center gap-2 rounded-lg border-0 px-4 py-2.5 text-sm font-semibold"
                style={{
                  background: codesCopied ? "color-mix(in srgb, var(--status-success) 15%, transparent)" : "var(--btn-secondary)",
                  color: codesCopied ? "var(--status-success)" : "var(--btn-secondary-text)",
                }}
              >
                <Icon name={codesCopied ? "check" : "copy"} size={15} />
                {codesCopied ? "Codes Copied to Clipboard" : "Copy All Codes"}
              </button>
              <CheckBox checked={confirmed} onChange={setConfirmed}>
                I have saved these backup codes in a safe place
              </CheckBox>
              <PrimaryButton disabled={!confirmed} onClick={onComplete}>
                Complete Setup
              </PrimaryButton>
            </div>
          )}
        </AuthCard>
      </div>
    </div>
  );
}

function StepIndicator({ current }: { current: WizardStep }) {
  const at = STEPS.findIndex((s) => s.id === current);
  return (
    <ol className="mb-6 flex list-none items-start justify-center p-0" aria-label="Set-up progress">
      {STEPS.map((s, i) => {
        const state = i < at ? "done" : i === at ? "current" : "todo";
        const colour =
          state === "done" ? "var(--status-success)" : state === "current" ? "var(--btn-primary)" : "var(--bg-tertiary)";
        return (
          <Fragment key={s.id}>
            <li className="flex flex-col items-center gap-1.5" data-step={s.id} data-state={state} aria-current={state === "current" ? "step" : undefined}>
              <span
                className="flex items-center justify-center rounded-full text-sm font-semibold"
                style={{
                  width: 34,
                  height: 34,
                  background: colour,
                  color: state === "todo" ? "var(--text-muted)" : state === "done" ? "#fff" : "var(--btn-primary-text)",
                  boxShadow: state === "current" ? "0 0 0 4px color-mix(in srgb, var(--btn-primary) 20%, transparent)" : "none",
                  transition: "background-color 0.3s ease, box-shadow 0.3s ease",
                }}
              >
                {state === "done" ? <Icon name="check" size={16} /> : i + 1}
              </span>
              <span className="text-xs font-medium" style={{ color: state === "todo" ? "var(--text-muted)" : "var(--text-primary)" }}>
                {s.label}
              </span>
            </li>
            {i < STEPS.length - 1 && (
              <li
                aria-hidden="true"
                className="mx-2 mt-4 h-0.5 rounded-full"
                style={{ width: 56, background: i < at ? "var(--status-success)" : "var(--bg-tertiary)", transition: "background-color 0.3s ease" }}
              />
            )}
          </Fragment>
        );
      })}
    </ol>
  );
}

function StepHeading({ icon, title, success = false, children }: { icon: string; title: string; success?: boolean; children: string }) {
  return (
    <div className="text-center">
      <div
        className="mx-auto mb-3 flex items-center justify-center rounded-2xl"
        style={{
          width: 52,
          height: 52,
          background: success ? "color-mix(in srgb, var(--status-success) 14%, transparent)" : insetSurface,
          color: success ? "var(--status-success)" : "var(--text-primary)",
        }}
      >
        <Icon name={icon} size={24} />
      </div>
      <h2 className="m-0 text-lg font-semibold" style={{ color: "var(--text-primary)" }}>
        {title}
      </h2>
      <p className="mx-auto mt-1.5 mb-0 text-sm leading-relaxed" style={{ color: "var(--text-secondary)", maxWidth: 360 }}>
        {children}
      </p>
    </div>
  );
}

function Box({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="rounded-xl p-3.5" style={{ background: insetSurface, border: "1px solid var(--border-secondary)" }}>
      <div className="mb-1.5 text-xs font-semibold uppercase" style={{ color: "var(--text-secondary)", letterSpacing: "0.05em" }}>
        {label}
      </div>
      {children}
    </div>
  );
}
