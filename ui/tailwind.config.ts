import type { Config } from "tailwindcss";
import animate from "tailwindcss-animate";

const color = (name: string) => `hsl(var(--${name}) / <alpha-value>)`;

export default {
  darkMode: ["class"],
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    screens: { sm: "640px", md: "768px" },
    extend: {
      colors: {
        border: color("border"),
        input: color("input"),
        ring: color("ring"),
        background: color("background"),
        foreground: color("foreground"),
        card: { DEFAULT: color("card"), foreground: color("card-foreground") },
        popover: { DEFAULT: color("popover"), foreground: color("popover-foreground") },
        primary: { DEFAULT: color("primary"), foreground: color("primary-foreground") },
        secondary: { DEFAULT: color("secondary"), foreground: color("secondary-foreground") },
        muted: { DEFAULT: color("muted"), foreground: color("muted-foreground") },
        accent: { DEFAULT: color("accent"), foreground: color("accent-foreground") },
        destructive: { DEFAULT: color("destructive"), foreground: color("destructive-foreground") },
        panel: color("panel-bg"),
        "panel-header": color("panel-header"),
        toolbar: color("toolbar-bg"),
        "toolbar-border": color("toolbar-border"),
        status: color("status-bar"),
        "file-hover": color("file-hover"),
        "file-selected": color("file-selected"),
        "file-selected-text": color("file-selected-text"),
        "hosting-tab": color("hosting-tab"),
        "hosting-active": color("hosting-tab-active"),
        "hosting-active-text": color("hosting-tab-active-text"),
        divider: color("divider"),
        "progress-track": color("progress-track"),
        success: color("success"),
      },
      borderRadius: {
        lg: "var(--radius)",
        md: "calc(var(--radius) - 2px)",
        sm: "calc(var(--radius) - 4px)",
      },
    },
  },
  plugins: [animate],
} satisfies Config;
