// Builds the setup page: one HTML page, one script, one style sheet and the wordmark, all as files.
import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

export default defineConfig({
  plugins: [preact({ devtoolsInProd: false, prerender: { enabled: false } })],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page's policy allows scripts from the origin only, so nothing may be inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "chrome110",
    reportCompressedSize: false,
  },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
  },
});
