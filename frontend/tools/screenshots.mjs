// Renders the built page (dist/) in headless Chromium with the fake shell of
// testing/ injected into the page, and saves screenshots of the main states.
//   node tools/screenshots.mjs [output folder]
import { chromium } from "playwright-core";
import { build } from "vite";
import { createServer } from "node:http";
import { readFileSync, readdirSync, existsSync, mkdirSync, statSync } from "node:fs";
import { join, extname, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../dist");
const out = resolve(process.argv[2] ?? resolve(here, "../../test-output/views"));
mkdirSync(out, { recursive: true });

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".woff2": "font/woff2", ".woff": "font/woff" };
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
  res.setHeader("Content-Type", types[extname(file)] ?? "application/octet-stream");
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/`;

const H = 3_600_000;
const seed = {
  workspaces: [{ id: "w1", name: "Client Research", description: null, color: "bg-[#a56eff]", created_at: "2026-01-01T00:00:00Z", updated_at: "2026-01-02T00:00:00Z" }],
  projects: [
    { id: "p1", name: "Shop Prices 2024", description: null, color: "bg-[#42be65]", status: "active", created_at: "2026-01-01T00:00:00Z", updated_at: new Date(Date.now() - 5 * 60000).toISOString(), template_id: null, workspace_id: "w1" },
    { id: "p2", name: "News Headlines", description: null, color: "bg-[#ff832b]", status: "draft", created_at: "2026-01-01T00:00:00Z", updated_at: new Date(Date.now() - 3 * H).toISOString(), template_id: null, workspace_id: "w1" },
    { id: "p3", name: "Job Board", description: null, color: "bg-[#4589ff]", status: "archived", created_at: "2026-01-01T00:00:00Z", updated_at: new Date(Date.now() - 50 * H).toISOString(), template_id: null, workspace_id: null },
  ],
  runs: {
    p1: [
      { id: "2b7f0c1e-8d7a-4c55-9a51-0f6a3c1d9e01", project_id: "p1", timestamp: new Date(Date.now() - H).toISOString(), status: "success", duration: 42, records_extracted: 10, trigger_type: "manual", schedule_name: null, error_message: null, output_files: "[]", metadata: "{}", created_at: "" },
      { id: "5c1d9e01-2b7f-4c55-9a51-0f6a3c1d9e02", project_id: "p1", timestamp: new Date(Date.now() - 2 * H).toISOString(), status: "failed", duration: 3725, records_extracted: 0, trigger_type: "scheduled", schedule_name: "Nightly", error_message: "x", output_files: "[]", metadata: "{}", created_at: "" },
      { id: "9a510f6a-3c1d-4c55-9a51-0f6a3c1d9e03", project_id: "p1", timestamp: new Date(Date.now() - 3 * H).toISOString(), status: "cancelled", duration: 60, records_extracted: 0, trigger_type: "api", schedule_name: null, error_message: null, output_files: "[]", metadata: "{}", created_at: "" },
      { id: "0f6a3c1d-9e01-4c55-9a51-0f6a3c1d9e04", project_id: "p1", timestamp: new Date(Date.now() - 4 * H).toISOString(), status: "running", duration: null, records_extracted: 0, trigger_type: "manual", schedule_name: null, error_message: null, output_files: "[]", metadata: "{}", created_at: "" },
    ],
  },
};

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
// The fake shell, bundled into one classic script for the page.
const bundled = await build({
  configFile: false,
  logLevel: "warn",
  build: {
    write: false,
    minify: false,
    lib: { entry: resolve(here, "../testing/pageShell.ts"), formats: ["iife"], name: "quenvartFakeShell" },
  },
});
const fake = (Array.isArray(bundled) ? bundled[0] : bundled).output[0].code;

async function page(seedData) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(`window.__FAKE_SEED__ = ${JSON.stringify(seedData)};`);
  await context.addInitScript(fake);
  const p = await context.newPage();
  p.on("pageerror", (e) => console.error("page error:", e.message));
  await p.goto(base);
  await p.waitForLoadState("networkidle");
  return p;
}
const shot = async (p, name) => {
  await p.waitForTimeout(350);
  await p.screenshot({ path: join(out, `${name}.png`) });
  console.log("saved", name);
};

let p = await page({ workspaces: [], projects: [], runs: {} });
await shot(p, "01-empty");
await p.getByRole("button", { name: "New", exact: true }).click();
await shot(p, "02-new-project-initial");
await p.getByRole("button", { name: /Blank Project/ }).click();
await p.getByLabel("Project Name").fill("Shop Prices");
await shot(p, "03-new-project-form");
await p.getByRole("button", { name: "Create Project" }).click();
await shot(p, "04-first-project");
await p.context().close();

p = await page(seed);
await shot(p, "05-workspace-selected");
await p.getByRole("button", { name: "Project actions for Shop Prices 2024" }).click();
await p.getByRole("menuitem", { name: "Move to" }).hover();
await shot(p, "06-project-menu");
await p.keyboard.press("Escape");
await p.keyboard.press("Escape");
await p.getByRole("button", { name: "History" }).click();
await shot(p, "07-run-history");
await p.keyboard.press("Escape");
await p.getByRole("button", { name: "Edit" }).click();
await shot(p, "08-edit-project");
await p.keyboard.press("Escape");
await p.getByRole("button", { name: "New Workspace" }).click();
await p.getByLabel("Workspace Name").fill("Market Watch");
await shot(p, "09-workspace-dialog");
await p.keyboard.press("Escape");
await p.getByRole("button", { name: "Import" , exact: true }).click();
await p.setInputFiles("#import-project-file", { name: "x.json", mimeType: "application/json", buffer: Buffer.from('{"version":"1.0.0","exported_at":"2026-01-01T10:00:00Z","project":{"name":"Shop Prices","description":"Daily prices","color":"bg-[#42be65]"},"blocks":[],"connections":[]}') });
await shot(p, "10-import-preview");
await p.setInputFiles("#import-project-file", { name: "bad.json", mimeType: "application/json", buffer: Buffer.from("not json") });
await shot(p, "11-import-error");
await p.keyboard.press("Escape");
await p.getByRole("button", { name: "Project actions for News Headlines" }).click();
await p.getByRole("menuitem", { name: "Delete Project" }).click();
await shot(p, "12-delete-project-confirm");
await p.getByRole("button", { name: "Cancel" }).click();
await p.getByRole("button", { name: "Workspace actions for Client Research" }).click();
await p.getByRole("menuitem", { name: "Delete Workspace" }).click();
await shot(p, "13-delete-workspace-confirm");
await p.getByRole("button", { name: "Cancel" }).click();
await p.keyboard.press("Control+b");
await p.waitForTimeout(300);
await shot(p, "14-sidebar-collapsed");
await p.context().close();

// The 25 block icons, drawn as the views draw them: a mask over the text colour.
p = await page({ workspaces: [], projects: [], runs: {} });
const names = readdirSync(join(here, "../blocks")).map((f) => f.replace(".svg", ""));
await p.setContent(`<body style="background:#262626;color:#fff;font:12px sans-serif;display:grid;grid-template-columns:repeat(5,140px);gap:16px;padding:16px">${names
  .map((n) => `<div style="display:flex;flex-direction:column;align-items:center;gap:6px"><span style="width:48px;height:48px;background:currentColor;-webkit-mask:url(${base}blocks/${n}.svg) center/contain no-repeat"></span>${n}</div>`)
  .join("")}</body>`);
await shot(p, "15-block-icons");
await p.context().close();

await browser.close();
server.close();
