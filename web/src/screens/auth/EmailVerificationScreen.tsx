// Waiting for the user to verify the e-mail address: resend the mail, or paste its code or link.
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { useAuthStore } from "../../stores/auth";
import { Glyph, Spinner } from "../../widgets";
import { AuthPage, MarkTile, MessageBox } from "./parts";

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "string" ? e : "";
}

export function EmailVerificationScreen() {
  const { t } = useTranslation();
  const pending = useAuthStore((s) => s.pendingEmailVerification);
  const resending = useAuthStore((s) => s.resendingVerification);
  const resendVerification = useAuthStore((s) => s.resendVerification);
  const verifyEmailToken = useAuthStore((s) => s.verifyEmailToken);
  const clearPending = useAuthStore((s) => s.clearPendingEmailVerification);

  const [input, setInput] = useState("");
  const [verifying, setVerifying] = useState(false);
  const [resendResult, setResendResult] = useState<string | null>(null);
  const [resendError, setResendError] = useState<string | null>(null);
  const [verifyResult, setVerifyResult] = useState<string | null>(null);
  const [verifyError, setVerifyError] = useState<string | null>(null);

  async function resend() {
    setResendResult(null);
    setResendError(null);
    try {
      setResendResult(await resendVerification());
    } catch (e) {
      setResendError(messageOf(e) || "Couldn't resend the email. Please try again.");
    }
  }

  async function verify(e: FormEvent) {
    e.preventDefault();
    const value = input.trim();
    if (!value || verifying) return;
    setVerifyResult(null);
    setVerifyError(null);
    setVerifying(true);
    try {
      const text = await verifyEmailToken(value);
      setVerifyResult(text);
      setInput("");
    } catch (err) {
      setVerifyError(messageOf(err) || "Verification link is invalid or has expired.");
    } finally {
      setVerifying(false);
    }
  }

  const verifyOff = verifying || !input.trim();

  return (
    <AuthPage
      mark={
        <MarkTile>
          <EnvelopeMark />
        </MarkTile>
      }
      title={t("auth.verifyEmail.title", "Check your email")}
      intro={
        <>
          <p className="mx-auto mt-2 mb-0 text-sm leading-relaxed" style={{ color: "var(--text-secondary)", maxWidth: 360 }}>
            {pending?.message ||
              t(
                "auth.verifyEmail.subtitle",
                "We sent a verification link to your email. Click it to activate your account, then sign in.",
              )}
          </p>
          {pending?.email && (
            <p className="mt-2 mb-0 text-sm font-bold break-all" style={{ color: "var(--text-primary)" }} data-selectable>
              {pending.email}
            </p>
          )}
        </>
      }
      width={420}
      cardClassName="flex flex-col gap-4"
    >
      {resendResult && <MessageBox tone="success" testId="resend-result">{resendResult}</MessageBox>}
      {resendError && <MessageBox tone="error" testId="resend-error">{resendError}</MessageBox>}

      <button
        type="button"
        onClick={() => void resend()}
        disabled={resending}
        className={`flex w-full items-center justify-center gap-2 rounded-lg border-0 px-4 py-2.5 text-sm font-semibold ${
          resending ? "cursor-not-allowed" : "cursor-pointer hover:opacity-90"
        }`}
        style={{ background: "var(--btn-primary)", color: "var(--btn-primary-text)", opacity: resending ? 0.6 : 1 }}
      >
        {resending && <Spinner size={15} />}
        {t("auth.verifyEmail.resend", "Resend verification email")}
      </button>

      <div className="flex items-center gap-3 text-xs" style={{ color: "var(--text-muted)" }}>
        <span className="divider flex-1" />
        <span>{t("auth.verifyEmail.or", "or paste your link")}</span>
        <span className="divider flex-1" />
      </div>

      <form onSubmit={verify} noValidate className="flex flex-col gap-3">
        <label htmlFor="verify-input" className="text-sm font-medium" style={{ color: "var(--text-primary)" }}>
          {t("auth.verifyEmail.codeLabel", "Verification code or link")}
        </label>
        <input
          id="verify-input"
          type="text"
          autoComplete="off"
          spellCheck={false}
          placeholder="https://nembrook.app/verify-email?token=..."
          value={input}
          onChange={(e) => {
            setInput(e.target.value);
            setVerifyError(null);
          }}
          className="w-full"
        />
        {verifyResult && <MessageBox tone="success" testId="verify-result">{verifyResult}</MessageBox>}
        {verifyError && <MessageBox tone="error" testId="verify-error">{verifyError}</MessageBox>}
        <button
          type="submit"
          disabled={verifyOff}
          className={`flex w-full items-center justify-center gap-2 rounded-lg px-4 py-2.5 text-sm font-semibold ${
            verifyOff ? "cursor-not-allowed" : "cursor-pointer hover:bg-[var(--hover-bg)]"
          }`}
          style={{
            background: "transparent",
            color: "var(--text-primary)",
            border: "1.5px solid var(--border-accent)",
            opacity: verifyOff ? 0.5 : 1,
          }}
        >
          {verifying && <Spinner size={15} />}
          {t("auth.verifyEmail.verify", "Verify email")}
        </button>
      </form>

      <div className="divider" />
      <div className="text-center">
        <button
          type="button"
          onClick={() => clearPending()}
          className="cursor-pointer border-0 bg-transparent p-0 text-sm hover:underline"
          style={{ color: "var(--text-secondary)" }}
        >
          {t("auth.verifyEmail.backToLogin", "Back to login")}
        </button>
      </div>
    </AuthPage>
  );
}

function EnvelopeMark() {
  return (
    <Glyph size={34}>
      <path d="M3 6h18v12H3zM3 7l9 6l9-6" />
    </Glyph>
  );
}
