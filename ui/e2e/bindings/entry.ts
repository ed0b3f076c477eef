// The page of the bindings test: the real bindings, helpers and message
// tables, bundled on their own and handed to the test through `window`.
import * as api from "@/api";
import * as i18n from "@/i18n";
import * as helpers from "@/lib/helpers";
import * as shell from "@/shell";

declare global {
  interface Window {
    quarnTest: { api: typeof api; i18n: typeof i18n; helpers: typeof helpers; shell: typeof shell };
  }
}

window.quarnTest = { api, i18n, helpers, shell };
document.body.dataset.ready = "true";
