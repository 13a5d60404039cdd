// The front end's picture of the project store and the user's selection: the
// lists of workspaces and projects, the active workspace and project, and the
// loaded details (canvas rows) of the active project. The selection survives
// restarts through two keys of a small key-value storage. The store, the
// storage and the console come in from outside, so every road can be driven
// in tests without a window.
import type {
  CreateProjectRequest,
  CreateWorkspaceRequest,
  MoveProjectRequest,
  Project,
  ProjectWithDetails,
  UpdateProjectRequest,
  UpdateWorkspaceRequest,
  Workspace,
} from "../../services/projectApi";

export const ACTIVE_PROJECT_KEY = "activeProjectId";
export const ACTIVE_WORKSPACE_KEY = "activeWorkspaceId";

// What the selection needs of the project store.
export interface ProjectStore {
  getAllWorkspaces(): Promise<Workspace[]>;
  getAllProjects(): Promise<Project[]>;
  getProjectWithDetails(id: string): Promise<ProjectWithDetails | null>;
  createProject(request: CreateProjectRequest): Promise<Project>;
  updateProject(id: string, request: UpdateProjectRequest): Promise<Project | null>;
  deleteProject(id: string): Promise<boolean>;
  createWorkspace(request: CreateWorkspaceRequest): Promise<Workspace>;
  updateWorkspace(id: string, request: UpdateWorkspaceRequest): Promise<Workspace | null>;
  deleteWorkspace(id: string, deleteProjects: boolean): Promise<boolean>;
  moveProject(id: string, request: MoveProjectRequest): Promise<Project | null>;
}

// Where the selection is kept across restarts. Reads of a missing key give
// the empty text; neither side fails.
export interface SelectionStorage {
  read(key: string): string;
  write(key: string, value: string): void;
}

export interface ProjectsEnvironment {
  storage: SelectionStorage;
  console: Pick<Console, "log" | "error">;
}

// How the active project's details stand: "none" without an active project,
// "loading" until its details have arrived, "failed" when they could not be
// loaded or came back empty (no details of it are held then).
export type DetailsStatus = "none" | "loading" | "loaded" | "failed";

// Stores what the canvas editor holds of a project's canvas and has not
// stored yet; resolves once that is done (or has failed).
export type CanvasFlush = (projectId: string) => Promise<void>;

export interface ProjectsState {
  activeProject: Project | null;
  activeWorkspace: Workspace | null;
  projectDetails: ProjectWithDetails | null;
  detailsStatus: DetailsStatus;
  projects: Project[];
  workspaces: Workspace[];
}

// Everything the views draw: the state and the two lists derived from it.
export interface ProjectsView extends ProjectsState {
  standaloneProjects: Project[];
  activeWorkspaceProjects: Project[];
}

// The answer of a store change, or the failure that stopped it.
export type Outcome<T> = { ok: true; answer: T } | { ok: false; error: unknown };

// One store change, from the store's call to the settled selection.
interface StoreChange<T> {
  call: () => Promise<T>;
  // Whether the change goes on past the store's answer (always, unless told).
  goOn?: (answer: T) => boolean;
  // The selection the answer calls for before the lists are reloaded.
  before?: (answer: T) => void;
  // ... and after. `untouched` is the selection guard: whether the user has
  // left the selection as it stood when the change began; a change that
  // would move the selection leaves the user's own choice alone.
  after?: (answer: T, untouched: boolean) => void;
}

const initialState: ProjectsState = {
  activeProject: null,
  activeWorkspace: null,
  projectDetails: null,
  detailsStatus: "none",
  projects: [],
  workspaces: [],
};

const isStandalone = (p: Project) => !p.workspace_id;

function viewOf(state: ProjectsState): ProjectsView {
  const standaloneProjects = state.projects.filter(isStandalone);
  const ws = state.activeWorkspace;
  const activeWorkspaceProjects = ws ? state.projects.filter((p) => p.workspace_id === ws.id) : standaloneProjects;
  return { ...state, standaloneProjects, activeWorkspaceProjects };
}

