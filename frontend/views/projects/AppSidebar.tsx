import * as React from "react";
import { Download, Ellipsis, FolderPlus, MoveRight, Pencil, Plus, Trash2, Upload } from "lucide-react";
import { ProjectApi, type Project, type Workspace } from "../../services/projectApi";
import { Button } from "../../theme/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from "../../theme/ui/dropdown-menu";
import {
  Sidebar,
  SidebarContent,
  SidebarGroup,
  SidebarGroupLabel,
  SidebarHeader,
  SidebarMenu,
  SidebarMenuAction,
  SidebarMenuButton,
  SidebarMenuItem,
} from "../../theme/ui/sidebar";
import { ImportProjectDialog } from "./ImportProjectDialog";
import { NewProjectDialog } from "./NewProjectDialog";
import { colorHex } from "./colors";
import { DeleteProjectConfirm, DeleteWorkspaceConfirm } from "./DeleteConfirmations";
import { WorkspaceDialog } from "./WorkspaceDialog";
import { downloadProjectExport } from "./projectFiles";
import { useProject } from "../ProjectContext";
import { capitalize, formatLastModified } from "../format";

// Errors of the front end's own carry their message; a back-end rejection is a bare string.
const messageOr = (error: unknown) => (error instanceof Error ? error.message : "Unknown error");

function Dot({ color, muted }: { color?: string; muted?: boolean }) {
  return (
    <span
      className={muted ? "size-2 shrink-0 rounded-full bg-muted-foreground" : "size-2 shrink-0 rounded-full"}
      style={muted ? undefined : { backgroundColor: colorHex(color) }}
    />
  );
}

