// The interface's lint rules: typescript-eslint's recommended set, and the
// import rules that keep the layout of src/ (see the README's Layout):
// - a feature is imported only through its index.ts;
// - a feature never imports the window (app/), except the action ids
//   (app/actions.ts), the one vocabulary every surface of the window shares;
// - api/ and shell/ are imported only through their indexes (tests and the
//   fake shell may reach their parts);
// - toasts are shown through components/ui/toast, never sonner itself.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const featureOnlyThroughIndex = {
  group: ["@/features/*/*"],
  message: "Import a feature only through its index (`@/features/<name>`).",
};
const apiAndShellThroughIndex = {
  group: ["@/api/*", "@/shell/*"],
  message: "Import api/ and shell/ only through their indexes (`@/api`, `@/shell`).",
};
const notTheWindow = {
  regex: "^@/app/(?!actions$)",
  message: "A feature does not import the window (app/); it takes what it needs as arguments.",
};
const notOutOfTheFeature = {
  group: ["../*"],
  message: "Another folder is imported by its `@/` path, a feature through its index.",
};

const toastsThroughTheirLayer = {
  group: ["sonner"],
  message: "Show toasts through `@/components/ui/toast`, which draws what cannot be seen in their texts escaped.",
};

const restricted = (...patterns) => ["error", { patterns }];

// The browser tests run in Node and hand functions to the page: both sets of globals.
const nodeAndPageGlobals = Object.fromEntries(
  [
    "Buffer", "URL", "clearTimeout", "console", "fetch", "process", "setTimeout",
    "CSSTransition", "MessageEvent", "MutationObserver", "document", "getComputedStyle",
    "localStorage", "requestAnimationFrame", "sessionStorage", "window",
  ].map((name) => [name, "readonly"]),
);

export default tseslint.config(
  { ignores: ["node_modules/", "dist/", "public/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  { rules: { "no-new-func": "error" } },
  {
    files: ["e2e/**/*.mjs"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: nodeAndPageGlobals },
  },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module" },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // Types and values share names on purpose (`import { type X }`); the compiler checks the rest.
      "no-undef": "off",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}", "e2e/**/*.{ts,tsx}"],
    rules: { "no-restricted-imports": restricted(featureOnlyThroughIndex, apiAndShellThroughIndex, toastsThroughTheirLayer) },
  },
  {
    files: ["src/components/ui/toast.ts", "src/components/ui/toaster.tsx"],
    rules: { "no-restricted-imports": restricted(featureOnlyThroughIndex, apiAndShellThroughIndex) },
  },
  {
    files: ["src/features/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": restricted(
        featureOnlyThroughIndex,
        apiAndShellThroughIndex,
        notTheWindow,
        notOutOfTheFeature,
        toastsThroughTheirLayer,
      ),
    },
  },
  {
    files: ["src/**/*.test.{ts,tsx}", "src/test/**/*.{ts,tsx}"],
    rules: { "no-restricted-imports": restricted(featureOnlyThroughIndex) },
  },
  {
    files: ["src/features/**/*.test.{ts,tsx}"],
    rules: { "no-restricted-imports": restricted(featureOnlyThroughIndex, notTheWindow, notOutOfTheFeature) },
  },
);
