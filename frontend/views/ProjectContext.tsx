// The shared picture of the project store and the user's selection: lists of
// workspaces and projects, the active workspace and project, and the loaded
// canvas rows of the active project. The selection survives restarts through
// two local-storage keys.
import * as React from "react";
import {
  ProjectApi,
  type CreateWorkspaceRequest,
  type Project,
  type ProjectWithDetails,
  type UpdateProjectRequest,
  type UpdateWorkspaceRequest,
  type Workspace,
} from "../services/projectApi";

export const ACTIVE_PROJECT_KEY = "activeProjectId";
export const ACTIVE_WORKSPACE_KEY = "activeWorkspaceId";

function readKey(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A store that cannot be written only loses the restore at the next start.
  }
}

// How the active project's details stand: "none" without an active project,
// "loading" until its details have arrived, "failed" when they could not be
// loaded or came back empty (no details of it are held then).
export type DetailsStatus = "none" | "loading" | "loaded" | "failed";

// Stores what the canvas editor holds of a project's canvas and has not
// stored yet; resolves once that is done (or has failed).
export type CanvasFlush = (projectId: string) => Promise<void>;

export interface ProjectContextValue {
  activeProject: Project | null;
  activeWorkspace: Workspace | null;
  projectDetails: ProjectWithDetails | null;
  detailsStatus: DetailsStatus;
  projects: Project[];
  workspaces: Workspace[];
  standaloneProjects: Project[];
  activeWorkspaceProjects: Project[];
  setActiveProject: (project: Project | null) => void;
  setActiveWorkspace: (workspace: Workspace | null) => void;
  refreshProjects: () => Promise<void>;
  // Loads the active project's details again (after they failed to load).
  reloadProjectDetails: () => Promise<void>;
  // The editor's flush, run before a project's details are read, so that the
  // read brings back the latest edits; returns its removal.
  registerCanvasFlush: (flush: CanvasFlush) => () => void;
  updateProject: (id: string, request: UpdateProjectRequest) => Promise<Project | null>;
  deleteProject: (id: string) => Promise<void>;
  createWorkspace: (request: CreateWorkspaceRequest) => Promise<Workspace | null>;
  updateWorkspace: (id: string, request: UpdateWorkspaceRequest) => Promise<Workspace | null>;
  deleteWorkspace: (id: string, deleteProjects: boolean) => Promise<boolean>;
  moveProjectToWorkspace: (projectId: string, workspaceId: string | null) => Promise<Project | null>;
  getProjectsForWorkspace: (workspaceId: string) => Project[];
}

const ProjectContext = React.createContext<ProjectContextValue | null>(null);

export function useProject(): ProjectContextValue {
  const ctx = React.useContext(ProjectContext);
  if (!ctx) throw new Error("useProject must be used within a ProjectProvider");
  return ctx;
}

interface State {
  activeProject: Project | null;
  activeWorkspace: Workspace | null;
  projectDetails: ProjectWithDetails | null;
  detailsStatus: DetailsStatus;
  projects: Project[];
  workspaces: Workspace[];
}

const initialState: State = {
  activeProject: null,
  activeWorkspace: null,
  projectDetails: null,
  detailsStatus: "none",
  projects: [],
  workspaces: [],
};

const isStandalone = (p: Project) => !p.workspace_id;

