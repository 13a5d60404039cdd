// The project context: the views' handle on the one ProjectsController
// (frontend/flow/projects), which holds the lists of workspaces and projects,
// the selection and the active project's details. The selection survives
// restarts in the web view's local storage.
import * as React from "react";
import {
  ProjectsController,
  type CanvasFlush,
  type Outcome,
  type ProjectsView,
  type SelectionStorage,
} from "../flow/projects/controller";
import {
  ProjectApi,
  type CreateWorkspaceRequest,
  type Project,
  type UpdateProjectRequest,
  type UpdateWorkspaceRequest,
  type Workspace,
} from "../services/projectApi";

export { ACTIVE_PROJECT_KEY, ACTIVE_WORKSPACE_KEY } from "../flow/projects/controller";
export type { CanvasFlush, DetailsStatus } from "../flow/projects/controller";

// A store that cannot be read gives nothing to restore; one that cannot be
// written only loses the restore at the next start.
export const localSelectionStorage: SelectionStorage = {
  read(key) {
    try {
      return window.localStorage.getItem(key) ?? "";
    } catch {
      return "";
    }
  },
  write(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // (see above)
    }
  },
};

export interface ProjectContextValue extends ProjectsView {
  setActiveProject: (project: Project | null) => void;
  setActiveWorkspace: (workspace: Workspace | null) => void;
  refreshProjects: () => Promise<void>;
  // Loads the active project's details again (after they failed to load).
  reloadProjectDetails: () => Promise<void>;
  // The editor's flush, run before a project's details are read, so that the
  // read brings back the latest edits; returns its removal.
  registerCanvasFlush: (flush: CanvasFlush) => () => void;
  createProject: (name: string, color: string, workspaceId: string | null) => Promise<void>;
  updateProject: (id: string, request: UpdateProjectRequest) => Promise<Project | null>;
  deleteProject: (id: string) => Promise<void>;
  // The deletion's road with the store's answer handed back; with
  // `onlyIfDeleted` it stops when the store deleted nothing.
  removeProject: (id: string, onlyIfDeleted?: boolean) => Promise<Outcome<boolean>>;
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

export function ProjectProvider({ children }: { children: React.ReactNode }) {
  const [controller] = React.useState(() => new ProjectsController(ProjectApi, { storage: localSelectionStorage, console }));
  const view = React.useSyncExternalStore(controller.subscribe, controller.getView);

  // The first refresh, once, when the provider is first shown.
  React.useEffect(() => controller.start(), [controller]);

  // Re-created with the list so that consumers re-render with new counts.
  const getProjectsForWorkspace = React.useCallback(
    (workspaceId: string) => controller.projectsOf(workspaceId),
    [controller, view.projects],
  );

  const value = React.useMemo<ProjectContextValue>(
    () => ({
      ...view,
      setActiveProject: controller.setActiveProject,
      setActiveWorkspace: controller.setActiveWorkspace,
      refreshProjects: controller.refreshProjects,
      reloadProjectDetails: controller.reloadProjectDetails,
      registerCanvasFlush: controller.registerCanvasFlush,
      createProject: controller.createProject,
      updateProject: controller.updateProject,
      deleteProject: controller.deleteProject,
      removeProject: controller.removeProject,
      createWorkspace: controller.createWorkspace,
      updateWorkspace: controller.updateWorkspace,
      deleteWorkspace: controller.deleteWorkspace,
      moveProjectToWorkspace: controller.moveProjectToWorkspace,
      getProjectsForWorkspace,
    }),
    [controller, view, getProjectsForWorkspace],
  );

  return <ProjectContext.Provider value={value}>{children}</ProjectContext.Provider>;
}