export function AppSidebar() {
  const {
    activeProject,
    activeWorkspace,
    activeWorkspaceProjects,
    standaloneProjects,
    workspaces,
    setActiveProject,
    setActiveWorkspace,
    refreshProjects,
    createProject,
    moveProjectToWorkspace,
    getProjectsForWorkspace,
  } = useProject();

  const [projectToDelete, setProjectToDelete] = React.useState<Project | null>(null);
  const [workspaceToDelete, setWorkspaceToDelete] = React.useState<Workspace | null>(null);
  const [workspaceDialogOpen, setWorkspaceDialogOpen] = React.useState(false);
  const [editingWorkspace, setEditingWorkspace] = React.useState<Workspace | null>(null);
  // Each opening of the workspace dialog starts it afresh.
  const [workspaceDialogKey, setWorkspaceDialogKey] = React.useState(0);

  const defaultWorkspaceId = activeWorkspace?.id ?? null;

  const openWorkspaceDialog = (workspace: Workspace | null) => {
    setEditingWorkspace(workspace);
    setWorkspaceDialogKey((k) => k + 1);
    setWorkspaceDialogOpen(true);
  };

  const exportProject = async (project: Project) => {
    try {
      const doc = await ProjectApi.exportProject(project.id);
      if (!doc) {
        window.alert("Failed to export project");
        return;
      }
      downloadProjectExport(doc);
      console.log("Project exported successfully:", project.name);
    } catch (error) {
      console.error("Export error:", error);
      window.alert(`Failed to export project: ${messageOr(error)}`);
    }
  };

  const moveProject = async (project: Project, workspaceId: string | null) => {
    const moved = await moveProjectToWorkspace(project.id, workspaceId);
    if (moved) setActiveProject(moved);
  };

  const projectsLabel = activeWorkspace ? `${activeWorkspace.name} Projects` : "Standalone Projects";

  return (
    <Sidebar>
      <SidebarHeader className="border-b border-sidebar-border">
        <img src="/logo.png" alt="Quenvart Logo" className="w-40" />
        <div className="flex gap-2">
          <NewProjectDialog onProjectCreate={createProject} workspaces={workspaces} defaultWorkspaceId={defaultWorkspaceId}>
            <Button variant="outline" size="sm" className="h-7 flex-1">
              <Plus /> New
            </Button>
          </NewProjectDialog>
          <ImportProjectDialog
            onImportSuccess={refreshProjects}
            workspaces={workspaces}
            defaultWorkspaceId={defaultWorkspaceId}
            trigger={
              <Button variant="outline" size="sm" className="h-7 flex-1">
                <Upload /> Import
              </Button>
            }
          />
        </div>
        <Button variant="secondary" size="sm" className="h-7 w-full" onClick={() => openWorkspaceDialog(null)}>
          <FolderPlus /> New Workspace
        </Button>
      </SidebarHeader>

      <SidebarContent>
        <SidebarGroup>
          <SidebarGroupLabel>Workspaces</SidebarGroupLabel>
          <SidebarMenu>
            <SidebarMenuItem>
              <SidebarMenuButton isActive={!activeWorkspace} onClick={() => setActiveWorkspace(null)} className="pr-2">
                <Dot muted />
                <div className="flex min-w-0 flex-col">
                  <span className="truncate">Standalone Projects</span>
                  <span className="text-xs text-muted-foreground">{standaloneProjects.length} projects</span>
                </div>
              </SidebarMenuButton>
            </SidebarMenuItem>
            {workspaces.map((workspace) => (
              <SidebarMenuItem key={workspace.id}>
                <SidebarMenuButton isActive={activeWorkspace?.id === workspace.id} onClick={() => setActiveWorkspace(workspace)}>
                  <Dot color={workspace.color} />
                  <div className="flex min-w-0 flex-col">
                    <span className="truncate">{workspace.name}</span>
                    <span className="text-xs text-muted-foreground">{getProjectsForWorkspace(workspace.id).length} projects</span>
                  </div>
                </SidebarMenuButton>
                <DropdownMenu modal={false}>
                  <DropdownMenuTrigger asChild>
                    <SidebarMenuAction aria-label={`Workspace actions for ${workspace.name}`} onClick={(e) => e.stopPropagation()}>
                      <Ellipsis />
                    </SidebarMenuAction>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent align="end" className="w-48">
                    <DropdownMenuItem onSelect={() => openWorkspaceDialog(workspace)}>
                      <Pencil /> Edit Workspace
                    </DropdownMenuItem>
                    <DropdownMenuSeparator />
                    <DropdownMenuItem variant="destructive" onSelect={() => setWorkspaceToDelete(workspace)}>
                      <Trash2 /> Delete Workspace
                    </DropdownMenuItem>
                  </DropdownMenuContent>
                </DropdownMenu>
              </SidebarMenuItem>
            ))}
          </SidebarMenu>
        </SidebarGroup>

        <SidebarGroup>
          <SidebarGroupLabel>{projectsLabel}</SidebarGroupLabel>
          {activeWorkspaceProjects.length === 0 ? (
            <p className="px-2 py-4 text-center text-xs text-muted-foreground">
              {activeWorkspace ? "No projects in this workspace yet." : "No standalone projects yet."}
            </p>
          ) : (
            <SidebarMenu>
              {activeWorkspaceProjects.map((project) => (
                <SidebarMenuItem key={project.id}>
                  <SidebarMenuButton isActive={activeProject?.id === project.id} onClick={() => setActiveProject(project)}>
                    <Dot color={project.color} />
                    <div className="flex min-w-0 flex-col">
                      <span className="truncate">{project.name}</span>
                      <span className="text-xs text-muted-foreground">
                        {formatLastModified(project.updated_at)}
                        <span className="mx-1">•</span>
                        {capitalize(project.status)}
                      </span>
                    </div>
                  </SidebarMenuButton>
                  <DropdownMenu modal={false}>
                    <DropdownMenuTrigger asChild>
                      <SidebarMenuAction aria-label={`Project actions for ${project.name}`} onClick={(e) => e.stopPropagation()}>
                        <Ellipsis />
                      </SidebarMenuAction>
                    </DropdownMenuTrigger>
                    <DropdownMenuContent align="end" className="w-52">
                      <DropdownMenuSub>
                        <DropdownMenuSubTrigger>
                          <MoveRight /> Move to
                        </DropdownMenuSubTrigger>
                        <DropdownMenuSubContent className="w-52">
                          <DropdownMenuItem disabled={!project.workspace_id} onSelect={() => void moveProject(project, null)}>
                            Standalone Projects
                          </DropdownMenuItem>
                          {workspaces.map((workspace) => (
                            <DropdownMenuItem
                              key={workspace.id}
                              disabled={project.workspace_id === workspace.id}
                              onSelect={() => void moveProject(project, workspace.id)}
                            >
                              {workspace.name}
                            </DropdownMenuItem>
                          ))}
                        </DropdownMenuSubContent>
                      </DropdownMenuSub>
                      <DropdownMenuSeparator />
                      <DropdownMenuItem onSelect={() => void exportProject(project)}>
                        <Download /> Export Project
                      </DropdownMenuItem>
                      <DropdownMenuSeparator />
                      <DropdownMenuItem variant="destructive" onSelect={() => setProjectToDelete(project)}>
                        <Trash2 /> Delete Project
                      </DropdownMenuItem>
                    </DropdownMenuContent>
                  </DropdownMenu>
                </SidebarMenuItem>
              ))}
            </SidebarMenu>
          )}
        </SidebarGroup>
      </SidebarContent>

      <WorkspaceDialog key={workspaceDialogKey} open={workspaceDialogOpen} onOpenChange={setWorkspaceDialogOpen} workspace={editingWorkspace} />
      <DeleteProjectConfirm project={projectToDelete} onClose={() => setProjectToDelete(null)} />
      <DeleteWorkspaceConfirm workspace={workspaceToDelete} onClose={() => setWorkspaceToDelete(null)} />
    </Sidebar>
  );
}
