import { afterEach, describe, expect, it } from "vitest";
import { ProjectApi } from "./projectApi";
import { installFakeShell } from "../testing/fakeShell";

describe("store operations", () => {
  afterEach(() => {
    delete (window as any).webkit;
  });

  it("sends camelCase argument keys, leaves unset values out and sends null for no workspace", async () => {
    const fb = installFakeShell();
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
    const fb = installFakeShell();
    fb.failures.set("get_all_projects", "database is locked");
    await expect(ProjectApi.getAllProjects()).rejects.toBe("database is locked");
    await expect(ProjectApi.getProjectWithDetails("gone")).resolves.toBeNull();
    await expect(ProjectApi.deleteProject("gone")).resolves.toBe(false);
  });
});
