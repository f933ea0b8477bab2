import "../src/shell/i18n";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { EmailVerificationScreen } from "../src/screens/auth";
import { useAuthStore } from "../src/stores/auth";
import { settleRequestsBetweenTests } from "./screens-support";
import { useFakeService } from "./support/service";

const h = useFakeService();
settleRequestsBetweenTests(h);
const VERIFY = "/api/v1/auth/verify-email";
const RESEND = "/api/v1/auth/resend-verification";

beforeEach(async () => {
  h.service.setOptions({ requireEmailVerification: true });
  await useAuthStore.getState().register("new@example.com", "longenough", "New");
  expect(useAuthStore.getState().pendingEmailVerification).not.toBeNull();
});
afterEach(cleanup);

const input = () => screen.getByLabelText("Verification code or link") as HTMLInputElement;
const verifyButton = () => screen.getByRole("button", { name: "Verify email" }) as HTMLButtonElement;
const tokenOf = (email: string) => h.service.userByEmail(email)!.verifyToken!;

function paste(text: string) {
  fireEvent.change(input(), { target: { value: text } });
}

describe("EmailVerificationScreen", () => {
  it("shows the pending message and address, with the built-in texts", () => {
    render(<EmailVerificationScreen />);
    expect(screen.getByRole("heading", { name: "Check your email" })).toBeTruthy();
    expect(screen.getByText("Check your inbox to verify your address.")).toBeTruthy();
    expect(screen.getByText("new@example.com")).toBeTruthy();
    expect(screen.getByText("or paste your link")).toBeTruthy();
    expect(input().autocomplete).toBe("off");
    expect(input().getAttribute("spellcheck")).toBe("false");
    expect(verifyButton().disabled).toBe(true);
  });

  it("falls back to the default subtitle when the pending state has no message", () => {
    useAuthStore.setState({ pendingEmailVerification: { email: "new@example.com", message: "" } });
    render(<EmailVerificationScreen />);
    expect(
      screen.getByText("We sent a verification link to your email. Click it to activate your account, then sign in."),
    ).toBeTruthy();
  });

  it("verifies with the token of a pasted link, empties the input and stays on the screen", async () => {
    render(<EmailVerificationScreen />);
    const token = tokenOf("new@example.com");
    paste(`  https://nembrook.app/verify-email?token=${token}&utm=x  `);
    fireEvent.click(verifyButton());
    expect((await screen.findByTestId("verify-result")).textContent).toBe("Email verified.");
    expect(input().value).toBe("");
    expect(h.service.requestsTo(VERIFY).map((r) => r.query.token)).toEqual([token]);
    expect(h.service.userByEmail("new@example.com")!.emailVerified).toBe(true);
    expect(useAuthStore.getState().pendingEmailVerification).not.toBeNull();
    expect(screen.getByRole("heading", { name: "Check your email" })).toBeTruthy();
  });

  it.each([
    { name: "an address without a token", text: "https://nembrook.app/verify-email", want: "Enter a valid verification code or link", sent: 0 },
    { name: "an unknown code", text: "nope", want: "This verification link is invalid or has expired", sent: 1 },
  ])("shows the failure for $name in the red box; typing clears it", async ({ text, want, sent }) => {
    render(<EmailVerificationScreen />);
    paste(text);
    fireEvent.submit(input().form!);
    expect((await screen.findByTestId("verify-error")).textContent).toBe(want);
    expect(h.service.requestsTo(VERIFY)).toHaveLength(sent);
    expect(input().value).toBe(text);
    paste(text + "x");
    expect(screen.queryByTestId("verify-error")).toBeNull();
  });

  it("keeps a result text while typing and disables the button while verifying", async () => {
    const held = h.service.inject({ method: "GET", path: VERIFY, hold: true });
    render(<EmailVerificationScreen />);
    paste(tokenOf("new@example.com"));
    fireEvent.click(verifyButton());
    await waitFor(() => expect(held.hits).toBe(1));
    expect(verifyButton().disabled).toBe(true);
    expect(verifyButton().querySelector('[data-testid="spinner"]')).toBeTruthy();
    held.release();
    await screen.findByTestId("verify-result");
    paste("more");
    expect(screen.getByTestId("verify-result")).toBeTruthy();
  });

  it("resends to the pending address and shows the service's text; a failure shows in red", async () => {
    render(<EmailVerificationScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Resend verification email" }));
    expect((await screen.findByTestId("resend-result")).textContent).toBe("Verification email sent.");
    expect(h.service.requestsTo(RESEND).map((r) => r.body)).toEqual([{ email: "new@example.com" }]);

    h.service.inject({ method: "POST", path: RESEND, status: 429, body: { error: { code: "RATE", message: "Slow down" } } });
    fireEvent.click(screen.getByRole("button", { name: "Resend verification email" }));
    expect((await screen.findByTestId("resend-error")).textContent).toBe("Slow down");
    expect(screen.queryByTestId("resend-result")).toBeNull();
  });

  it("disables the resend button while a resend runs", async () => {
    const held = h.service.inject({ method: "POST", path: RESEND, hold: true });
    render(<EmailVerificationScreen />);
    const resend = screen.getByRole("button", { name: "Resend verification email" }) as HTMLButtonElement;
    fireEvent.click(resend);
    await waitFor(() => expect(resend.disabled).toBe(true));
    held.release();
    await waitFor(() => expect(resend.disabled).toBe(false));
  });

  it("Back to login clears the pending verification", () => {
    render(<EmailVerificationScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Back to login" }));
    expect(useAuthStore.getState().pendingEmailVerification).toBeNull();
  });
});