export function ProjectProvider({ children }: { children: React.ReactNode }) {
  const [state, setState] = React.useState<State>(initialState);
  // The current state, readable at once by asynchronous steps.
  const current = React.useRef<State>(initialState);
  // Bumped by every change of the selection, so that a late answer can tell
  // whether the selection it started from is still the one on screen.
  const selectionVersion = React.useRef(0);
  const refreshStarted = React.useRef(0);
  const refreshApplied = React.useRef(0);
  const detailsRequest = React.useRef(0);
  const canvasFlush = React.useRef<CanvasFlush | null>(null);

  const loadProjectDetails = async (project: Project | null) => {
    const request = ++detailsRequest.current;
    if (!project) return;
    // A late answer for a project that is no longer active is dropped.
    const stale = () => request !== detailsRequest.current || current.current.activeProject?.id !== project.id;
    const held = () => current.current.projectDetails?.project?.id === project.id;
    try {
      // Edits the editor has not stored yet are stored first: read before
      // them, the canvas would come back without them.
      const flush = canvasFlush.current;
      if (flush) {
        await flush(project.id).catch(() => undefined);
        if (stale()) return;
      }
      const details = await ProjectApi.getProjectWithDetails(project.id);
      if (stale()) return;
      const found = details && details.project?.id === project.id;
      if (!found) console.error("Failed to load project details:", `no details of project ${project.id}`);
      current.current = { ...current.current, projectDetails: details, detailsStatus: found ? "loaded" : "failed" };
      setState(current.current);
    } catch (error) {
      console.error("Failed to load project details:", error);
      if (stale()) return;
      // Details already held of this project stay in use.
      if (!held()) {
        current.current = { ...current.current, detailsStatus: "failed" };
        setState(current.current);
      }
    }
  };

  const commit = React.useCallback((patch: Partial<State>) => {
    const prev = current.current;
    const next = { ...prev, ...patch };
    if ("activeProject" in patch && patch.activeProject !== prev.activeProject) {
      // The details always belong to the active project: a different project
      // starts without details until its own have loaded.
      if (!next.activeProject || next.activeProject.id !== prev.activeProject?.id) next.projectDetails = null;
      if (!next.activeProject) next.detailsStatus = "none";
      else if (next.projectDetails?.project?.id !== next.activeProject.id) next.detailsStatus = "loading";
    }
    current.current = next;
    setState(next);
    if ("activeProject" in patch && patch.activeProject !== prev.activeProject) {
      void loadProjectDetails(next.activeProject);
    }
  }, []);

  const selectProject = React.useCallback(
    (project: Project | null) => {
      selectionVersion.current++;
      writeKey(ACTIVE_PROJECT_KEY, project?.id ?? "");
      if (!project) {
        commit({ activeProject: null });
        return;
      }
      if (project.workspace_id) {
        const workspace = current.current.workspaces.find((w) => w.id === project.workspace_id) ?? null;
        writeKey(ACTIVE_WORKSPACE_KEY, workspace?.id ?? "");
        commit({ activeProject: project, activeWorkspace: workspace });
      } else {
        writeKey(ACTIVE_WORKSPACE_KEY, "");
        commit({ activeProject: project, activeWorkspace: null });
      }
    },
    [commit],
  );

  const selectWorkspace = React.useCallback(
    (workspace: Workspace | null) => {
      selectionVersion.current++;
      writeKey(ACTIVE_WORKSPACE_KEY, workspace?.id ?? "");
      commit({ activeWorkspace: workspace });
      if (!workspace) {
        selectProject(current.current.projects.find(isStandalone) ?? null);
        return;
      }
      const first = current.current.projects.find((p) => p.workspace_id === workspace.id) ?? null;
      writeKey(ACTIVE_PROJECT_KEY, first?.id ?? "");
      commit({ activeProject: first });
    },
    [commit, selectProject],
  );

  const refreshProjects = React.useCallback(async () => {
    const started = ++refreshStarted.current;
    const versionAtStart = selectionVersion.current;
    try {
      const [workspaces, projects] = await Promise.all([ProjectApi.getAllWorkspaces(), ProjectApi.getAllProjects()]);
      // Overlapping refreshes: the most recently started one that has
      // answered wins; an older answer arriving later is dropped.
      if (started < refreshApplied.current) return;
      refreshApplied.current = started;

      const previous = current.current.activeProject;
      if (selectionVersion.current !== versionAtStart) {
        // The user changed the selection while the lists were loading: keep
        // that selection and only bring its records up to date.
        // (A selected record that is gone from the store is dropped.)
        const activeProject = (previous && projects.find((p) => p.id === previous.id)) || null;
        const prevWs = current.current.activeWorkspace;
        const activeWorkspace = (prevWs && workspaces.find((w) => w.id === prevWs.id)) || null;
        commit({ workspaces, projects, activeProject, activeWorkspace });
        return;
      }

      const storedProjectId = readKey(ACTIVE_PROJECT_KEY);
      const chosen =
        (previous && projects.find((p) => p.id === previous.id)) ||
        (storedProjectId && projects.find((p) => p.id === storedProjectId)) ||
        projects[0] ||
        null;

      let activeWorkspace: Workspace | null;
      if (chosen && chosen.workspace_id) {
        activeWorkspace = workspaces.find((w) => w.id === chosen.workspace_id) ?? null;
        writeKey(ACTIVE_WORKSPACE_KEY, activeWorkspace?.id ?? "");
      } else if (chosen) {
        activeWorkspace = null;
      } else {
        const storedWorkspaceId = readKey(ACTIVE_WORKSPACE_KEY);
        activeWorkspace = (storedWorkspaceId && workspaces.find((w) => w.id === storedWorkspaceId)) || null;
      }
      commit({ workspaces, projects, activeProject: chosen, activeWorkspace });
    } catch (error) {
      console.error("Failed to refresh projects:", error);
    }
  }, [commit]);

  // Changes a project's record and reloads the lists, which bring the
  // changed record into the selection.
  const updateProject = React.useCallback(
    async (id: string, request: UpdateProjectRequest) => {
      try {
        const updated = await ProjectApi.updateProject(id, request);
        await refreshProjects();
        return updated;
      } catch (error) {
        console.error("Failed to update project:", error);
        return null;
      }
    },
    [refreshProjects],
  );

  const deleteProject = React.useCallback(
    async (id: string) => {
      const wasActive = current.current.activeProject?.id === id;
      const versionBefore = selectionVersion.current;
      try {
        await ProjectApi.deleteProject(id);
        await refreshProjects();
        if (wasActive && selectionVersion.current === versionBefore) selectProject(null);
      } catch (error) {
        console.error("Failed to delete project:", error);
      }
    },
    [refreshProjects, selectProject],
  );

  const createWorkspace = React.useCallback(
    async (request: CreateWorkspaceRequest) => {
      const versionBefore = selectionVersion.current;
      try {
        const workspace = await ProjectApi.createWorkspace(request);
        await refreshProjects();
        if (selectionVersion.current === versionBefore) {
          selectionVersion.current++;
          const fresh = current.current.workspaces.find((w) => w.id === workspace.id) ?? workspace;
          writeKey(ACTIVE_WORKSPACE_KEY, fresh.id);
          writeKey(ACTIVE_PROJECT_KEY, "");
          commit({ activeWorkspace: fresh, activeProject: null });
        }
        return workspace;
      } catch (error) {
        console.error("Failed to create workspace:", error);
        return null;
      }
    },
    [commit, refreshProjects],
  );

  const updateWorkspace = React.useCallback(
    async (id: string, request: UpdateWorkspaceRequest) => {
      try {
        const workspace = await ProjectApi.updateWorkspace(id, request);
        await refreshProjects();
        if (workspace && current.current.activeWorkspace?.id === workspace.id) {
          commit({ activeWorkspace: workspace });
        }
        return workspace;
      } catch (error) {
        console.error("Failed to update workspace:", error);
        return null;
      }
    },
    [commit, refreshProjects],
  );

  const deleteWorkspace = React.useCallback(
    async (id: string, deleteProjects: boolean) => {
      const previous = current.current.activeProject;
      try {
        const deleted = await ProjectApi.deleteWorkspace(id, deleteProjects);
        if (!deleted) return false;
        if (current.current.activeWorkspace?.id === id) {
          writeKey(ACTIVE_WORKSPACE_KEY, "");
          commit({ activeWorkspace: null });
        }
        if (deleteProjects && previous && previous.workspace_id === id && current.current.activeProject?.id === previous.id) {
          writeKey(ACTIVE_PROJECT_KEY, "");
          commit({ activeProject: null });
        }
        await refreshProjects();
        return true;
      } catch (error) {
        console.error("Failed to delete workspace:", error);
        return false;
      }
    },
    [commit, refreshProjects],
  );

  const moveProjectToWorkspace = React.useCallback(
    async (projectId: string, workspaceId: string | null) => {
      const wasActive = current.current.activeProject?.id === projectId;
      const versionBefore = selectionVersion.current;
      try {
        const moved = await ProjectApi.moveProject(projectId, { workspace_id: workspaceId });
        await refreshProjects();
        if (moved && wasActive && selectionVersion.current === versionBefore) {
          selectProject(current.current.projects.find((p) => p.id === moved.id) ?? moved);
        }
        return moved;
      } catch (error) {
        console.error("Failed to move project:", error);
        return null;
      }
    },
    [refreshProjects, selectProject],
  );

  const reloadProjectDetails = React.useCallback(async () => {
    const project = current.current.activeProject;
    if (!project) return;
    if (current.current.detailsStatus === "failed") {
      current.current = { ...current.current, detailsStatus: "loading" };
      setState(current.current);
    }
    await loadProjectDetails(project);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const registerCanvasFlush = React.useCallback((flush: CanvasFlush) => {
    canvasFlush.current = flush;
    return () => {
      if (canvasFlush.current === flush) canvasFlush.current = null;
    };
  }, []);

  const getProjectsForWorkspace = React.useCallback(
    (workspaceId: string) => current.current.projects.filter((p) => p.workspace_id === workspaceId),
    // Re-created with the list so that consumers re-render with new counts.
    [state.projects],
  );

  // The first refresh, once, when the provider is first shown.
  const started = React.useRef(false);
  React.useEffect(() => {
    if (started.current) return;
    started.current = true;
    void refreshProjects();
  }, [refreshProjects]);

  const value = React.useMemo<ProjectContextValue>(() => {
    const standaloneProjects = state.projects.filter(isStandalone);
    const activeWorkspaceProjects = state.activeWorkspace
      ? state.projects.filter((p) => p.workspace_id === state.activeWorkspace!.id)
      : standaloneProjects;
    return {
      ...state,
      standaloneProjects,
      activeWorkspaceProjects,
      setActiveProject: selectProject,
      setActiveWorkspace: selectWorkspace,
      refreshProjects,
      reloadProjectDetails,
      registerCanvasFlush,
      updateProject,
      deleteProject,
      createWorkspace,
      updateWorkspace,
      deleteWorkspace,
      moveProjectToWorkspace,
      getProjectsForWorkspace,
    };
  }, [
    state,
    selectProject,
    selectWorkspace,
    refreshProjects,
    reloadProjectDetails,
    registerCanvasFlush,
    updateProject,
    deleteProject,
    createWorkspace,
    updateWorkspace,
    deleteWorkspace,
    moveProjectToWorkspace,
    getProjectsForWorkspace,
  ]);

  return <ProjectContext.Provider value={value}>{children}</ProjectContext.Provider>;
}
