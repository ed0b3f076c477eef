/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, URL } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

import pkg from "./package.json" with { type: "json" };

// Package scripts go into four modules of their own (the component library
// with its renderer, the headless primitives, the icon set, the shell
// adapter), each preloaded by the document.
// PDF.js stays in a module of its own, loaded only when a PDF is previewed.
function chunkOf(id: string): string | undefined {
  if (id.includes("/src/shell/")) return "shell";
  if (!id.includes("node_modules")) return undefined;
  if (id.includes("node_modules/pdfjs-dist/")) return "pdfjs";
  if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return "react";
  if (id.includes("node_modules/lucide-react/")) return "icons";
  return "primitives";
}

// PDF.js's standard fonts (for PDFs that name a base font without embedding
// it), served from the page's own origin under /pdfjs/standard_fonts/.
function pdfStandardFonts(): Plugin {
  const dir = fileURLToPath(new URL("./node_modules/pdfjs-dist/standard_fonts", import.meta.url));
  return {
    name: "quarn-pdf-standard-fonts",
    apply: "build",
    generateBundle() {
      for (const name of readdirSync(dir)) {
        this.emitFile({ type: "asset", fileName: `pdfjs/standard_fonts/${name}`, source: readFileSync(join(dir, name)) });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), pdfStandardFonts()],
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  // Relative: the page names its files relative to its own address (the
  // loopback host serves them below an address that carries its token).
  base: "./",
  build: {
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 1200,
    rollupOptions: {
      output: {
        manualChunks: chunkOf,
      },
    },
  },
  test: {
    environment: "jsdom",
    // Component tests draw real panels; a machine busy with builds needs time,
    // and fewer workers start sooner there (each must answer within a minute).
    // A test waits for each of its steps (up to 20 s, src/test/setup.ts), so
    // a slow one can take several of them.
    testTimeout: 60000,
    maxWorkers: 3,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
