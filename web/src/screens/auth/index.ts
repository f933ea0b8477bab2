export { SignInScreen } from "./SignInScreen";
export { MfaCodeScreen, cleanMfaInput, type MfaCodeScreenProps } from "./MfaCodeScreen";
export { MfaSetupWizard, type MfaSetupWizardProps, type WizardStep } from "./MfaSetupWizard";
export { EmailVerificationScreen } from "./EmailVerificationScreen";
export { validateAuthForm, type AuthMode, type AuthFields, type FieldErrors } from "./validation";
