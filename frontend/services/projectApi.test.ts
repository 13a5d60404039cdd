import { afterEach, describe, expect, it, vi } from "vitest";
import { ProjectApi, exportFileName, formatLastModified, parseProjectImport, type ProjectExport } from "./projectApi";
import { installFakeBackend } from "../testing/fakeBackend";

describe("export file name", () => {
  it.each([
    ["Shop Prices 2024!", "shop_prices_2024__export.json"],
    ["!!!", "____export.json"],
    ["Café Été", "caf___t__export.json"],
    ["a😀b", "a__b_export.json"], // outside the BMP: two units, two underscores
    ["", "_export.json"],
  ])("%s → %s", (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });

  it("saves the document under the derived name, indented by two spaces, and releases the address", async () => {
    const created: Blob[] = [];
    const urls = { create: vi.fn((b: Blob) => (created.push(b), "blob:x")), revoke: vi.fn() };
    Object.assign(URL, { createObjectURL: urls.create, revokeObjectURL: urls.revoke });
    const clicked: HTMLAnchorElement[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    const doc: ProjectExport = { version: "1.0.0", exported_at: "t", project: { name: "Shop Prices 2024!", color: "c" }, blocks: [], connections: [] };
    ProjectApi.downloadProjectExport(doc);
    expect(clicked).toHaveLength(1);
    expect(clicked[0].download).toBe("shop_prices_2024__export.json");
    expect(clicked[0].isConnected).toBe(false);
    expect(urls.revoke).toHaveBeenCalledWith("blob:x");
    expect(created[0].type).toBe("application/json");
    expect(await created[0].text()).toBe(JSON.stringify(doc, null, 2));
    ProjectApi.downloadProjectExport(doc, "given.json");
    expect(clicked[1].download).toBe("given.json");
    click.mockRestore();
  });
});

describe("relative time label", () => {
  const now = Date.parse("2026-03-31T12:00:00Z");
  const before = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60_000;
  const H = 60 * MIN;
  const D = 24 * H;
  it.each([
    [59_000, "Just now"],
    [-5 * MIN, "Just now"],
    [5 * MIN, "5m ago"],
    [60 * MIN, "1h ago"],
    [23 * H + 59 * MIN, "23h ago"],
    [6 * D + 23 * H, "6d ago"],
    [13 * D, "1w ago"],
    [29 * D, "4w ago"],
  ])("%d ms ago → %s", (ms, label) => {
    expect(formatLastModified(before(ms), now)).toBe(label);
  });
  it("30 days and more give the locale's date", () => {
    const t = before(30 * D);
    expect(formatLastModified(t, now)).toBe(new Date(t).toLocaleDateString());
  });
});

describe("reading an import file", () => {
  const file = (text: string) => new File([text], "x.json", { type: "application/json" });
  const valid = { version: "1.0.0", exported_at: "2026-01-01T00:00:00Z", project: { name: "A", color: "c" }, blocks: [], connections: [] };

  it("passes a document with an empty block list unchanged", async () => {
    await expect(parseProjectImport(file(JSON.stringify({ ...valid, extra: 1 })))).resolves.toEqual({ ...valid, extra: 1 });
  });

  it.each([
    ["no connections", { ...valid, connections: undefined }],
    ["empty version", { ...valid, version: "" }],
    ["null project", { ...valid, project: null }],
    ["blocks not a list", { ...valid, blocks: "abc" }],
    ["a JSON number", 5],
  ])("refuses a document with %s", async (_what, doc) => {
    await expect(parseProjectImport(file(JSON.stringify(doc)))).rejects.toThrow(
      new Error("Failed to parse project export file: Invalid project export format"),
    );
  });

  it("names the parser's failure for text that is not JSON", async () => {
    const err = await parseProjectImport(file("not json")).catch((e) => e);
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toMatch(/^Failed to parse project export file: .+/);
    expect(err.message).not.toContain("Invalid project export format");
  });

  it("reports an unreadable file as such", async () => {
    const broken = { text: () => Promise.reject(new Error("io")) } as unknown as Blob;
    await expect(parseProjectImport(broken)).rejects.toThrow(new Error("Failed to read file"));
  });
});

describe("store operations", () => {
  afterEach(() => {
    delete (window as any).webkit;
  });

  it("sends camelCase argument keys, leaves unset values out and sends null for no workspace", async () => {
    const fb = installFakeBackend();
    fb.handlers.update_run_record = () => null;
    await ProjectApi.createProject({ name: "A", color: "c", workspace_id: null });
    await ProjectApi.updateRunRecord("r1", "success", 3, 2, undefined, [], { blocks_used: 1, connections_used: 0 });
    const doc = { version: "1.0.0", exported_at: "t", project: { name: "A", color: "c" }, blocks: [], connections: [] };
    await ProjectApi.importProject({ project_export: doc, new_project_name: undefined, workspace_id: null });
    await ProjectApi.deleteWorkspace("w1", true);
    expect(fb.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["create_project", { request: { name: "A", color: "c", workspace_id: null } }],
      ["update_run_record", { runId: "r1", status: "success", duration: 3, recordsExtracted: 2, outputFiles: [], metadata: { blocks_used: 1, connections_used: 0 } }],
      ["import_project", { request: { project_export: doc, workspace_id: null } }],
      ["delete_workspace", { id: "w1", deleteProjects: true }],
    ]);
  });

  it("passes a back-end failure on as the bare message string and null results as null", async () => {
    const fb = installFakeBackend();
    fb.failures.set("get_all_projects", "database is locked");
    await expect(ProjectApi.getAllProjects()).rejects.toBe("database is locked");
    await expect(ProjectApi.getProjectWithDetails("gone")).resolves.toBeNull();
    await expect(ProjectApi.deleteProject("gone")).resolves.toBe(false);
  });
});
