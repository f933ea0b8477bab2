// The sign-in and registration form, with the single sign-on offer of the address's organisation.
import { useRef, useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { api } from "../../api/client";
import { useAuthStore } from "../../stores/auth";
import { Icon, Logo, Spinner, primaryButton } from "../../widgets";
import { AuthPage, MarkTile, MessageBox } from "./parts";
import { validateAuthForm, type AuthMode, type FieldErrors } from "./validation";

interface SsoOffer {
  provider: string | null;
  redirectUrl: string | null;
}

export function SignInScreen() {
  const { t } = useTranslation();
  const isLoading = useAuthStore((s) => s.isLoading);
  const error = useAuthStore((s) => s.error);
  const login = useAuthStore((s) => s.login);
  const register = useAuthStore((s) => s.register);
  const clearError = useAuthStore((s) => s.clearError);

  const [mode, setMode] = useState<AuthMode>("signin");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [sso, setSso] = useState<SsoOffer | null>(null);
  const [ssoChecking, setSsoChecking] = useState(false);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  // Only the latest domain check may change the offer; an older reply is stale.
  const ssoSeq = useRef(0);

  const registering = mode === "register";

  async function checkSso() {
    const seq = ++ssoSeq.current;
    if (!email || !email.includes("@")) {
      setSso(null);
      setSsoChecking(false);
      return;
    }
    setSsoChecking(true);
    try {
      const reply: any = await api.ssoCheckDomain(email);
      if (seq !== ssoSeq.current) return;
      if (reply && reply.sso_enabled === true) {
        setSso({ provider: reply.provider ?? null, redirectUrl: reply.redirect_url ?? null });
      } else {
        setSso(null);
      }
    } catch {
      if (seq === ssoSeq.current) setSso(null);
    } finally {
      if (seq === ssoSeq.current) setSsoChecking(false);
    }
  }

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (useAuthStore.getState().isLoading) return;
    clearError();
    const errors = validateAuthForm(mode, { email, password, displayName });
    setFieldErrors(errors);
    if (Object.keys(errors).length > 0) return;
    if (registering) await register(email, password, displayName);
    else await login(email, password);
  }

  function switchMode() {
    setMode(registering ? "signin" : "register");
    setFieldErrors({});
    clearError();
    ssoSeq.current++;
    setSso(null);
    setSsoChecking(false);
  }

  function openSso() {
    if (sso?.redirectUrl) window.open(sso.redirectUrl, "_blank");
  }

  return (
    <AuthPage
      mark={
        <MarkTile>
          <Logo size={38} />
        </MarkTile>
      }
      title={t("app.name")}
      subtitle={registering ? t("auth.register") : t("app.tagline")}
      after={
        <p className="mt-6 flex items-center justify-center gap-1.5 text-xs" style={{ color: "var(--text-muted)" }}>
          <Icon name="lock" size={13} />
          End-to-end encrypted clipboard sync
        </p>
      }
    >
      <form onSubmit={submit} noValidate className="flex flex-col gap-4">
        <Field label={t("auth.email")} htmlFor="auth-email" error={fieldErrors.email}>
          <input
            id="auth-email"
            type="email"
            // An address reads left to right whatever the interface's direction.
            dir="ltr"
            autoComplete="email"
            placeholder="you@example.com"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            onBlur={() => void checkSso()}
            aria-invalid={Boolean(fieldErrors.email)}
            className="w-full"
          />
        </Field>

        {sso && (
          <div
            data-testid="sso-offer"
            className="animate-slide-down rounded-xl p-3.5"
            style={{
              background: "color-mix(in srgb, var(--status-info) 10%, transparent)",
              border: "1px solid color-mix(in srgb, var(--status-info) 35%, transparent)",
            }}
          >
            <div className="mb-1 flex items-center gap-2 text-sm font-semibold" style={{ color: "var(--text-primary)" }}>
              <Icon name="shield" size={16} style={{ color: "var(--status-info)" }} />
              SSO Available
            </div>
            <p className="mt-0 mb-3 text-xs" style={{ color: "var(--text-secondary)" }}>
              {"Your organization uses " + (sso.provider || "SSO") + " for authentication"}
            </p>
            <button
              type="button"
              onClick={openSso}
              className="w-full cursor-pointer rounded-lg border-0 px-3 py-2 text-sm font-semibold hover:opacity-90"
              style={primaryButton}
            >
              Sign in with SSO
            </button>
          </div>
        )}

        {ssoChecking && (
          <div className="flex items-center gap-2 text-xs" style={{ color: "var(--text-secondary)" }}>
            <Spinner size={12} />
            Checking SSO availability...
          </div>
        )}

        {registering && (
          <Field label={t("auth.displayName")} htmlFor="auth-name" error={fieldErrors.displayName}>
            <input
              id="auth-name"
              type="text"
              dir="auto"
              autoComplete="name"
              placeholder="Jane Doe"
              value={displayName}
              onChange={(e) => setDisplayName(e.target.value)}
              aria-invalid={Boolean(fieldErrors.displayName)}
              className="w-full"
            />
          </Field>
        )}

        <Field label={t("auth.password")} htmlFor="auth-password" error={fieldErrors.password}>
          <div className="relative">
            <input
              id="auth-password"
              type={showPassword ? "text" : "password"}
              autoComplete={registering ? "new-password" : "current-password"}
              placeholder={registering ? "At least 8 characters" : "Enter your password"}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              aria-invalid={Boolean(fieldErrors.password)}
              className="w-full"
              style={{ paddingInlineEnd: 44 }}
            />
            <button
              type="button"
              onClick={() => setShowPassword((v) => !v)}
              aria-label={showPassword ? "Hide password" : "Show password"}
              aria-pressed={showPassword}
              title={showPassword ? "Hide password" : "Show password"}
              className="absolute top-1/2 end-2 flex -translate-y-1/2 cursor-pointer items-center justify-center rounded-md border-0 bg-transparent p-1.5 hover:bg-[var(--hover-bg)]"
              style={{ color: showPassword ? "var(--text-primary)" : "var(--text-muted)" }}
            >
              <Icon name="eye" size={17} />
            </button>
          </div>
        </Field>

        {error && <MessageBox tone="error" testId="auth-error">{error}</MessageBox>}

        <button
          type="submit"
          disabled={isLoading}
          className={`mt-1 flex w-full items-center justify-center gap-2 rounded-lg border-0 px-4 py-2.5 text-sm font-semibold ${
            isLoading ? "cursor-not-allowed" : "cursor-pointer hover:opacity-90"
          }`}
          style={{ background: "var(--btn-primary)", color: "var(--btn-primary-text)", opacity: isLoading ? 0.6 : 1 }}
        >
          {isLoading && <Spinner size={15} />}
          {registering ? t("auth.register") : t("auth.login")}
        </button>
      </form>

      <p className="mt-5 mb-0 text-center text-sm" style={{ color: "var(--text-secondary)" }}>
        {registering ? t("auth.hasAccount") : t("auth.noAccount")}{" "}
        <button
          type="button"
          onClick={switchMode}
          className="cursor-pointer border-0 bg-transparent p-0 text-sm font-semibold hover:underline"
          style={{ color: "var(--text-accent)" }}
        >
          {registering ? t("auth.login") : t("auth.register")}
        </button>
      </p>
    </AuthPage>
  );
}

function Field({ label, htmlFor, error, children }: { label: string; htmlFor: string; error?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={htmlFor} className="text-sm font-medium" style={{ color: "var(--text-primary)" }}>
        {label}
      </label>
      {children}
      {error && (
        <p
          className="m-0 text-xs"
          role="alert"
          style={{ color: "var(--status-error)", animation: "nb-slide-down 0.25s ease both" }}
        >
          {error}
        </p>
      )}
    </div>
  );
}
