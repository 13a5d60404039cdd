import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

// The block icons live in blocks/ and are served as "/blocks/<name>.svg":
// the dev server answers them from the folder, the build copies them into
// the output's blocks/ folder.
function blockIcons(): Plugin {
  const dir = join(__dirname, "blocks");
  const svgFiles = () => readdirSync(dir).filter((f) => f.endsWith(".svg"));
  return {
    name: "quenvart-block-icons",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const match = /^\/blocks\/([A-Za-z0-9-]+\.svg)(\?.*)?$/.exec(req.url ?? "");
        if (!match || !svgFiles().includes(match[1])) return next();
        res.setHeader("Content-Type", "image/svg+xml");
        res.end(readFileSync(join(dir, match[1])));
      });
    },
    generateBundle() {
      for (const file of svgFiles()) {
        this.emitFile({ type: "asset", fileName: `blocks/${file}`, source: readFileSync(join(dir, file)) });
      }
    },
  };
}

// The page's first screen is in its markup (index.html), and the web view
// paints it only once the module scripts the page names have run. So the
// built page names none: a small inline script adds the entry module once the
// first frame has been painted (at once where the page is hidden and frames
// are not drawn, and after half a second at the latest).
function entryAfterFirstPaint(): Plugin {
  return {
    name: "quenvart-entry-after-first-paint",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const entry = /<script type="module" crossorigin src="(\/assets\/[^"]+\.js)"><\/script>/g;
        const found = [...html.matchAll(entry)];
        if (found.length !== 1) throw new Error(`index.html: expected one entry module script, found ${found.length}`);
        const loader =
          "<script>(() => {" +
          " let added = false;" +
          " const add = () => { if (added) return; added = true;" +
          ` const s = document.createElement("script"); s.type = "module"; s.src="${found[0][1]}"; document.head.append(s); };` +
          ' if (document.visibilityState === "hidden") add();' +
          " else { requestAnimationFrame(() => setTimeout(add)); setTimeout(add, 500); }" +
          " })();</script>";
        return html.replace(found[0][0], loader);
      },
    },
  };
}

// Tailwind's reset gives every element's ::before and ::after the same box
// rules as the element; a rule that names them for every element has the web
// view work out both pseudo-elements of every element whenever it restyles
// it, three styles instead of one (most of the style time of a large
// canvas). Pseudo-elements start without margins, padding or borders anyway;
// the only ones the page draws (the sidebar rail's) have none either, so the
// reset names elements alone.
function resetWithoutPseudoElements(): Plugin {
  const reset = "*,:after,:before,::backdrop{box-sizing:border-box;border:0 solid;margin:0;padding:0}";
  return {
    name: "quenvart-reset-without-pseudo-elements",
    apply: "build",
    generateBundle(_options, bundle) {
      const sheets = Object.values(bundle).filter((f) => f.type === "asset" && f.fileName.endsWith(".css"));
      const withReset = sheets.filter((f) => f.type === "asset" && String(f.source).includes(reset));
      if (withReset.length !== 1) throw new Error(`expected Tailwind's reset in one style sheet, found it in ${withReset.length}`);
      const sheet = withReset[0];
      if (sheet.type === "asset") sheet.source = String(sheet.source).replace(reset, "*,::backdrop{box-sizing:border-box;border:0 solid;margin:0;padding:0}");
    },
  };
}

// The build output (dist/) is embedded into the program as its asset table.
export default defineConfig({
  plugins: [react(), tailwindcss(), blockIcons(), entryAfterFirstPaint(), resetWithoutPseudoElements()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2021",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    setupFiles: ["./test-setup.ts"],
    // The machine is shared with C++ builds: give slow first renders room.
    testTimeout: 30_000,
  },
});
