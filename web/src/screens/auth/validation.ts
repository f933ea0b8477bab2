// Checks of the sign-in and registration form, all at once, one text per field.

export type AuthMode = "signin" | "register";

export interface AuthFields {
  email: string;
  password: string;
  displayName: string;
}

export type FieldErrors = Partial<Record<keyof AuthFields, string>>;

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MIN_PASSWORD = 8;

export function validateAuthForm(mode: AuthMode, f: AuthFields): FieldErrors {
  const errors: FieldErrors = {};
  if (!f.email.trim()) errors.email = "Email is required";
  else if (!EMAIL_PATTERN.test(f.email)) errors.email = "Enter a valid email address";

  if (!f.password.trim()) errors.password = "Password is required";
  else if (mode === "register" && f.password.length < MIN_PASSWORD)
    errors.password = "Password must be at least 8 characters";

  if (mode === "register" && !f.displayName.trim()) errors.displayName = "Display name is required";
  return errors;
}
