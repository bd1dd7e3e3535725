// Builds the setup page: one HTML page, one script, one style sheet and the wordmark, all as files.
import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

export default defineConfig({
  plugins: [preact({ devtoolsInProd: false, prerender: { enabled: false } })],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset stays its own file, and the page's policy allows no inline script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "chrome110",
    // The style sheet keeps its tokens exactly as written (the minifier rewrites "160ms" as ".16s").
    cssMinify: false,
    reportCompressedSize: false,
  },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
  },
});
