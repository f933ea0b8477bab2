// The second step of a sign-in: a code from the authenticator app, or one of the backup codes.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useAuthStore } from "../../stores/auth";
import { CheckBox, LinkButton, MarkTile, MessageBox, PrimaryButton } from "./parts";

export interface MfaCodeScreenProps {
  onBack: () => void;
}

const CODE_LENGTH = 6;
const BACKUP_MAX = 20;
const REFOCUS_DELAY_MS = 50;

/** What the code input keeps of a typed or pasted text. */
export function cleanMfaInput(raw: string, backupMode: boolean): string {
  if (backupMode) return raw.slice(0, BACKUP_MAX);
  return raw.replace(/\D/g, "").slice(0, CODE_LENGTH);
}

export function MfaCodeScreen({ onBack }: MfaCodeScreenProps) {
  const isLoading = useAuthStore((s) => s.isLoading);
  const error = useAuthStore((s) => s.error);
  const verifyMfa = useAuthStore((s) => s.verifyMfa);
  const clearError = useAuthStore((s) => s.clearError);

  const [code, setCode] = useState("");
  const [backupMode, setBackupMode] = useState(false);
  const [rememberDevice, setRememberDevice] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  // The latest flag, for the automatic submit that runs from an effect.
  const rememberRef = useRef(rememberDevice);
  rememberRef.current = rememberDevice;

  useEffect(() => {
    inputRef.current?.focus();
  }, []);

  function submit(value: string) {
    const trimmed = value.trim();
    if (!trimmed || useAuthStore.getState().isLoading) return;
    void verifyMfa(trimmed, rememberRef.current);
  }

  useEffect(() => {
    if (!backupMode && code.length === CODE_LENGTH && /^\d+$/.test(code)) submit(code);
    // Runs on a change of the code or the mode only, so a refused code is not sent again.
  }, [code, backupMode]);

  function onSubmit(e: FormEvent) {
    e.preventDefault();
    submit(code);
  }

  function toggleMode() {
    setBackupMode((b) => !b);
    setCode("");
    clearError();
    setTimeout(() => inputRef.current?.focus(), REFOCUS_DELAY_MS);
  }

  return (
    <div className="flex h-full w-full flex-col items-center overflow-y-auto px-6 py-10" style={{ background: "var(--bg-primary)" }}>
      <div className="my-auto w-full" style={{ maxWidth: 400 }}>
        <header className="mb-7 text-center">
          <div className="mb-4">
            <MarkTile icon="lock" />
          </div>
          <h1 className="m-0 text-2xl font-bold" style={{ color: "var(--text-primary)" }}>
            Two-Factor Authentication
          </h1>
          <p className="mt-1.5 mb-0 text-sm" style={{ color: "var(--text-secondary)" }}>
            {backupMode ? "Enter one of your backup codes" : "Enter the 6-digit code from your authenticator app"}
          </p>
        </header>

        <div
          className="rounded-2xl p-6"
          style={{
            background: "var(--card-bg)",
            border: "1px solid var(--card-border)",
            boxShadow: "var(--shadow-md)",
            animation: "nb-slide-up 0.5s ease both",
          }}
        >
          <form onSubmit={onSubmit} noValidate className="flex flex-col gap-4">
            <div className="flex flex-col gap-2">
              <label htmlFor="mfa-code" className="text-sm font-medium" style={{ color: "var(--text-primary)" }}>
                {backupMode ? "Backup Code" : "Verification Code"}
              </label>
              <input
                ref={inputRef}
                id="mfa-code"
                type="text"
                inputMode={backupMode ? "text" : "numeric"}
                autoComplete="one-time-code"
                placeholder={backupMode ? "XXXX-XXXX-XXXX" : "000000"}
                value={code}
                onChange={(e) => {
                  setCode(cleanMfaInput(e.target.value, backupMode));
                  clearError();
                }}
                className="w-full text-center"
                style={{
                  fontFamily: "'Cascadia Code', 'Fira Code', monospace",
                  fontSize: backupMode ? "1.05rem" : "1.5rem",
                  letterSpacing: backupMode ? "0.08em" : "0.45em",
                }}
              />
              {!backupMode && (
                <div className="flex justify-center gap-2 pt-1" aria-hidden="true" data-testid="code-dots">
                  {Array.from({ length: CODE_LENGTH }, (_, i) => (
                    <span
                      key={i}
                      data-filled={i < code.length}
                      className="rounded-full"
                      style={{
                        width: 8,
                        height: 8,
                        background: i < code.length ? "var(--btn-primary)" : "var(--bg-tertiary)",
                        transform: i < code.length ? "scale(1.15)" : "scale(1)",
                        transition: "background-color 0.15s ease, transform 0.15s ease",
                      }}
                    />
                  ))}
                </div>
              )}
            </div>

            {error && <MessageBox tone="error" testId="mfa-error">{error}</MessageBox>}

            <CheckBox checked={rememberDevice} onChange={setRememberDevice}>
              Remember this device for 30 days
            </CheckBox>

            <PrimaryButton type="submit" loading={isLoading} disabled={!code.trim()}>
              Verify
            </PrimaryButton>

            <div className="text-center">
              <LinkButton onClick={toggleMode}>{backupMode ? "Use authenticator code" : "Use a backup code instead"}</LinkButton>
            </div>
          </form>

          <div className="divider my-5" />
          <div className="text-center">
            <button
              type="button"
              onClick={onBack}
              className="cursor-pointer border-0 bg-transparent p-0 text-sm hover:underline"
              style={{ color: "var(--text-secondary)" }}
            >
              Back to login
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
