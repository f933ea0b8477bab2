import "../src/shell/i18n";
import { StrictMode } from "react";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MfaCodeScreen, MfaSetupWizard } from "../src/screens/auth";
import { useAuthStore } from "../src/stores/auth";
import { useClipboardStore } from "../src/stores/clipboard";
import { CapturePipeline } from "../src/sync/capture";
import { settleRequestsBetweenTests } from "./screens-support";
import { signIn, useFakeService } from "./support/service";

const h = useFakeService();
settleRequestsBetweenTests(h);
const VERIFY = "/api/v1/auth/mfa/verify";
const SETUP = "/api/v1/auth/mfa/setup";
const CONFIRM = "/api/v1/auth/mfa/confirm";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function type(input: HTMLElement, text: string) {
  fireEvent.change(input, { target: { value: text } });
}

describe("MfaCodeScreen", () => {
  beforeEach(async () => {
    h.service.addUser({ email: "grace@example.com", password: "pw", mfa: true, mfaCode: "123456" });
    await useAuthStore.getState().login("grace@example.com", "pw");
    expect(useAuthStore.getState().mfaRequired).toBe(true);
  });

  const input = () => screen.getByLabelText(/Verification Code|Backup Code/) as HTMLInputElement;
  const verifyButton = () => screen.getByRole("button", { name: "Verify" }) as HTMLButtonElement;
  const filledDots = () => screen.getByTestId("code-dots").querySelectorAll('[data-filled="true"]').length;

  it("focuses the input; a pasted code keeps its digits, fills the dots and submits at six", async () => {
    render(<MfaCodeScreen onBack={() => {}} />);
    expect(document.activeElement).toBe(input());
    expect(screen.getByText("Two-Factor Authentication")).toBeTruthy();
    expect(input().placeholder).toBe("000000");
    expect(input().inputMode).toBe("numeric");
    expect(input().autocomplete).toBe("one-time-code");

    type(input(), "12 3");
    expect(input().value).toBe("123");
    expect(filledDots()).toBe(3);
    expect(h.service.requestsTo(VERIFY)).toHaveLength(0);

    type(input(), "12-34 56 78");
    expect(input().value).toBe("123456");
    await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(true));
    expect(h.service.requestsTo(VERIFY).map((r) => ({ code: r.body.code, remember: r.body.remember_device }))).toEqual([
      { code: "123456", remember: false },
    ]);
  });

  it("shows a refused code's error, keeps the code and does not send it again by itself", async () => {
    render(<MfaCodeScreen onBack={() => {}} />);
    type(input(), "999999");
    expect(await screen.findByText("Invalid verification code")).toBeTruthy();
    expect(input().value).toBe("999999");
    await act(async () => {});
    expect(h.service.requestsTo(VERIFY)).toHaveLength(1);

    // Typing clears the error; the same six digits again are a change and submit once more.
    type(input(), "99999");
    expect(screen.queryByText("Invalid verification code")).toBeNull();
    type(input(), "999999");
    await waitFor(() => expect(h.service.requestsTo(VERIFY)).toHaveLength(2));
  });

  it("in backup mode keeps 20 characters as typed and submits only on Verify, with the remember flag", async () => {
    render(<MfaCodeScreen onBack={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Use a backup code instead" }));
    expect(screen.getByText("Enter one of your backup codes")).toBeTruthy();
    expect(input().placeholder).toBe("XXXX-XXXX-XXXX");
    expect(input().inputMode).toBe("text");
    expect(screen.queryByTestId("code-dots")).toBeNull();

    type(input(), "abcd-efgh-ijkl-mnop-qrstu");
    expect(input().value).toBe("abcd-efgh-ijkl-mnop-");
    await act(async () => {});
    expect(h.service.requestsTo(VERIFY)).toHaveLength(0);

    const remember = screen.getByRole("checkbox", { name: "Remember this device for 30 days" });
    fireEvent.click(remember);
    expect(remember.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(verifyButton());
    await waitFor(() => expect(h.service.requestsTo(VERIFY)).toHaveLength(1));
    expect(h.service.requestsTo(VERIFY)[0].body).toMatchObject({ code: "abcd-efgh-ijkl-mnop-", remember_device: true });
  });

  it("switching modes empties the code each time and puts the focus back", async () => {
    vi.useFakeTimers();
    render(<MfaCodeScreen onBack={() => {}} />);
    type(input(), "12");
    fireEvent.click(screen.getByRole("button", { name: "Use a backup code instead" }));
    expect(input().value).toBe("");
    type(input(), "ABCD");
    fireEvent.click(screen.getByRole("button", { name: "Use authenticator code" }));
    expect(input().value).toBe("");
    screen.getByRole("button", { name: "Use a backup code instead" }).focus();
    act(() => vi.advanceTimersByTime(50));
    expect(document.activeElement).toBe(input());
  });

  it("disables Verify while the code is blank and while the request runs", async () => {
    const held = h.service.inject({ method: "POST", path: VERIFY, hold: true });
    render(<MfaCodeScreen onBack={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Use a backup code instead" }));
    expect(verifyButton().disabled).toBe(true);
    type(input(), "   ");
    expect(verifyButton().disabled).toBe(true);
    type(input(), "backup-1");
    fireEvent.click(verifyButton());
    await waitFor(() => expect(held.hits).toBe(1));
    expect(verifyButton().disabled).toBe(true);
    fireEvent.submit(input().form!);
    held.release();
    await waitFor(() => expect(useAuthStore.getState().isLoading).toBe(false));
    expect(h.service.requestsTo(VERIFY)).toHaveLength(1);
  });

  it("Back to login calls the back action", () => {
    const onBack = vi.fn();
    render(<MfaCodeScreen onBack={onBack} />);
    fireEvent.click(screen.getByRole("button", { name: "Back to login" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe("MfaSetupWizard", () => {
  let clipboardWrite: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    const u = h.service.addUser({ email: "ada@example.com", mfaCode: "654321" });
    signIn(h, h.service.issueTokens(u));
    clipboardWrite = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText: clipboardWrite }, configurable: true });
  });

  const step = (id: string) => document.querySelector(`[data-step="${id}"]`)!.getAttribute("data-state");

  it("asks the service once (also under strict mode), shows a spinner, then the URI and the secret", async () => {
    const held = h.service.inject({ method: "POST", path: SETUP, hold: true });
    render(
      <StrictMode>
        <MfaSetupWizard onComplete={() => {}} onBack={() => {}} />
      </StrictMode>,
    );
    expect(screen.getByText("Setting up two-factor authentication...")).toBeTruthy();
    expect(screen.getByText("Generating your secret key")).toBeTruthy();
    held.release();
    expect(await screen.findByText("JBSWY3DPEHPK3PXP")).toBeTruthy();
    expect(screen.getByText("OTP Auth URI")).toBeTruthy();
    expect(screen.getByText("otpauth://totp/Nembrook?secret=JBSWY3DPEHPK3PXP")).toBeTruthy();
    expect(h.service.requestsTo(SETUP)).toHaveLength(1);
    expect([step("generate"), step("verify"), step("backup")]).toEqual(["current", "todo", "todo"]);
  });

  it("without a URI in the reply shows only the secret box", async () => {
    h.service.inject({ method: "POST", path: SETUP, status: 200, body: { secret: "ABCDEF", backup_codes: [] } });
    render(<MfaSetupWizard onComplete={() => {}} onBack={() => {}} />);
    expect(await screen.findByText("ABCDEF")).toBeTruthy();
    expect(screen.getByText("Secret Key (manual entry)")).toBeTruthy();
    expect(screen.queryByText("OTP Auth URI")).toBeNull();
  });

  it.each([
    { name: "the service's message", body: { error: { code: "X", message: "MFA is locked" } }, want: "MFA is locked" },
    { name: "the status text when the body has none", body: {}, want: "Service Unavailable" },
  ])("a failed set-up shows $name and Try Again", async ({ body, want }) => {
    h.service.inject({ method: "POST", path: SETUP, status: 503, body });
    render(<MfaSetupWizard onComplete={() => {}} onBack={() => {}} />);
    expect(await screen.findByText(want)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try Again" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Continue to Verification" })).toBeNull();
  });

  it("a transport failure without a message falls back to the fixed text", async () => {
    h.bridge.on("plugin:http|fetch", () => {
      throw "";
    });
    render(<MfaSetupWizard onComplete={() => {}} onBack={() => {}} />);
    expect(await screen.findByText("Failed to initialize MFA setup")).toBeTruthy();
  });

  it("copies the secret and reads Copied for two seconds; a refused write stays silent", async () => {
    render(<MfaSetupWizard onComplete={() => {}} onBack={() => {}} />);
    await screen.findByText("JBSWY3DPEHPK3PXP");
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(clipboardWrite).toHaveBeenCalledWith("JBSWY3DPEHPK3PXP");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();

    clipboardWrite.mockRejectedValueOnce(new Error("denied"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps the secret and the backup codes it copies out of the history and the sync", async () => {
    h.bridge.on("start_listening", () => null);
    h.bridge.on("stop_listening", () => null);
    h.bridge.on("get_clipboard", () => "before");
    useClipboardStore.setState({ items: [], recentMarks: {} });
    const sent = vi.fn();
    const pipeline = new CapturePipeline(sent);
    pipeline.setListening(true);
    const changed = (content: string) =>
      act(() => h.bridge.emit("clipboard-changed", { content, content_type: "text", timestamp: Date.now() }));
    const captured = () => useClipboardStore.getState().items.map((it) => it.content);
    // the monitor reports each write back, as it does for any other program's copy: as written
    // with a final line break, and as a GTK 3 owner (the web view) serves text/plain, in CR LF
    clipboardWrite.mockImplementation(async (text: string) => {
      changed(`${text}\n`);
      changed(`${text.replace(/\n/g, "\r\n")}\r\n`);
    });
    try {
      await waitFor(() => {
        changed("ordinary text");
        expect(captured()).toEqual(["ordinary text"]);
      });

      render(<MfaSetupWizard onComplete={() => {}} onBack={() => {}} />);
      await screen.findByText("JBSWY3DPEHPK3PXP");
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
      fireEvent.click(screen.getByRole("button", { name: "Continue to Verification" }));
      type(screen.getByLabelText("Verification code"), "654321");
      fireEvent.click(screen.getByRole("button", { name: "Verify Code" }));
      await screen.findByText("Save Backup Codes");
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy All Codes" })));
      expect(clipboardWrite.mock.calls).toEqual([["JBSWY3DPEHPK3PXP"], ["11111111\n22222222"]]);

      changed("later text");
      expect(captured()).toEqual(["later text", "ordinary text"]);
      expect(sent.mock.calls.map(([item]) => item.content)).toEqual(["ordinary text", "later text"]);
      expect(JSON.stringify(localStorage)).not.toContain("JBSWY3DPEHPK3PXP");
    } finally {
      pipeline.dispose();
    }
  });

  it("verifies a first code, shows the backup codes, and completes only once confirmed", async () => {
    const onComplete = vi.fn();
    // opened as the suggestion after a first sign-in
    useAuthStore.setState({ showMfaSuggestion: true, mfaEnabled: false });
    render(<MfaSetupWizard onComplete={onComplete} onBack={() => {}} />);
    await screen.findByText("JBSWY3DPEHPK3PXP");
    fireEvent.click(screen.getByRole("button", { name: "Continue to Verification" }));
    expect(screen.getByText("Verify Setup")).toBeTruthy();
    const code = screen.getByLabelText("Verification code") as HTMLInputElement;
    expect(document.activeElement).toBe(code);
    const verify = () => screen.getByRole("button", { name: "Verify Code" }) as HTMLButtonElement;

    type(code, "65 43a");
    expect(code.value).toBe("6543");
    expect(screen.getByText("4/6 digits")).toBeTruthy();
    expect(verify().disabled).toBe(true);

    type(code, "111111");
    fireEvent.click(verify());
    expect(await screen.findByText("Invalid verification code")).toBeTruthy();
    expect(step("verify")).toBe("current");
    expect(useAuthStore.getState().mfaEnabled).toBe(false);

    type(code, "654321");
    fireEvent.submit(code.form!);
    expect(await screen.findByText("Save Backup Codes")).toBeTruthy();
    // on at once, for Settings; the suggestion (this wizard) stays to show the codes
    expect(useAuthStore.getState()).toMatchObject({ mfaEnabled: true, showMfaSuggestion: true });
    expect(h.service.requestsTo(CONFIRM).map((r) => r.body)).toEqual([{ code: "111111" }, { code: "654321" }]);
    expect([step("generate"), step("verify"), step("backup")]).toEqual(["done", "done", "current"]);
    expect(screen.getByText("2 codes")).toBeTruthy();
    expect(screen.getByText("11111111").previousElementSibling!.textContent).toBe("1.");
    expect(screen.getByText("22222222").previousElementSibling!.textContent).toBe("2.");

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy All Codes" })));
    expect(clipboardWrite).toHaveBeenCalledWith("11111111\n22222222");
    expect(screen.getByRole("button", { name: "Codes Copied to Clipboard" })).toBeTruthy();

    const complete = screen.getByRole("button", { name: "Complete Setup" }) as HTMLButtonElement;
    expect(complete.disabled).toBe(true);
    fireEvent.click(complete);
    expect(onComplete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("checkbox", { name: "I have saved these backup codes in a safe place" }));
    expect(complete.disabled).toBe(false);
    fireEvent.click(complete);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("a reply without success true reads as a refused code; Back clears the error", async () => {
    h.service.inject({ method: "POST", path: CONFIRM, status: 200, body: { success: false } });
    render(<MfaSetupWizard onComplete={() => {}} onBack={() => {}} />);
    await screen.findByText("JBSWY3DPEHPK3PXP");
    fireEvent.click(screen.getByRole("button", { name: "Continue to Verification" }));
    type(screen.getByLabelText("Verification code"), "654321");
    fireEvent.click(screen.getByRole("button", { name: "Verify Code" }));
    expect(await screen.findByText("Invalid verification code. Please try again.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByText("Set Up Authenticator")).toBeTruthy();
    expect(screen.queryByText("Invalid verification code. Please try again.")).toBeNull();
  });

  it("Back to Settings leaves from any step, and a late reply after closing is dropped", async () => {
    const onBack = vi.fn();
    const held = h.service.inject({ method: "POST", path: SETUP, hold: true });
    const errors = vi.spyOn(console, "error");
    const { unmount } = render(<MfaSetupWizard onComplete={() => {}} onBack={onBack} />);
    fireEvent.click(screen.getByRole("button", { name: "Back to Settings" }));
    expect(onBack).toHaveBeenCalledTimes(1);
    unmount();
    held.release();
    await waitFor(() => expect(h.service.requestsTo(SETUP)[0]?.status).toBe(200));
    await act(async () => {});
    expect(errors).not.toHaveBeenCalled();
  });
});
