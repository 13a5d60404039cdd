import { describe, expect, it, vi } from "vitest";
import type { Project, Workspace } from "../../services/projectApi";
import { ACTIVE_PROJECT_KEY, ACTIVE_WORKSPACE_KEY, ProjectsController, type ProjectStore } from "./controller";

const stamp = (n: number) => `2026-01-01T00:00:${String(n).padStart(2, "0")}Z`;
let clock = 0;

const workspace = (id: string): Workspace => ({ id, name: id, description: null, color: "c", created_at: stamp(0), updated_at: stamp(++clock) });
const project = (id: string, workspace_id: string | null): Project => ({
  id,
  name: id,
  description: null,
  color: "c",
  status: "active",
  created_at: stamp(0),
  updated_at: stamp(++clock),
  template_id: null,
  workspace_id,
});

function deferred() {
  let release!: () => void;
  const promise = new Promise<void>((r) => (release = r));
  return { promise, release };
}

// An in-memory store (newest first, as the real one lists), a map for the
// local storage and a console that records; `fail` makes one call reject
// with a bare message, as a failed command does; `gate` holds a call's answer.
function harness() {
  const db = { workspaces: [workspace("w1"), workspace("w2")], projects: [project("a1", "w1"), project("a2", "w1"), project("s1", null)] };
  const fail = new Map<string, string>();
  const gate = new Map<string, Promise<void>>();
  const newest = <T extends { updated_at: string }>(xs: T[]) => [...xs].sort((a, b) => b.updated_at.localeCompare(a.updated_at));
  const answer = async <T>(name: string, value: () => T): Promise<T> => {
    await gate.get(name);
    if (fail.has(name)) throw fail.get(name);
    return value();
  };
  const touch = (p: Project, change: Partial<Project>) => Object.assign(p, change, { updated_at: stamp(++clock) });
  const store: ProjectStore = {
    getAllWorkspaces: vi.fn(() => answer("getAllWorkspaces", () => newest(db.workspaces))),
    getAllProjects: vi.fn(() => answer("getAllProjects", () => newest(db.projects).map((p) => ({ ...p })))),
    getProjectWithDetails: vi.fn((id: string) =>
      answer("getProjectWithDetails", () => {
        const p = db.projects.find((x) => x.id === id);
        return p ? { project: { ...p }, blocks: [], connections: [] } : null;
      }),
    ),
    createProject: vi.fn((r) =>
      answer("createProject", () => {
        const p = { ...project(`p${db.projects.length + 1}`, r.workspace_id ?? null), status: "draft" as const };
        db.projects.push(p);
        return { ...p };
      }),
    ),
    updateProject: vi.fn((id, r) =>
      answer("updateProject", () => {
        const p = db.projects.find((x) => x.id === id);
        return p ? { ...touch(p, r) } : null;
      }),
    ),
    deleteProject: vi.fn((id) =>
      answer("deleteProject", () => {
        const before = db.projects.length;
        db.projects = db.projects.filter((p) => p.id !== id);
        return db.projects.length < before;
      }),
    ),
    createWorkspace: vi.fn((r) =>
      answer("createWorkspace", () => {
        const w = { ...workspace(`w${db.workspaces.length + 1}`), name: r.name };
        db.workspaces.push(w);
        return { ...w };
      }),
    ),
    updateWorkspace: vi.fn((id, r) =>
      answer("updateWorkspace", () => {
        const w = db.workspaces.find((x) => x.id === id);
        return w ? { ...Object.assign(w, r, { updated_at: stamp(++clock) }) } : null;
      }),
    ),
    deleteWorkspace: vi.fn((id, deleteProjects) =>
      answer("deleteWorkspace", () => {
        if (!db.workspaces.some((w) => w.id === id)) return false;
        db.workspaces = db.workspaces.filter((w) => w.id !== id);
        if (deleteProjects) db.projects = db.projects.filter((p) => p.workspace_id !== id);
        else db.projects.forEach((p) => p.workspace_id === id && (p.workspace_id = null));
        return true;
      }),
    ),
    moveProject: vi.fn((id, r) =>
      answer("moveProject", () => {
        const p = db.projects.find((x) => x.id === id);
        return p ? { ...touch(p, { workspace_id: r.workspace_id }) } : null;
      }),
    ),
  };
  const saved = new Map<string, string>();
  const storage = { read: (k: string) => saved.get(k) ?? "", write: (k: string, v: string) => void saved.set(k, v) };
  const console = { log: vi.fn(), error: vi.fn() };
  const controller = new ProjectsController(store, { storage, console });
  const view = () => controller.getView();
  const select = (id: string) => controller.setActiveProject(view().projects.find((p) => p.id === id)!);
  const stored = () => [saved.get(ACTIVE_PROJECT_KEY), saved.get(ACTIVE_WORKSPACE_KEY)];
  const reloads = () => vi.mocked(store.getAllProjects).mock.calls.length;
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { db, fail, gate, store, saved, console, controller, view, select, stored, reloads, settle };
}

