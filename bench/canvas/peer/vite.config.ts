// The peer page is built into one script and one style sheet, which the
// benchmark puts into a frame of the program's own page.
import { defineConfig } from "vite";

export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic" },
  build: { outDir: "dist", emptyOutDir: true, cssCodeSplit: false, modulePreload: false, minify: true },
});
