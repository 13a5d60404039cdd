// The one stand-in for the window shell, used by every Vitest suite and, as a
// script injected into the built page, by the screenshot tool. It speaks the
// page-to-shell message contract: the page posts JSON.stringify({cmd, args})
// to window.webkit.messageHandlers.ipc and gets back the JSON text of
// {"ok":true,"value":…} or {"ok":false,"error":"…"}; events reach the page
// through window.__quenvartCallback(handler, {event, id, payload}).
//
// Commands are answered from a table of handlers (`handlers`): the project
// store's commands over an in-memory store, driver provisioning and the
// browser profile of a machine where all is in order, and the event plugin's
// listen/unlisten come built in; a suite adds or overrides entries, either
// through installFakeShell's `handlers` option or by assigning to the table.
// Every call is recorded; answers can be held back (to stage late answers) or
// replaced by a failure.
import type { Project, RunRecord, Workspace } from "../services/projectApi";

export type CommandHandler = (args: any, shell: FakeShell) => unknown;

export interface HeldCall {
  cmd: string;
  args: any;
  release: () => void;
}

export interface FakeSeed {
  workspaces?: Workspace[];
  projects?: Project[];
  runs?: Record<string, RunRecord[]>;
}

export interface FakeShellOptions {
  /** Added to the built-in table; an entry of the same name replaces the built-in one. */
  handlers?: Record<string, CommandHandler>;
  /** The time stamp of records the store creates or changes. */
  now?: () => string;
}

export interface PageListener {
  id: number;
  event: string;
  handler: number;
}

export interface FakeShell {
  workspaces: Workspace[];
  projects: Project[];
  runs: Record<string, RunRecord[]>;
  calls: Array<{ cmd: string; args: any }>;
  handlers: Record<string, CommandHandler>;
  /** Answers of these commands wait until released. */
  hold: Set<string>;
  held: HeldCall[];
  releaseAll: (cmd?: string) => void;
  /** A command named here fails with the given message. */
  failures: Map<string, string>;
  callsOf: (cmd: string) => any[];
  /** The page's event listeners, registered through plugin:event|listen. */
  listeners: PageListener[];
  /** Delivers an event to every page listener of its name, as the shell does. */
  emit: (event: string, payload: unknown) => void;
  /** The shell's side of one posted message: the reply text. */
  post: (text: string) => Promise<string>;
}

// A clock of its own, so that test records are ordered and repeatable.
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

const newest = <T extends { updated_at: string }>(list: T[]) => [...list].sort((a, b) => (a.updated_at < b.updated_at ? 1 : -1));

// The project store's commands over the fake's lists.
function storeCommands(now: () => string): Record<string, CommandHandler> {
  const findProject = (fs: FakeShell, id: string) => fs.projects.find((p) => p.id === id);
  return {
    get_all_workspaces: (_args, fs) => newest(fs.workspaces),
    get_all_projects: (_args, fs) => newest(fs.projects),
    create_workspace: ({ request }, fs) => {
      const w = { ...workspace(`w-new-${++ids}`, request.name, now()), color: request.color };
      fs.workspaces.push(w);
      return w;
    },
    update_workspace: ({ id, request }, fs) => {
      const w = fs.workspaces.find((x) => x.id === id);
      if (!w) return null;
      Object.assign(w, request, { updated_at: now() });
      return { ...w };
    },
    delete_workspace: ({ id, deleteProjects }, fs) => {
      if (!fs.workspaces.some((w) => w.id === id)) return false;
      if (deleteProjects) fs.projects = fs.projects.filter((p) => p.workspace_id !== id);
      else fs.projects = fs.projects.map((p) => (p.workspace_id === id ? { ...p, workspace_id: null } : p));
      fs.workspaces = fs.workspaces.filter((w) => w.id !== id);
      return true;
    },
    create_project: ({ request }, fs) => {
      const p = { ...project(`p-new-${++ids}`, request.name, request.workspace_id ?? null, now()), status: "draft" as const, color: request.color };
      fs.projects.push(p);
      return p;
    },
    update_project: ({ id, request }, fs) => {
      const i = fs.projects.findIndex((p) => p.id === id);
      if (i < 0) return null;
      fs.projects[i] = { ...fs.projects[i], ...request, updated_at: now() };
      return { ...fs.projects[i] };
    },
    move_project: ({ id, request }, fs) => fs.handlers.update_project({ id, request: { workspace_id: request.workspace_id } }, fs),
    delete_project: ({ id }, fs) => {
      const before = fs.projects.length;
      fs.projects = fs.projects.filter((p) => p.id !== id);
      return fs.projects.length < before;
    },
    get_project_with_details: ({ id }, fs) => {
      const p = findProject(fs, id);
      return p ? { project: { ...p }, blocks: [], connections: [] } : null;
    },
    get_project_run_history: ({ projectId }, fs) => fs.runs[projectId] ?? [],
    export_project: ({ projectId }, fs) => {
      const p = findProject(fs, projectId);
      return p
        ? { version: "1.0.0", exported_at: now(), project: { name: p.name, description: p.description, color: p.color, template_id: null }, blocks: [], connections: [] }
        : null;
    },
    import_project: ({ request }, fs) => {
      const e = request.project_export;
      const p: Project = {
        ...project(`p-imp-${++ids}`, request.new_project_name ?? `${e.project.name} (Imported)`, request.workspace_id ?? null, now()),
        description: e.project.description ?? null,
        color: e.project.color,
        status: "draft",
      };
      fs.projects.push(p);
      return p;
    },
    open_templates_url: () => "Templates URL opened successfully",
    // The editor reads the engine's catalogue once; suites that need it fill it in.
    get_available_commands: () => ({}),
  };
}

