// Lint for the page's sources: the typed recommended rules, the React hooks rules, the one
// road to the native side (only bridge/ calls the raw invoke and listen), and the direction of
// imports: each folder imports only the folders below it.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const rawBridge = {
  group: ["**/bridge", "**/bridge/index"],
  importNames: ["invoke", "listen"],
  message: "Call the native side through call/listenTo or a typed wrapper in bridge/.",
};

// Lowest first. The message tables stay with the shell; the stores and the sync engine read
// texts from them.
const LAYERS = ["lib", "bridge", "api", "crypto", "stores", "sync", "share", "widgets", "screens", "shell"];
const ALLOWED_UPWARD = { stores: ["shell/i18n"], sync: ["shell/i18n"] };

function layerRules(layer) {
  const above = LAYERS.slice(LAYERS.indexOf(layer) + 1);
  const patterns = layer === "bridge" ? [] : [rawBridge];
  const allowed = ALLOWED_UPWARD[layer] ?? [];
  if (above.length > 0) {
    patterns.push({
      group: [
        // A folder matched as a whole could not have a file of it allowed again.
        ...above.flatMap((l) => (allowed.some((p) => p.startsWith(`${l}/`)) ? [] : [`**/${l}`]).concat(`**/${l}/**`)),
        ...allowed.map((p) => `!**/${p}`),
      ],
      message: `${layer}/ imports only the folders below it (${LAYERS.slice(0, LAYERS.indexOf(layer)).join(", ") || "none"}).`,
    });
  }
  return {
    files: [`src/${layer}/**/*.{ts,tsx}`],
    rules: { "no-restricted-imports": patterns.length > 0 ? ["error", { patterns }] : "off" },
  };
}

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "src/**/*.test.{ts,tsx}"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "no-restricted-imports": ["error", { patterns: [rawBridge] }],
      // Untrusted JSON is read as `any` in many places and checked field by field where read.
      "@typescript-eslint/no-explicit-any": "off",
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-argument": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-return": "off",
      "@typescript-eslint/no-unsafe-call": "off",
      // The native side rejects with its error text, a string; callers and fakes keep that shape.
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // Store actions are arrow functions typed with method syntax; destructuring them is safe.
      "@typescript-eslint/unbound-method": "off",
      // Readers turn non-object values into text on purpose.
      "@typescript-eslint/no-base-to-string": "off",
      "@typescript-eslint/require-await": "off",
      // `{}` is the contract's "no arguments".
      "@typescript-eslint/no-empty-object-type": ["error", { allowObjectTypes: "always" }],
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none", ignoreRestSiblings: true },
      ],
      "@typescript-eslint/no-unused-expressions": ["error", { allowShortCircuit: true }],
      // React ignores what an event handler returns.
      "@typescript-eslint/no-misused-promises": ["error", { checksVoidReturn: { attributes: false } }],
    },
  },
  ...LAYERS.map(layerRules),
);