export class ProjectsController {
  private state: ProjectsState = initialState;
  private view: ProjectsView = viewOf(initialState);
  private readonly listeners = new Set<() => void>();
  // Bumped by every change of the selection, so that a late answer can tell
  // whether the selection it started from is still the one on screen.
  private selectionVersion = 0;
  private refreshStarted = 0;
  private refreshApplied = 0;
  private detailsRequest = 0;
  private canvasFlush: CanvasFlush | null = null;
  private started = false;

  constructor(
    private readonly store: ProjectStore,
    private readonly env: ProjectsEnvironment,
  ) {}

  // ---- the view's side ----

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getView = (): ProjectsView => this.view;

  // The first refresh, once.
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.refreshProjects();
  }

  projectsOf = (workspaceId: string): Project[] => this.state.projects.filter((p) => p.workspace_id === workspaceId);

  // ---- the state ----

  private set(next: ProjectsState): void {
    this.state = next;
    this.view = viewOf(next);
    this.listeners.forEach((l) => l());
  }

  private commit(patch: Partial<ProjectsState>): void {
    const prev = this.state;
    const next = { ...prev, ...patch };
    const replaced = "activeProject" in patch && patch.activeProject !== prev.activeProject;
    if (replaced) {
      // The details always belong to the active project: a different project
      // starts without details until its own have loaded.
      if (!next.activeProject || next.activeProject.id !== prev.activeProject?.id) next.projectDetails = null;
      if (!next.activeProject) next.detailsStatus = "none";
      else if (next.projectDetails?.project?.id !== next.activeProject.id) next.detailsStatus = "loading";
    }
    this.set(next);
    if (replaced) void this.loadProjectDetails(next.activeProject);
  }

  private async loadProjectDetails(project: Project | null): Promise<void> {
    const request = ++this.detailsRequest;
    if (!project) return;
    // A late answer for a project that is no longer active is dropped.
    const stale = () => request !== this.detailsRequest || this.state.activeProject?.id !== project.id;
    const held = () => this.state.projectDetails?.project?.id === project.id;
    try {
      // Edits the editor has not stored yet are stored first: read before
      // them, the canvas would come back without them.
      const flush = this.canvasFlush;
      if (flush) {
        await flush(project.id).catch(() => undefined);
        if (stale()) return;
      }
      const details = await this.store.getProjectWithDetails(project.id);
      if (stale()) return;
      const found = details && details.project?.id === project.id;
      if (!found) this.env.console.error("Failed to load project details:", `no details of project ${project.id}`);
      this.set({ ...this.state, projectDetails: details, detailsStatus: found ? "loaded" : "failed" });
    } catch (error) {
      this.env.console.error("Failed to load project details:", error);
      if (stale()) return;
      // Details already held of this project stay in use.
      if (!held()) this.set({ ...this.state, detailsStatus: "failed" });
    }
  }

  // Loads the active project's details again (after they failed to load).
  reloadProjectDetails = async (): Promise<void> => {
    const project = this.state.activeProject;
    if (!project) return;
    if (this.state.detailsStatus === "failed") this.set({ ...this.state, detailsStatus: "loading" });
    await this.loadProjectDetails(project);
  };

  // The editor's flush, run before a project's details are read, so that the
  // read brings back the latest edits; returns its removal.
  registerCanvasFlush = (flush: CanvasFlush): (() => void) => {
    this.canvasFlush = flush;
    return () => {
      if (this.canvasFlush === flush) this.canvasFlush = null;
    };
  };

  // ---- the selection ----

  setActiveProject = (project: Project | null): void => {
    const { storage } = this.env;
    this.selectionVersion++;
    storage.write(ACTIVE_PROJECT_KEY, project?.id ?? "");
    if (!project) {
      this.commit({ activeProject: null });
      return;
    }
    const workspace = project.workspace_id ? (this.state.workspaces.find((w) => w.id === project.workspace_id) ?? null) : null;
    storage.write(ACTIVE_WORKSPACE_KEY, workspace?.id ?? "");
    this.commit({ activeProject: project, activeWorkspace: workspace });
  };

  setActiveWorkspace = (workspace: Workspace | null): void => {
    this.selectionVersion++;
    this.env.storage.write(ACTIVE_WORKSPACE_KEY, workspace?.id ?? "");
    this.commit({ activeWorkspace: workspace });
    if (!workspace) {
      this.setActiveProject(this.state.projects.find(isStandalone) ?? null);
      return;
    }
    const first = this.state.projects.find((p) => p.workspace_id === workspace.id) ?? null;
    this.env.storage.write(ACTIVE_PROJECT_KEY, first?.id ?? "");
    this.commit({ activeProject: first });
  };

  refreshProjects = async (): Promise<void> => {
    const started = ++this.refreshStarted;
    const versionAtStart = this.selectionVersion;
    try {
      const [workspaces, projects] = await Promise.all([this.store.getAllWorkspaces(), this.store.getAllProjects()]);
      // Overlapping refreshes: the most recently started one that has
      // answered wins; an older answer arriving later is dropped.
      if (started < this.refreshApplied) return;
      this.refreshApplied = started;
      if (this.selectionVersion !== versionAtStart) this.keepSelection(workspaces, projects);
      else this.chooseSelection(workspaces, projects);
    } catch (error) {
      this.env.console.error("Failed to refresh projects:", error);
    }
  };

  // The user changed the selection while the lists were loading: keep that
  // selection and only bring its records up to date (a selected record that
  // is gone from the store is dropped).
  private keepSelection(workspaces: Workspace[], projects: Project[]): void {
    const { activeProject: prev, activeWorkspace: prevWs } = this.state;
    const activeProject = (prev && projects.find((p) => p.id === prev.id)) || null;
    const activeWorkspace = (prevWs && workspaces.find((w) => w.id === prevWs.id)) || null;
    this.commit({ workspaces, projects, activeProject, activeWorkspace });
  }

  private chooseSelection(workspaces: Workspace[], projects: Project[]): void {
    const { storage } = this.env;
    const previous = this.state.activeProject;
    const storedProjectId = storage.read(ACTIVE_PROJECT_KEY);
    const chosen =
      (previous && projects.find((p) => p.id === previous.id)) ||
      (storedProjectId && projects.find((p) => p.id === storedProjectId)) ||
      projects[0] ||
      null;

    let activeWorkspace: Workspace | null;
    if (chosen && chosen.workspace_id) {
      activeWorkspace = workspaces.find((w) => w.id === chosen.workspace_id) ?? null;
      storage.write(ACTIVE_WORKSPACE_KEY, activeWorkspace?.id ?? "");
    } else if (chosen) {
      activeWorkspace = null;
    } else {
      const storedWorkspaceId = storage.read(ACTIVE_WORKSPACE_KEY);
      activeWorkspace = (storedWorkspaceId && workspaces.find((w) => w.id === storedWorkspaceId)) || null;
    }
    this.commit({ workspaces, projects, activeProject: chosen, activeWorkspace });
  }

  // ---- store changes ----

  // The road of every store change: the store's call, the selection its
  // answer calls for, the reload of the lists, the selection after it. A
  // failure stops the road where it happened; with a `failure` text it is
  // written to the console.
  private async change<T>(failure: string | null, change: StoreChange<T>): Promise<Outcome<T>> {
    const version = this.selectionVersion;
    try {
      const answer = await change.call();
      if (change.goOn && !change.goOn(answer)) return { ok: true, answer };
      change.before?.(answer);
      await this.refreshProjects();
      change.after?.(answer, this.selectionVersion === version);
      return { ok: true, answer };
    } catch (error) {
      if (failure) this.env.console.error(failure, error);
      return { ok: false, error };
    }
  }

  // Changes a project's record; the reload brings the changed record into
  // the selection.
  updateProject = async (id: string, request: UpdateProjectRequest): Promise<Project | null> => {
    const outcome = await this.change("Failed to update project:", { call: () => this.store.updateProject(id, request) });
    return outcome.ok ? outcome.answer : null;
  };

  // A new project, made "active" at once and selected.
  createProject = async (name: string, color: string, workspaceId: string | null): Promise<void> => {
    const outcome = await this.change("Failed to create project:", {
      call: async () => {
        const created = await this.store.createProject({ name, color, workspace_id: workspaceId });
        return (await this.store.updateProject(created.id, { status: "active" })) ?? created;
      },
      after: (project) => this.setActiveProject(project),
    });
    if (outcome.ok) this.env.console.log("New project created:", outcome.answer, "blank");
  };

  // The one road of a project's deletion, for the header's Delete and the
  // sidebar's confirmed one: the store's delete, the reload, and no project
  // selected when the deleted one was active, unless the user has chosen
  // another meanwhile. With `onlyIfDeleted` the road stops when the store
  // deleted nothing; without it, it goes on whatever the store answered.
  removeProject = (id: string, onlyIfDeleted = false): Promise<Outcome<boolean>> => {
    const wasActive = this.state.activeProject?.id === id;
    return this.change(null, {
      call: () => this.store.deleteProject(id),
      goOn: (deleted) => deleted || !onlyIfDeleted,
      after: (_deleted, untouched) => {
        if (wasActive && untouched) this.setActiveProject(null);
      },
    });
  };

  deleteProject = async (id: string): Promise<void> => {
    const outcome = await this.removeProject(id);
    if (!outcome.ok) this.env.console.error("Failed to delete project:", outcome.error);
  };

  createWorkspace = async (request: CreateWorkspaceRequest): Promise<Workspace | null> => {
    const outcome = await this.change("Failed to create workspace:", {
      call: () => this.store.createWorkspace(request),
      after: (workspace, untouched) => {
        if (!untouched) return;
        this.selectionVersion++;
        const fresh = this.state.workspaces.find((w) => w.id === workspace.id) ?? workspace;
        this.env.storage.write(ACTIVE_WORKSPACE_KEY, fresh.id);
        this.env.storage.write(ACTIVE_PROJECT_KEY, "");
        this.commit({ activeWorkspace: fresh, activeProject: null });
      },
    });
    return outcome.ok ? outcome.answer : null;
  };

  updateWorkspace = async (id: string, request: UpdateWorkspaceRequest): Promise<Workspace | null> => {
    const outcome = await this.change("Failed to update workspace:", {
      call: () => this.store.updateWorkspace(id, request),
      after: (workspace) => {
        if (workspace && this.state.activeWorkspace?.id === workspace.id) this.commit({ activeWorkspace: workspace });
      },
    });
    return outcome.ok ? outcome.answer : null;
  };

  deleteWorkspace = async (id: string, deleteProjects: boolean): Promise<boolean> => {
    const previous = this.state.activeProject;
    const outcome = await this.change("Failed to delete workspace:", {
      call: () => this.store.deleteWorkspace(id, deleteProjects),
      goOn: (deleted) => deleted,
      before: () => {
        if (this.state.activeWorkspace?.id === id) {
          this.env.storage.write(ACTIVE_WORKSPACE_KEY, "");
          this.commit({ activeWorkspace: null });
        }
        if (deleteProjects && previous && previous.workspace_id === id && this.state.activeProject?.id === previous.id) {
          this.env.storage.write(ACTIVE_PROJECT_KEY, "");
          this.commit({ activeProject: null });
        }
      },
    });
    return outcome.ok && outcome.answer;
  };

  moveProjectToWorkspace = async (projectId: string, workspaceId: string | null): Promise<Project | null> => {
    const wasActive = this.state.activeProject?.id === projectId;
    const outcome = await this.change("Failed to move project:", {
      call: () => this.store.moveProject(projectId, { workspace_id: workspaceId }),
      after: (moved, untouched) => {
        if (moved && wasActive && untouched) this.setActiveProject(this.state.projects.find((p) => p.id === moved.id) ?? moved);
      },
    });
    return outcome.ok ? outcome.answer : null;
  };
}
