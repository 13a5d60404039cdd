import * as React from "react";
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, project, workspace, type FakeShell } from "../testing/fakeShell";
import { ProjectProvider, useProject } from "./ProjectContext";

const wrapper = ({ children }: { children: React.ReactNode }) => <ProjectProvider>{children}</ProjectProvider>;

// Seed, oldest first: w1 holds a1 and a2, s1 is standalone; s1 is the most recently changed.
function seed(): FakeShell {
  const w1 = workspace("w1", "Research");
  const w2 = workspace("w2", "Empty");
  const a1 = project("a1", "A1", "w1");
  const a2 = project("a2", "A2", "w1");
  const s1 = project("s1", "S1", null);
  return installFakeShell({ workspaces: [w1, w2], projects: [a1, a2, s1] });
}

async function mount() {
  const hook = renderHook(() => useProject(), { wrapper });
  await waitFor(() => expect(hook.result.current.projects.length + hook.result.current.workspaces.length).toBeGreaterThan(0));
  return hook;
}

const stored = () => [localStorage.getItem("activeProjectId"), localStorage.getItem("activeWorkspaceId")];

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete (window as any).webkit;
  vi.restoreAllMocks();
});

describe("restore at start", () => {
  it("restores the stored project and its workspace", async () => {
    seed();
    localStorage.setItem("activeProjectId", "a1");
    const { result } = await mount();
    expect(result.current.activeProject?.id).toBe("a1");
    expect(result.current.activeWorkspace?.id).toBe("w1");
    expect(result.current.activeWorkspaceProjects.map((p) => p.id)).toEqual(["a2", "a1"]);
    expect(stored()).toEqual(["a1", "w1"]);
    await waitFor(() => expect(result.current.projectDetails?.project.id).toBe("a1"));
  });

  it("falls back to the most recently changed project when the stored one is gone", async () => {
    seed();
    localStorage.setItem("activeProjectId", "deleted");
    localStorage.setItem("activeWorkspaceId", "w1");
    const { result } = await mount();
    expect(result.current.activeProject?.id).toBe("s1");
    expect(result.current.activeWorkspace).toBeNull();
    // A standalone choice leaves the workspace key alone; a refresh never writes the project key.
    expect(stored()).toEqual(["deleted", "w1"]);
    expect(result.current.standaloneProjects.map((p) => p.id)).toEqual(["s1"]);
  });

  it("with no projects restores the stored workspace, empty", async () => {
    installFakeShell({ workspaces: [workspace("w1", "Research")] });
    localStorage.setItem("activeWorkspaceId", "w1");
    const { result } = await mount();
    expect(result.current.activeWorkspace?.id).toBe("w1");
    expect(result.current.activeProject).toBeNull();
    expect(result.current.projectDetails).toBeNull();
    expect(result.current.activeWorkspaceProjects).toEqual([]);
  });

  it("an empty store selects nothing; a failed refresh changes nothing", async () => {
    const fb = installFakeShell();
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useProject(), { wrapper });
    await waitFor(() => expect(fb.callsOf("get_all_projects")).toHaveLength(1));
    expect(result.current.activeProject).toBeNull();
    expect(result.current.standaloneProjects).toEqual([]);
    fb.failures.set("get_all_workspaces", "disk I/O error");
    await act(() => result.current.refreshProjects());
    expect(err).toHaveBeenCalledWith("Failed to refresh projects:", "disk I/O error");
  });
});

