import "../src/shell/i18n";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SignInScreen } from "../src/screens/auth";
import { useAuthStore } from "../src/stores/auth";
import { settleRequestsBetweenTests } from "./screens-support";
import { useFakeService } from "./support/service";

const h = useFakeService();
settleRequestsBetweenTests(h);
const LOGIN = "/api/v1/auth/login";
const REGISTER = "/api/v1/auth/register";
const SSO = "/api/v1/auth/sso/check-domain";

beforeEach(() => {
  h.service.addUser({ email: "ada@example.com", password: "abc" });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const email = () => screen.getByLabelText("Email") as HTMLInputElement;
const password = () => screen.getByLabelText("Password") as HTMLInputElement;
const displayName = () => screen.getByLabelText("Display Name") as HTMLInputElement;
const submitButton = (label: string) => screen.getByRole("button", { name: label }) as HTMLButtonElement;

function type(input: HTMLInputElement, text: string) {
  fireEvent.change(input, { target: { value: text } });
}

function toRegister() {
  fireEvent.click(screen.getByRole("button", { name: "Create Account" }));
}

function errorsShown(): string[] {
  return screen.queryAllByRole("alert").map((e) => e.textContent ?? "");
}

describe("sign-in form", () => {
  it("starts in sign-in mode with the product texts", () => {
    render(<SignInScreen />);
    expect(screen.getByRole("heading", { name: "Nembrook" })).toBeTruthy();
    expect(screen.getByText("Copy anywhere, paste everywhere")).toBeTruthy();
    expect(email().type).toBe("email");
    expect(email().autocomplete).toBe("email");
    expect(password().type).toBe("password");
    expect(password().autocomplete).toBe("current-password");
    expect(password().placeholder).toBe("Enter your password");
    expect(screen.getByText("Don't have an account?")).toBeTruthy();
    expect(screen.getByText("End-to-end encrypted clipboard sync")).toBeTruthy();
    expect(screen.queryByLabelText("Display Name")).toBeNull();
  });

  it.each([
    { mode: "signin", e: "", p: "", n: "", want: ["Email is required", "Password is required"] },
    { mode: "signin", e: "   ", p: "   ", n: "", want: ["Email is required", "Password is required"] },
    { mode: "signin", e: "ada lovelace@example.com", p: "x", n: "", want: ["Enter a valid email address"] },
    { mode: "signin", e: "ada@example", p: "x", n: "", want: ["Enter a valid email address"] },
    { mode: "signin", e: "ada@@example.com", p: "x", n: "", want: ["Enter a valid email address"] },
    {
      mode: "register",
      e: "",
      p: "",
      n: "",
      want: ["Email is required", "Display name is required", "Password is required"],
    },
    { mode: "register", e: "ada@example.com", p: "1234567", n: "Ada", want: ["Password must be at least 8 characters"] },
    { mode: "register", e: "ada@example.com", p: "        ", n: " ", want: ["Display name is required", "Password is required"] },
  ])("$mode with e-mail '$e', password '$p': $want", async ({ mode, e, p, n, want }) => {
    render(<SignInScreen />);
    if (mode === "register") toRegister();
    type(email(), e);
    type(password(), p);
    if (mode === "register") type(displayName(), n);
    fireEvent.click(submitButton(mode === "register" ? "Create Account" : "Sign In"));
    await waitFor(() => expect(errorsShown()).toEqual(want));
    expect(h.service.requestsTo(LOGIN)).toHaveLength(0);
    expect(h.service.requestsTo(REGISTER)).toHaveLength(0);
  });

  it("replaces the field errors on every submit", async () => {
    render(<SignInScreen />);
    fireEvent.click(submitButton("Sign In"));
    expect(errorsShown()).toEqual(["Email is required", "Password is required"]);
    type(email(), "ada@example.com");
    fireEvent.click(submitButton("Sign In"));
    await waitFor(() => expect(errorsShown()).toEqual(["Password is required"]));
  });

  it("sends a short password in sign-in mode and signs in; the button is disabled with a spinner meanwhile", async () => {
    const held = h.service.inject({ method: "POST", path: LOGIN, hold: true });
    render(<SignInScreen />);
    type(email(), "ada@example.com");
    type(password(), "abc");
    fireEvent.submit(password().form!);
    await waitFor(() => expect(held.hits).toBe(1));
    const button = submitButton("Sign In");
    expect(button.disabled).toBe(true);
    expect(button.querySelector('[data-testid="spinner"]')).toBeTruthy();
    // Enter again while loading does not send a second request.
    fireEvent.submit(password().form!);

    held.release();
    await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(true));
    expect(h.service.requestsTo(LOGIN).map((r) => r.body)).toEqual([{ email: "ada@example.com", password: "abc" }]);
    expect(button.disabled).toBe(false);
  });

  it("shows the service's refusal until the next submit or a mode switch, not while typing", async () => {
    render(<SignInScreen />);
    type(email(), "ada@example.com");
    type(password(), "wrong");
    fireEvent.click(submitButton("Sign In"));
    expect(await screen.findByText("Invalid email or password")).toBeTruthy();
    type(password(), "wrong again");
    expect(screen.getByText("Invalid email or password")).toBeTruthy();

    toRegister();
    expect(screen.queryByText("Invalid email or password")).toBeNull();
    expect(useAuthStore.getState().error).toBeNull();
  });

  it("hands an account with a second factor to the code screen's state", async () => {
    h.service.addUser({ email: "grace@example.com", password: "pw", mfa: true });
    render(<SignInScreen />);
    type(email(), "grace@example.com");
    type(password(), "pw");
    fireEvent.click(submitButton("Sign In"));
    await waitFor(() => expect(useAuthStore.getState().mfaRequired).toBe(true));
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  it("registers with the three fields and no referral code", async () => {
    render(<SignInScreen />);
    toRegister();
    expect(screen.getByText("Already have an account?")).toBeTruthy();
    expect(password().autocomplete).toBe("new-password");
    expect(password().placeholder).toBe("At least 8 characters");
    expect(displayName().autocomplete).toBe("name");
    type(email(), "new@example.com");
    type(displayName(), "New Person");
    type(password(), "longenough");
    fireEvent.click(submitButton("Create Account"));
    await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(true));
    expect(h.service.requestsTo(REGISTER).map((r) => r.body)).toEqual([
      { email: "new@example.com", password: "longenough", display_name: "New Person" },
    ]);
  });

  it("switching mode keeps the typed texts and clears the errors", async () => {
    render(<SignInScreen />);
    type(email(), "bad");
    type(password(), "secret");
    fireEvent.click(submitButton("Sign In"));
    expect(errorsShown()).toEqual(["Enter a valid email address"]);
    toRegister();
    expect(errorsShown()).toEqual([]);
    expect(email().value).toBe("bad");
    expect(password().value).toBe("secret");
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    expect(screen.queryByLabelText("Display Name")).toBeNull();
  });

  it("shows and hides the password with the eye button", () => {
    render(<SignInScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    expect(password().type).toBe("text");
    fireEvent.click(screen.getByRole("button", { name: "Hide password" }));
    expect(password().type).toBe("password");
  });
});

describe("single sign-on offer", () => {
  const offer = (body: unknown, times = 1) => h.service.inject({ method: "POST", path: SSO, status: 200, body, times });

  it("checks the address as typed when the field loses focus and opens the provider's page", async () => {
    offer({ sso_enabled: true, provider: "Okta", redirect_url: "https://sso.example.com/start" });
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    render(<SignInScreen />);
    type(email(), "ada@corp.example.com");
    type(password(), "kept");
    fireEvent.blur(email());
    expect(await screen.findByText("SSO Available")).toBeTruthy();
    expect(screen.getByText("Your organization uses Okta for authentication")).toBeTruthy();
    expect(h.service.requestsTo(SSO).map((r) => [r.body, r.authorization])).toEqual([[{ email: "ada@corp.example.com" }, null]]);

    fireEvent.click(screen.getByRole("button", { name: "Sign in with SSO" }));
    expect(open).toHaveBeenCalledWith("https://sso.example.com/start", "_blank");
    expect(password().value).toBe("kept");
  });

  it("shows the checking line while the check runs", async () => {
    const held = h.service.inject({ method: "POST", path: SSO, hold: true });
    render(<SignInScreen />);
    type(email(), "ada@corp.example.com");
    fireEvent.blur(email());
    expect(screen.getByText("Checking SSO availability...")).toBeTruthy();
    held.release();
    await waitFor(() => expect(screen.queryByText("Checking SSO availability...")).toBeNull());
    expect(screen.queryByText("SSO Available")).toBeNull();
  });

  it("names 'SSO' when the reply names no provider", async () => {
    offer({ sso_enabled: true, redirect_url: "https://sso.example.com/x" });
    render(<SignInScreen />);
    type(email(), "ada@corp.example.com");
    fireEvent.blur(email());
    expect(await screen.findByText("Your organization uses SSO for authentication")).toBeTruthy();
  });

  it("removes the offer without a request for an address without '@', and on a failed check", async () => {
    offer({ sso_enabled: true, provider: "Okta", redirect_url: "https://sso.example.com/start" });
    render(<SignInScreen />);
    type(email(), "ada@corp.example.com");
    fireEvent.blur(email());
    await screen.findByText("SSO Available");

    type(email(), "ada");
    fireEvent.blur(email());
    expect(screen.queryByText("SSO Available")).toBeNull();
    expect(h.service.requestsTo(SSO)).toHaveLength(1);

    offer({ sso_enabled: true, provider: "Okta", redirect_url: "https://sso.example.com/start" });
    type(email(), "ada@corp.example.com");
    fireEvent.blur(email());
    await screen.findByText("SSO Available");
    h.service.inject({ method: "POST", path: SSO, status: 500, body: { message: "down" } });
    fireEvent.blur(email());
    await waitFor(() => expect(screen.queryByText("SSO Available")).toBeNull());
    expect(screen.queryByText("down")).toBeNull();
  });

  it("a mode switch clears the offer", async () => {
    offer({ sso_enabled: true, provider: "Okta", redirect_url: "https://sso.example.com/start" });
    render(<SignInScreen />);
    type(email(), "ada@corp.example.com");
    fireEvent.blur(email());
    await screen.findByText("SSO Available");
    await act(async () => toRegister());
    expect(screen.queryByText("SSO Available")).toBeNull();
    expect(email().value).toBe("ada@corp.example.com");
  });
});