// Driver provisioning and the browser profile of a machine where all is in
// order: Chrome found, its driver installed, no profile folder yet. Suites that
// stage another machine override entries.
export const FAKE_CHROME_VERSION = "120.0.6099.109";
export const FAKE_PROFILE_PATH = "/home/user/.local/share/quenvart/browser_sessions/default_profile";
const machineCommands: Record<string, CommandHandler> = {
  detect_chrome_installation: () => ({ version: FAKE_CHROME_VERSION, path: "/usr/bin/chromium", is_installed: true }),
  get_chromedriver_installation_info: () => ({
    is_installed: true,
    chromedriver_version: FAKE_CHROME_VERSION,
    chrome_version: FAKE_CHROME_VERSION,
    needs_update: false,
  }),
  download_chromedriver_for_chrome: () => true,
  debug_app_data_paths: () => "Wkshell app data dir: /home/user/.local/share/com.quenvart",
  get_chromedriver_installation_path: () =>
    "ChromeDriver path: /home/user/.local/share/com.quenvart/chromedriver/chromedriver, exists: true",
  ensure_chromedriver_running: () => "✅ ChromeDriver started successfully on port 9515",
  stop_chromedriver_service: () => "ChromeDriver stopped successfully",
  get_browser_session_info: () => ({ user_data_path: FAKE_PROFILE_PATH, profile_exists: "false" }),
  open_browser_session: () => "Browser session opened with persistent profile",
  clear_browser_session: () => "Browser session cleared successfully",
};

// The event plugin: the page's listeners, called back through __quenvartCallback.
let nextEventId = 1;
const eventCommands: Record<string, CommandHandler> = {
  "plugin:event|listen": ({ event, handler }, fs) => {
    const id = nextEventId++;
    fs.listeners.push({ id, event, handler });
    return id;
  },
  "plugin:event|unlisten": ({ eventId }, fs) => {
    fs.listeners = fs.listeners.filter((l) => l.id !== eventId);
    return null;
  },
};

export function createFakeShell(seed: FakeSeed = {}, options: FakeShellOptions = {}): FakeShell {
  const now = options.now ?? tick;
  const fs: FakeShell = {
    workspaces: [...(seed.workspaces ?? [])],
    projects: [...(seed.projects ?? [])],
    runs: { ...(seed.runs ?? {}) },
    calls: [],
    handlers: { ...storeCommands(now), ...machineCommands, ...eventCommands, ...(options.handlers ?? {}) },
    hold: new Set(),
    held: [],
    failures: new Map(),
    listeners: [],
    releaseAll(cmd) {
      const now = fs.held.filter((h) => !cmd || h.cmd === cmd);
      fs.held = fs.held.filter((h) => !now.includes(h));
      now.forEach((h) => h.release());
    },
    callsOf: (cmd) => fs.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit(event, payload) {
      const deliver = (globalThis as any).__quenvartCallback as ((id: number, data: unknown) => void) | undefined;
      for (const l of fs.listeners) {
        if (l.event === event && deliver) deliver(l.handler, { event, id: l.id, payload });
      }
    },
    post(text) {
      const { cmd, args } = JSON.parse(text);
      fs.calls.push({ cmd, args });
      if (fs.hold.has(cmd)) {
        // The store is read when the answer is released, as a late answer would be.
        return new Promise<string>((resolve) => fs.held.push({ cmd, args, release: () => resolve(answer(cmd, args)) }));
      }
      return Promise.resolve(answer(cmd, args));
    },
  };

  const answer = (cmd: string, args: any): string => {
    const failure = fs.failures.get(cmd);
    if (failure !== undefined) return JSON.stringify({ ok: false, error: failure });
    const h = fs.handlers[cmd];
    if (!h) return JSON.stringify({ ok: false, error: `${cmd} not available` });
    try {
      return JSON.stringify({ ok: true, value: h(args ?? {}, fs) ?? null });
    } catch (e) {
      return JSON.stringify({ ok: false, error: typeof e === "string" ? e : String((e as Error)?.message ?? e) });
    }
  };
  return fs;
}

// Puts a fake shell behind window.webkit.messageHandlers.ipc and returns it.
export function installFakeShell(seed: FakeSeed = {}, options: FakeShellOptions = {}): FakeShell {
  const fs = createFakeShell(seed, options);
  (globalThis as any).webkit = { messageHandlers: { ipc: { postMessage: (text: string) => fs.post(text) } } };
  return fs;
}

export function uninstallFakeShell(): void {
  delete (globalThis as any).webkit;
}
