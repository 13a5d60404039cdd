// A test stand-in for the window shell and the project store: answers the
// shell's message contract from an in-memory store, records every call, and
// can hold answers back (to stage late answers) or fail a command.
import type { Project, RunRecord, Workspace } from "../services/projectApi";

type Handler = (args: any) => unknown;

interface Held {
  cmd: string;
  args: any;
  release: () => void;
}

export interface FakeBackend {
  workspaces: Workspace[];
  projects: Project[];
  runs: Record<string, RunRecord[]>;
  calls: Array<{ cmd: string; args: any }>;
  handlers: Record<string, Handler>;
  /** Answers of these commands wait until released. */
  hold: Set<string>;
  held: Held[];
  releaseAll: (cmd?: string) => void;
  failures: Map<string, string>;
  callsOf: (cmd: string) => any[];
}

let clock = Date.parse("2026-01-10T12:00:00Z");
const tick = () => new Date((clock += 1000)).toISOString();
let ids = 0;

export function workspace(id: string, name: string, updated = tick()): Workspace {
  return { id, name, description: null, color: "bg-[#a56eff]", created_at: updated, updated_at: updated };
}

export function project(id: string, name: string, workspaceId: string | null, updated = tick()): Project {
  return {
    id,
    name,
    description: null,
    color: "bg-[#4589ff]",
    status: "active",
    created_at: updated,
    updated_at: updated,
    template_id: null,
    workspace_id: workspaceId,
  };
}

export function installFakeBackend(seed: { workspaces?: Workspace[]; projects?: Project[]; runs?: Record<string, RunRecord[]> } = {}): FakeBackend {
  const fb: FakeBackend = {
    workspaces: [...(seed.workspaces ?? [])],
    projects: [...(seed.projects ?? [])],
    runs: { ...(seed.runs ?? {}) },
    calls: [],
    handlers: {},
    hold: new Set(),
    held: [],
    failures: new Map(),
    releaseAll(cmd) {
      const now = fb.held.filter((h) => !cmd || h.cmd === cmd);
      fb.held = fb.held.filter((h) => !now.includes(h));
      now.forEach((h) => h.release());
    },
    callsOf: (cmd) => fb.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  const newest = <T extends { updated_at: string }>(list: T[]) => [...list].sort((a, b) => (a.updated_at < b.updated_at ? 1 : -1));
  const findProject = (id: string) => fb.projects.find((p) => p.id === id);
  fb.handlers = {
    get_all_workspaces: () => newest(fb.workspaces),
    get_all_projects: () => newest(fb.projects),
    create_workspace: ({ request }) => {
      const w = { ...workspace(`w-new-${++ids}`, request.name), color: request.color };
      fb.workspaces.push(w);
      return w;
    },
    update_workspace: ({ id, request }) => {
      const w = fb.workspaces.find((x) => x.id === id);
      if (!w) return null;
      Object.assign(w, request, { updated_at: tick() });
      return { ...w };
    },
    delete_workspace: ({ id, deleteProjects }) => {
      if (!fb.workspaces.some((w) => w.id === id)) return false;
      if (deleteProjects) fb.projects = fb.projects.filter((p) => p.workspace_id !== id);
      else fb.projects = fb.projects.map((p) => (p.workspace_id === id ? { ...p, workspace_id: null } : p));
      fb.workspaces = fb.workspaces.filter((w) => w.id !== id);
      return true;
    },
    create_project: ({ request }) => {
      const p = { ...project(`p-new-${++ids}`, request.name, request.workspace_id ?? null), status: "draft" as const, color: request.color };
      fb.projects.push(p);
      return p;
    },
    update_project: ({ id, request }) => {
      const i = fb.projects.findIndex((p) => p.id === id);
      if (i < 0) return null;
      fb.projects[i] = { ...fb.projects[i], ...request, updated_at: tick() };
      return { ...fb.projects[i] };
    },
    move_project: ({ id, request }) => fb.handlers.update_project({ id, request: { workspace_id: request.workspace_id } }),
    delete_project: ({ id }) => {
      const before = fb.projects.length;
      fb.projects = fb.projects.filter((p) => p.id !== id);
      return fb.projects.length < before;
    },
    get_project_with_details: ({ id }) => {
      const p = findProject(id);
      return p ? { project: { ...p }, blocks: [], connections: [] } : null;
    },
    get_project_run_history: ({ projectId }) => fb.runs[projectId] ?? [],
    export_project: ({ projectId }) => {
      const p = findProject(projectId);
      return p
        ? { version: "1.0.0", exported_at: tick(), project: { name: p.name, description: p.description, color: p.color, template_id: null }, blocks: [], connections: [] }
        : null;
    },
    import_project: ({ request }) => {
      const e = request.project_export;
      const p = { ...project(`p-imp-${++ids}`, request.new_project_name ?? `${e.project.name} (Imported)`, request.workspace_id ?? null), status: "draft" as const };
      fb.projects.push(p);
      return p;
    },
    open_templates_url: () => "Templates URL opened successfully",
  };

  const answer = (cmd: string, args: any): string => {
    const failure = fb.failures.get(cmd);
    if (failure !== undefined) return JSON.stringify({ ok: false, error: failure });
    const h = fb.handlers[cmd];
    if (!h) return JSON.stringify({ ok: false, error: `${cmd} not available` });
    try {
      return JSON.stringify({ ok: true, value: h(args) ?? null });
    } catch (e) {
      return JSON.stringify({ ok: false, error: String(e) });
    }
  };

  (window as any).webkit = {
    messageHandlers: {
      ipc: {
        postMessage(text: string) {
          const { cmd, args } = JSON.parse(text);
          fb.calls.push({ cmd, args });
          if (fb.hold.has(cmd)) {
            // The store is read when the answer is released, as a late answer would be.
            return new Promise<string>((resolve) => fb.held.push({ cmd, args, release: () => resolve(answer(cmd, args)) }));
          }
          return Promise.resolve(answer(cmd, args));
        },
      },
    },
  };
  return fb;
}
