// The second step of a sign-in: a code from the authenticator app, or one of the backup codes.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useAuthStore } from "../../stores/auth";
import { AuthPage, CheckBox, LinkButton, MarkTile, MessageBox, PrimaryButton } from "./parts";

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
    // eslint-disable-next-line react-hooks/exhaustive-deps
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
    <AuthPage
      mark={<MarkTile icon="lock" />}
      title="Two-Factor Authentication"
      subtitle={backupMode ? "Enter one of your backup codes" : "Enter the 6-digit code from your authenticator app"}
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
    </AuthPage>
  );
}