describe("selection", () => {
  it("selecting a workspace picks its first project, or none for an empty one", async () => {
    seed();
    const { result } = await mount();
    act(() => result.current.setActiveWorkspace(result.current.workspaces.find((w) => w.id === "w1")!));
    expect(result.current.activeProject?.id).toBe("a2");
    expect(stored()).toEqual(["a2", "w1"]);
    act(() => result.current.setActiveWorkspace(result.current.workspaces.find((w) => w.id === "w2")!));
    expect(result.current.activeProject).toBeNull();
    expect(result.current.projectDetails).toBeNull();
    expect(stored()).toEqual(["", "w2"]);
    act(() => result.current.setActiveWorkspace(null));
    expect(result.current.activeProject?.id).toBe("s1");
    expect(stored()).toEqual(["s1", ""]);
  });

  it("creating a workspace leaves no project active", async () => {
    seed();
    const { result } = await mount();
    let created: any;
    await act(async () => {
      created = await result.current.createWorkspace({ name: "New", color: "bg-[#4589ff]" });
    });
    expect(result.current.activeWorkspace?.id).toBe(created.id);
    expect(result.current.activeProject).toBeNull();
    expect(stored()).toEqual(["", created.id]);
  });

  it("deleting the active project leaves none active, with the workspace of the newest remaining project", async () => {
    seed();
    const { result } = await mount();
    act(() => result.current.setActiveProject(result.current.projects.find((p) => p.id === "s1")!));
    await act(() => result.current.deleteProject("s1"));
    expect(result.current.activeProject).toBeNull();
    expect(result.current.activeWorkspace?.id).toBe("w1");
    expect(stored()[0]).toBe("");
    expect(result.current.projects.map((p) => p.id)).toEqual(["a2", "a1"]);
  });

  it("deleting the active workspace with its projects activates the newest remaining project", async () => {
    const fb = seed();
    const { result } = await mount();
    act(() => result.current.setActiveProject(result.current.projects.find((p) => p.id === "a1")!));
    let ok = false;
    await act(async () => {
      ok = await result.current.deleteWorkspace("w1", true);
    });
    expect(ok).toBe(true);
    expect(fb.projects.map((p) => p.id)).toEqual(["s1"]);
    expect(result.current.activeProject?.id).toBe("s1");
    expect(result.current.activeWorkspace).toBeNull();
  });

  it("deleting the active workspace but keeping its projects keeps the active project, now standalone", async () => {
    seed();
    const { result } = await mount();
    act(() => result.current.setActiveProject(result.current.projects.find((p) => p.id === "a1")!));
    await act(() => result.current.deleteWorkspace("w1", false));
    expect(result.current.activeProject?.id).toBe("a1");
    expect(result.current.activeProject?.workspace_id).toBeNull();
    expect(result.current.activeWorkspace).toBeNull();
    expect(result.current.activeWorkspaceProjects.map((p) => p.id).sort()).toEqual(["a1", "a2", "s1"]);
  });

  it("a workspace that was not deleted changes nothing and runs no refresh", async () => {
    const fb = seed();
    const { result } = await mount();
    const before = fb.callsOf("get_all_projects").length;
    await act(async () => {
      expect(await result.current.deleteWorkspace("nope", true)).toBe(false);
    });
    expect(fb.callsOf("get_all_projects")).toHaveLength(before);
  });

  it("moving the active project keeps it active and follows it into its new workspace", async () => {
    seed();
    const { result } = await mount();
    expect(result.current.activeProject?.id).toBe("s1");
    await act(() => result.current.moveProjectToWorkspace("s1", "w2"));
    expect(result.current.activeProject?.id).toBe("s1");
    expect(result.current.activeWorkspace?.id).toBe("w2");
    expect(stored()).toEqual(["s1", "w2"]);
  });

  it("a refresh with the same data still reloads the active project's details", async () => {
    const fb = seed();
    const { result } = await mount();
    await waitFor(() => expect(fb.callsOf("get_project_with_details")).toHaveLength(1));
    await act(() => result.current.refreshProjects());
    await waitFor(() => expect(fb.callsOf("get_project_with_details")).toHaveLength(2));
  });

  it("useProject outside a provider fails", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const quiet = (e: ErrorEvent) => e.preventDefault();
    window.addEventListener("error", quiet);
    expect(() => renderHook(() => useProject())).toThrow("useProject must be used within a ProjectProvider");
    window.removeEventListener("error", quiet);
  });
});

describe("late answers", () => {
  it("details that arrive after another project became active are dropped", async () => {
    const fb = seed();
    fb.hold.add("get_project_with_details");
    const { result } = await mount();
    expect(result.current.activeProject?.id).toBe("s1");
    act(() => result.current.setActiveProject(result.current.projects.find((p) => p.id === "a1")!));
    // The answers come back in the wrong order: a1 first, then the stale s1.
    const heldFor = (id: string) => fb.held.find((h) => h.args.id === id)!;
    await act(async () => heldFor("a1").release());
    await act(async () => heldFor("s1").release());
    expect(result.current.activeProject?.id).toBe("a1");
    expect(result.current.projectDetails?.project.id).toBe("a1");
  });

  it("a refresh that answers after a newer one does not overwrite it", async () => {
    const fb = seed();
    const { result } = await mount();
    fb.hold.add("get_all_projects");
    let first!: Promise<void>;
    act(() => {
      first = result.current.refreshProjects();
    });
    fb.projects.push(project("n1", "Newest", null));
    fb.hold.delete("get_all_projects");
    // The older refresh's project list is held; the newer one answers at once.
    await act(() => result.current.refreshProjects());
    expect(result.current.projects.map((p) => p.id)).toContain("n1");
    fb.projects = fb.projects.filter((p) => p.id !== "n1");
    await act(async () => {
      fb.releaseAll();
      await first;
    });
    expect(result.current.projects.map((p) => p.id)).toContain("n1");
  });

  it("a refresh that answers after the user chose another project keeps the user's choice", async () => {
    const fb = seed();
    const { result } = await mount();
    fb.hold.add("get_all_projects");
    let pending!: Promise<void>;
    act(() => {
      pending = result.current.refreshProjects();
    });
    act(() => result.current.setActiveWorkspace(result.current.workspaces.find((w) => w.id === "w2")!));
    await act(async () => {
      fb.releaseAll();
      await pending;
    });
    expect(result.current.activeWorkspace?.id).toBe("w2");
    expect(result.current.activeProject).toBeNull();
  });
});

