/// <reference types="vitest" />
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import pkg from "./package.json" with { type: "json" };

const require = createRequire(import.meta.url);

// The cURL converter's shell parser fetches its runtime and grammar from the root of the site.
function shellParserModules(): Plugin {
  const files = {
    "tree-sitter.wasm": require.resolve("web-tree-sitter/tree-sitter.wasm"),
    "tree-sitter-bash.wasm": require.resolve("curlconverter/dist/tree-sitter-bash.wasm"),
  };
  return {
    name: "shell-parser-modules",
    generateBundle() {
      for (const [fileName, path] of Object.entries(files)) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(path) });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), shellParserModules()],
  resolve: {
    alias: { "es7-shim/es7-shim": fileURLToPath(new URL("./src/shims/noPolyfill.ts", import.meta.url)) },
  },
  // Assets are served from the root of the interface server; relative paths keep dist/ relocatable.
  base: "./",
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
  },
  // The hex renderer worker is a module worker; its imports are bundled into its own file.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    // The cURL converter's parser module awaits its grammar at the top level.
    target: "es2022",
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
    setupFiles: ["tests/setup/asyncLimits.ts"],
  },
});
