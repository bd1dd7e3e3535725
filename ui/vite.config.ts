// Builds the setup page: one HTML page, one script, one style sheet and the wordmark, all as files.
import { defineConfig, type Plugin } from "vitest/config";
import preact from "@preact/preset-vite";
import { en } from "./src/i18n/en.ts";

const I18N = new URL("./src/i18n/", import.meta.url).pathname;

/** The object a table module exports, from its JavaScript (the table holds texts only). */
function tableOf(code: string): Record<string, unknown> {
  return new Function(code.replace(/^export const \w+(: \w+)? = /m, "return "))();
}

/**
 * Ships each translated table as its texts in the English table's key order, without the keys:
 * the keys, repeated in ten tables, cost more than 2 KB of the stored page. The page gets the
 * same objects; the sources keep one key beside each text for the translators.
 */
function positionalTables(): Plugin {
  const keys = Object.keys(en);
  return {
    name: "positional-tables",
    apply: "build",
    enforce: "post",
    transform(code, id) {
      const file = id.startsWith(I18N) ? id.slice(I18N.length) : "";
      if (!/^[\w-]+\.ts$/.test(file) || file === "en.ts" || file === "index.ts") return null;
      const name = /^export const (\w+)/m.exec(code)?.[1];
      if (!name) return null;
      const table = tableOf(code);
      const missing = keys.filter((key) => !(key in table));
      if (missing.length > 0 || Object.keys(table).length !== keys.length) {
        this.error(`${file}: its keys differ from English (${missing.join(", ") || "extra keys"})`);
      }
      const texts = JSON.stringify(keys.map((key) => table[key]));
      return {
        code: `import { en } from "./en";\nconst texts = ${texts};\nexport const ${name} = Object.fromEntries(Object.keys(en).map((key, i) => [key, texts[i]]));\n`,
        map: null,
      };
    },
  };
}

/** Ships the style sheet without its comments and indents, which are for its readers (about 640 B stored). */
function styleWithoutComments(): Plugin {
  return {
    name: "style-without-comments",
    apply: "build",
    generateBundle(_, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== "asset" || !file.fileName.endsWith(".css")) continue;
        file.source = String(file.source)
          .replace(/\/\*[\s\S]*?\*\//g, "")
          .replace(/\n\s+/g, "\n");
      }
    },
  };
}

export default defineConfig({
  plugins: [
    preact({ devtoolsInProd: false, prerender: { enabled: false } }),
    positionalTables(),
    styleWithoutComments(),
  ],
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
