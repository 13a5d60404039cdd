// The front end's only road to the project store: one asynchronous operation
// per store command, results handed back unchanged and failures passed on as
// the command's bare message string. Records keep their snake_case keys.
import { invoke } from "./shell";

export type ProjectStatus = "draft" | "active" | "completed" | "archived";

export interface Project {
  id: string;
  name: string;
  description: string | null;
  color: string;
  status: ProjectStatus;
  created_at: string;
  updated_at: string;
  template_id: string | null;
  workspace_id: string | null;
}

export interface Workspace {
  id: string;
  name: string;
  description: string | null;
  color: string;
  created_at: string;
  updated_at: string;
}

export interface ProjectBlock {
  id: string;
  project_id: string;
  block_id: string;
  block_type: string;
  title: string;
  description: string;
  position_x: number;
  position_y: number;
  config: string;
  created_at: string;
  updated_at: string;
}

export interface ProjectConnection {
  id: string;
  project_id: string;
  from_block_id: string;
  from_connector_id: string;
  to_block_id: string;
  to_connector_id: string;
  created_at: string;
}

export interface ProjectWithDetails {
  project: Project;
  blocks: ProjectBlock[];
  connections: ProjectConnection[];
}

export interface RunRecord {
  id: string;
  project_id: string;
  timestamp: string;
  status: string;
  duration: number | null;
  records_extracted: number | null;
  trigger_type: string;
  schedule_name: string | null;
  error_message: string | null;
  output_files: string | null;
  metadata: string | null;
  created_at: string;
}

export interface OutputFile {
  file_type: string;
  size: number;
  url: string;
}

export interface RunMetadata {
  blocks_used: number;
  connections_used: number;
  retry_attempts?: number | null;
}

export interface ProjectExport {
  version: string;
  exported_at: string;
  project: { name: string; description?: string | null; color: string; template_id?: string | null };
  blocks: Array<{
    block_id: string;
    block_type: string;
    title: string;
    description: string;
    position_x: number;
    position_y: number;
    config: unknown;
  }>;
  connections: Array<{ from_block_id: string; from_connector_id: string; to_block_id: string; to_connector_id: string }>;
}

export interface CreateWorkspaceRequest {
  name: string;
  color: string;
  description?: string;
}
export interface UpdateWorkspaceRequest {
  name?: string;
  color?: string;
  description?: string;
}
export interface MoveProjectRequest {
  workspace_id: string | null;
}
export interface CreateProjectRequest {
  name: string;
  color: string;
  description?: string;
  template_id?: string;
  workspace_id?: string | null;
}
export interface UpdateProjectRequest {
  name?: string;
  description?: string;
  color?: string;
  status?: ProjectStatus;
  workspace_id?: string | null;
}
export interface CreateRunRecordRequest {
  project_id: string;
  trigger_type: string;
  schedule_name?: string;
}
export interface ImportProjectRequest {
  project_export: ProjectExport;
  new_project_name?: string;
  workspace_id?: string | null;
}

// A value a caller leaves unset is left out of the argument object, never sent as null.
function defined<T extends Record<string, unknown>>(args: T): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function withoutUnset<T extends object>(record: T): T {
  return defined(record as Record<string, unknown>) as T;
}

export const ProjectApi = {
  createWorkspace(request: CreateWorkspaceRequest): Promise<Workspace> {
    return invoke("create_workspace", { request: withoutUnset(request) });
  },
  getAllWorkspaces(): Promise<Workspace[]> {
    return invoke("get_all_workspaces");
  },
  updateWorkspace(id: string, request: UpdateWorkspaceRequest): Promise<Workspace | null> {
    return invoke("update_workspace", { id, request: withoutUnset(request) });
  },
  deleteWorkspace(id: string, deleteProjects: boolean): Promise<boolean> {
    return invoke("delete_workspace", { id, deleteProjects });
  },
  moveProject(id: string, request: MoveProjectRequest): Promise<Project | null> {
    return invoke("move_project", { id, request });
  },
  createProject(request: CreateProjectRequest): Promise<Project> {
    return invoke("create_project", { request: withoutUnset(request) });
  },
  getAllProjects(): Promise<Project[]> {
    return invoke("get_all_projects");
  },
  updateProject(id: string, request: UpdateProjectRequest): Promise<Project | null> {
    return invoke("update_project", { id, request: withoutUnset(request) });
  },
  deleteProject(id: string): Promise<boolean> {
    return invoke("delete_project", { id });
  },
  getProjectWithDetails(id: string): Promise<ProjectWithDetails | null> {
    return invoke("get_project_with_details", { id });
  },
  saveProjectCanvas(projectId: string, blocks: ProjectBlock[], connections: ProjectConnection[]): Promise<null> {
    return invoke("save_project_canvas", { projectId, blocks, connections });
  },
  getProjectRunHistory(projectId: string): Promise<RunRecord[]> {
    return invoke("get_project_run_history", { projectId });
  },
  createRunRecord(request: CreateRunRecordRequest): Promise<RunRecord> {
    return invoke("create_run_record", { request: withoutUnset(request) });
  },
  updateRunRecord(
    runId: string,
    status: string,
    duration: number,
    recordsExtracted: number,
    errorMessage: string | undefined,
    outputFiles: OutputFile[],
    metadata: RunMetadata,
  ): Promise<null> {
    return invoke(
      "update_run_record",
      defined({ runId, status, duration, recordsExtracted, errorMessage, outputFiles, metadata }),
    );
  },
  storeRunScrapedData(runId: string, data: unknown): Promise<null> {
    return invoke("store_run_scraped_data", { runId, data });
  },
  exportProject(projectId: string): Promise<ProjectExport | null> {
    return invoke("export_project", { projectId });
  },
  importProject(request: ImportProjectRequest): Promise<Project> {
    return invoke("import_project", { request: withoutUnset(request) });
  },
};