describe("the state of the details", () => {
  it("goes loading → loaded, failed on a rejection or no details, and loads again on request", async () => {
    const fb = seed();
    vi.spyOn(console, "error").mockImplementation(() => {});
    fb.hold.add("get_project_with_details");
    const { result } = await mount();
    expect(result.current.detailsStatus).toBe("loading");
    await act(async () => fb.releaseAll());
    await waitFor(() => expect(result.current.detailsStatus).toBe("loaded"));
    fb.hold.clear();

    // Another project whose read fails: no details, failed.
    fb.failures.set("get_project_with_details", "database is locked");
    act(() => result.current.setActiveProject(result.current.projects.find((p) => p.id === "a1")!));
    expect(result.current.detailsStatus).toBe("loading");
    await waitFor(() => expect(result.current.detailsStatus).toBe("failed"));
    expect(result.current.projectDetails).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to load project details:", "database is locked");

    // Load again, answered with no details: still failed.
    fb.failures.clear();
    fb.handlers.get_project_with_details = () => null;
    await act(() => result.current.reloadProjectDetails());
    expect(result.current.detailsStatus).toBe("failed");

    delete fb.handlers.get_project_with_details;
    fb.handlers.get_project_with_details = ({ id }, fs) => ({ project: fs.projects.find((p) => p.id === id), blocks: [], connections: [] });
    await act(() => result.current.reloadProjectDetails());
    expect(result.current.detailsStatus).toBe("loaded");
    expect(result.current.projectDetails?.project.id).toBe("a1");

    // A failed read again keeps the details held and their state.
    fb.failures.set("get_project_with_details", "database is locked");
    await act(() => result.current.refreshProjects());
    await waitFor(() => expect(fb.callsOf("get_project_with_details").length).toBeGreaterThanOrEqual(5));
    expect(result.current.detailsStatus).toBe("loaded");
    expect(result.current.projectDetails?.project.id).toBe("a1");

    act(() => result.current.setActiveProject(null));
    expect(result.current.detailsStatus).toBe("none");
  });

  it("reads a project's details only once the registered flush of that project has settled", async () => {
    const fb = seed();
    const { result } = await mount();
    await waitFor(() => expect(result.current.detailsStatus).toBe("loaded"));
    const flushed: string[] = [];
    let settle!: () => void;
    const unregister = result.current.registerCanvasFlush((id) => {
      flushed.push(id);
      return new Promise<void>((r) => (settle = r));
    });
    const reads = fb.callsOf("get_project_with_details").length;
    act(() => result.current.setActiveProject(result.current.projects.find((p) => p.id === "a2")!));
    await act(async () => {});
    expect(flushed).toEqual(["a2"]);
    expect(fb.callsOf("get_project_with_details")).toHaveLength(reads);
    await act(async () => settle());
    await waitFor(() => expect(result.current.projectDetails?.project.id).toBe("a2"));

    // Once removed, it is not asked; a flush that fails does not stop the read.
    unregister();
    await act(() => result.current.reloadProjectDetails());
    expect(flushed).toEqual(["a2"]);
    const failing = vi.fn(() => Promise.reject("disk full"));
    result.current.registerCanvasFlush(failing);
    await act(() => result.current.reloadProjectDetails());
    expect(failing).toHaveBeenCalledWith("a2");
    expect(fb.callsOf("get_project_with_details")).toHaveLength(reads + 3);
    expect(result.current.detailsStatus).toBe("loaded");
  });
});
