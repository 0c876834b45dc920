/// <reference types="vitest" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import pkg from "./package.json" with { type: "json" };

export default defineConfig({
  plugins: [react()],
  // Assets are served from the root of the interface server; relative paths keep dist/ relocatable.
  base: "./",
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
  },
  // The hex renderer worker is a module worker; its imports are bundled into its own file.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 1500,
  },
  test: {
    // Component tests choose jsdom in their first line (@vitest-environment jsdom).
    include: ["tests/unit/**/*.test.{ts,tsx}", "src/**/*.test.{ts,tsx}"],
    environment: "node",
    // Component tests render real components; a loaded machine needs more than the default 5 s.
    testTimeout: 30000,
  },
});