type H = ReturnType<typeof harness>;

// Each store change on its road: the answer it hands back, the reload and
// the selection after it; and, with its call failing, the console line, the
// failure's result, no reload and the selection untouched.
const changes: Array<{
  name: string;
  call: string;
  run: (h: H) => Promise<unknown>;
  result: unknown;
  failed: unknown;
  failure: string;
  after: (h: H) => void;
}> = [
  {
    name: "updateProject",
    call: "updateProject",
    run: (h) => h.controller.updateProject("a1", { name: "A1 renamed" }),
    result: expect.objectContaining({ id: "a1", name: "A1 renamed" }),
    failed: null,
    failure: "Failed to update project:",
    after: (h) => expect(h.view().activeProject?.name).toBe("A1 renamed"),
  },
  {
    name: "createProject",
    call: "createProject",
    run: (h) => h.controller.createProject("New", "c", "w2"),
    result: undefined,
    failed: undefined,
    failure: "Failed to create project:",
    after: (h) => {
      expect(h.view().activeProject).toMatchObject({ id: "p4", status: "active" });
      expect(h.view().activeWorkspace?.id).toBe("w2");
      expect(h.console.log).toHaveBeenCalledWith("New project created:", expect.objectContaining({ id: "p4" }), "blank");
    },
  },
  {
    name: "deleteProject",
    call: "deleteProject",
    run: (h) => h.controller.deleteProject("a1"),
    result: undefined,
    failed: undefined,
    failure: "Failed to delete project:",
    after: (h) => {
      // The newest remaining project chose the workspace: s1, standalone.
      expect(h.view().activeProject).toBeNull();
      expect(h.view().activeWorkspace).toBeNull();
      expect(h.stored()[0]).toBe("");
    },
  },
  {
    name: "createWorkspace",
    call: "createWorkspace",
    run: (h) => h.controller.createWorkspace({ name: "Fresh", color: "c" }),
    result: expect.objectContaining({ id: "w3" }),
    failed: null,
    failure: "Failed to create workspace:",
    after: (h) => {
      expect(h.view().activeWorkspace?.id).toBe("w3");
      expect(h.view().activeProject).toBeNull();
      expect(h.stored()).toEqual(["", "w3"]);
    },
  },
  {
    name: "updateWorkspace",
    call: "updateWorkspace",
    run: (h) => h.controller.updateWorkspace("w1", { name: "Renamed" }),
    result: expect.objectContaining({ id: "w1", name: "Renamed" }),
    failed: null,
    failure: "Failed to update workspace:",
    after: (h) => expect(h.view().activeWorkspace?.name).toBe("Renamed"),
  },
  {
    name: "deleteWorkspace",
    call: "deleteWorkspace",
    run: (h) => h.controller.deleteWorkspace("w1", true),
    result: true,
    failed: false,
    failure: "Failed to delete workspace:",
    after: (h) => {
      expect(h.view().activeProject?.id).toBe("s1");
      expect(h.view().activeWorkspace).toBeNull();
    },
  },
  {
    name: "moveProjectToWorkspace",
    call: "moveProject",
    run: (h) => h.controller.moveProjectToWorkspace("a1", "w2"),
    result: expect.objectContaining({ id: "a1", workspace_id: "w2" }),
    failed: null,
    failure: "Failed to move project:",
    after: (h) => {
      expect(h.view().activeProject?.id).toBe("a1");
      expect(h.view().activeWorkspace?.id).toBe("w2");
      expect(h.stored()).toEqual(["a1", "w2"]);
    },
  },
];

async function started(): Promise<H> {
  const h = harness();
  h.controller.start();
  h.controller.start();
  await h.settle();
  h.select("a1");
  await h.settle();
  return h;
}

describe("store changes", () => {
  it.each(changes)("$name: answers, reloads and settles the selection", async (c) => {
    const h = await started();
    const before = h.reloads();
    expect(await c.run(h)).toEqual(c.result);
    expect(h.reloads()).toBe(before + 1);
    c.after(h);
    expect(h.console.error).not.toHaveBeenCalled();
  });

  it.each(changes)("$name: a failed call is logged, gives its fallback and changes nothing", async (c) => {
    const h = await started();
    const before = { reloads: h.reloads(), view: h.view(), stored: h.stored() };
    h.fail.set(c.call, "database is locked");
    expect(await c.run(h)).toEqual(c.failed);
    expect(h.console.error).toHaveBeenCalledWith(c.failure, "database is locked");
    expect(h.reloads()).toBe(before.reloads);
    expect(h.view()).toBe(before.view);
    expect(h.stored()).toEqual(before.stored);
  });
});

