import { describe, expect, it, vi } from "vitest";
import type { ProjectExport } from "../../services/projectApi";
import { downloadProjectExport, exportFileName, parseProjectImport } from "./projectFiles";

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
    downloadProjectExport(doc);
    expect(clicked).toHaveLength(1);
    expect(clicked[0].download).toBe("shop_prices_2024__export.json");
    expect(clicked[0].isConnected).toBe(false);
    expect(urls.revoke).toHaveBeenCalledWith("blob:x");
    expect(created[0].type).toBe("application/json");
    expect(await created[0].text()).toBe(JSON.stringify(doc, null, 2));
    downloadProjectExport(doc, "given.json");
    expect(clicked[1].download).toBe("given.json");
    click.mockRestore();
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