describe("deleting a project", () => {
  it("the active one: none active afterwards; another: the active one stays", async () => {
    const h = await started();
    expect(await h.controller.removeProject("a2", true)).toEqual({ ok: true, answer: true });
    expect(h.view().activeProject?.id).toBe("a1");
    expect(await h.controller.removeProject("a1", true)).toEqual({ ok: true, answer: true });
    expect(h.view().activeProject).toBeNull();
    expect(h.stored()[0]).toBe("");
  });

  it("keeps a project the user chose while the lists reloaded", async () => {
    const h = await started();
    const gate = deferred();
    h.gate.set("getAllProjects", gate.promise);
    const road = h.controller.removeProject("a1", true);
    await h.settle();
    expect(h.store.deleteProject).toHaveBeenCalledWith("a1");
    h.select("s1");
    gate.release();
    expect(await road).toEqual({ ok: true, answer: true });
    expect(h.view().activeProject?.id).toBe("s1");
    expect(h.stored()).toEqual(["s1", ""]);
  });

  it("nothing deleted: the sidebar's road stops, the header's reloads and clears", async () => {
    const h = await started();
    h.db.projects = h.db.projects.filter((p) => p.id !== "a1");
    const before = h.reloads();
    expect(await h.controller.removeProject("a1", true)).toEqual({ ok: true, answer: false });
    expect(h.reloads()).toBe(before);
    expect(h.view().activeProject?.id).toBe("a1");
    await h.controller.deleteProject("a1");
    expect(h.reloads()).toBe(before + 1);
    expect(h.view().activeProject).toBeNull();
  });

  it("a failure hands the error back unlogged; the header's road logs it", async () => {
    const h = await started();
    h.fail.set("deleteProject", "database is locked");
    expect(await h.controller.removeProject("a1", true)).toEqual({ ok: false, error: "database is locked" });
    expect(h.console.error).not.toHaveBeenCalled();
    expect(h.view().activeProject?.id).toBe("a1");
  });
});

describe("details", () => {
  it("follow the active project; a flush runs before each read", async () => {
    const h = await started();
    expect(h.view().projectDetails?.project.id).toBe("a1");
    expect(h.view().detailsStatus).toBe("loaded");
    const order: string[] = [];
    vi.mocked(h.store.getProjectWithDetails).mockImplementation(async (id) => {
      order.push(`read ${id}`);
      return { project: { ...h.db.projects.find((p) => p.id === id)! }, blocks: [], connections: [] };
    });
    const remove = h.controller.registerCanvasFlush(async (id) => void order.push(`flush ${id}`));
    h.select("s1");
    expect(h.view()).toMatchObject({ projectDetails: null, detailsStatus: "loading" });
    await h.settle();
    expect(order).toEqual(["flush s1", "read s1"]);
    remove();
    await h.controller.reloadProjectDetails();
    expect(order).toEqual(["flush s1", "read s1", "read s1"]);
    h.controller.setActiveProject(null);
    expect(h.view()).toMatchObject({ projectDetails: null, detailsStatus: "none" });
  });
});

describe("the views' side", () => {
  it("listeners hear every change; derived lists follow the active workspace", async () => {
    const h = harness();
    const heard = vi.fn();
    const unsubscribe = h.controller.subscribe(heard);
    h.saved.set(ACTIVE_PROJECT_KEY, "a2");
    h.controller.start();
    await h.settle();
    expect(heard).toHaveBeenCalled();
    expect(h.view().activeProject?.id).toBe("a2");
    expect(h.view().activeWorkspaceProjects.map((p) => p.id).sort()).toEqual(["a1", "a2"]);
    expect(h.view().standaloneProjects.map((p) => p.id)).toEqual(["s1"]);
    expect(h.controller.projectsOf("w1")).toHaveLength(2);
    expect(h.saved.get(ACTIVE_WORKSPACE_KEY)).toBe("w1");
    unsubscribe();
    heard.mockClear();
    h.controller.setActiveWorkspace(null);
    expect(heard).not.toHaveBeenCalled();
    expect(h.view().activeProject?.id).toBe("s1");
    expect(vi.mocked(h.store.getAllProjects)).toHaveBeenCalledTimes(1);
  });
});
