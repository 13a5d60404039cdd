import * as React from "react";
import { Download, Ellipsis, Folder, FolderPlus, MoveRight, Pencil, Plus, Trash2, Upload } from "lucide-react";
import { ProjectApi, type Project, type Workspace } from "../../services/projectApi";
import {
  AlertDialog,
  AlertDialogButton,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../theme/ui/alert-dialog";
import { Button } from "../../theme/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../theme/ui/dialog";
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
import { Input } from "../../theme/ui/input";
import { Label } from "../../theme/ui/label";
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
import { DEFAULT_COLOR, Swatches, colorHex } from "./colors";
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
    removeProject,
    createWorkspace,
    updateWorkspace,
    deleteWorkspace,
    moveProjectToWorkspace,
    getProjectsForWorkspace,
  } = useProject();

  const [projectToDelete, setProjectToDelete] = React.useState<Project | null>(null);
  const [workspaceToDelete, setWorkspaceToDelete] = React.useState<Workspace | null>(null);
  const [workspaceDialogOpen, setWorkspaceDialogOpen] = React.useState(false);
  const [editingWorkspace, setEditingWorkspace] = React.useState<Workspace | null>(null);
  const [workspaceName, setWorkspaceName] = React.useState("");
  const [workspaceColor, setWorkspaceColor] = React.useState(DEFAULT_COLOR);
  const [deletingProject, setDeletingProject] = React.useState(false);
  const [deletingWorkspace, setDeletingWorkspace] = React.useState(false);
  // Guards read synchronously, so that a second press during a deletion does nothing.
  const deletingProjectRef = React.useRef(false);
  const deletingWorkspaceRef = React.useRef(false);

  const defaultWorkspaceId = activeWorkspace?.id ?? null;

  const openWorkspaceDialog = (workspace: Workspace | null) => {
    setEditingWorkspace(workspace);
    setWorkspaceName(workspace?.name ?? "");
    setWorkspaceColor(workspace?.color ?? DEFAULT_COLOR);
    setWorkspaceDialogOpen(true);
  };

  const saveWorkspace = async () => {
    const name = workspaceName.trim();
    if (!name) return;
    if (editingWorkspace) {
      await updateWorkspace(editingWorkspace.id, { name, color: workspaceColor });
    } else {
      await createWorkspace({ name, color: workspaceColor });
    }
    setWorkspaceDialogOpen(false);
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

  const confirmDeleteProject = async () => {
    const project = projectToDelete;
    if (!project || deletingProjectRef.current) return;
    deletingProjectRef.current = true;
    setDeletingProject(true);
    try {
      // The context's road: the reload, and no project active when this one was.
      const outcome = await removeProject(project.id, true);
      if (!outcome.ok) {
        console.error("Delete error:", outcome.error);
        window.alert(`Failed to delete project: ${messageOr(outcome.error)}`);
      } else if (outcome.answer) {
        console.log("Project deleted successfully:", project.name);
      } else {
        window.alert("Failed to delete project");
      }
    } finally {
      deletingProjectRef.current = false;
      setDeletingProject(false);
      setProjectToDelete(null);
    }
  };

  const confirmDeleteWorkspace = async (deleteProjects: boolean) => {
    const workspace = workspaceToDelete;
    if (!workspace || deletingWorkspaceRef.current) return;
    deletingWorkspaceRef.current = true;
    setDeletingWorkspace(true);
    try {
      const deleted = await deleteWorkspace(workspace.id, deleteProjects);
      if (!deleted) window.alert("Failed to delete workspace");
    } finally {
      deletingWorkspaceRef.current = false;
      setDeletingWorkspace(false);
      setWorkspaceToDelete(null);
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

      <Dialog open={workspaceDialogOpen} onOpenChange={setWorkspaceDialogOpen}>
        <DialogContent className="sm:max-w-md">
          <DialogHeader>
            <DialogTitle>{editingWorkspace ? "Edit Workspace" : "New Workspace"}</DialogTitle>
            <DialogDescription>Workspaces group related projects. Projects can also stay standalone.</DialogDescription>
          </DialogHeader>
          <div className="grid gap-4">
            <div className="grid gap-2">
              <Label htmlFor="workspace-name">Workspace Name</Label>
              <Input
                id="workspace-name"
                placeholder="e.g., Client Research"
                value={workspaceName}
                onChange={(e) => setWorkspaceName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void saveWorkspace();
                }}
              />
            </div>
            <div className="grid gap-2">
              <Label>
                <Folder className="size-4" /> Workspace Color
              </Label>
              <Swatches
                value={workspaceColor}
                onChange={setWorkspaceColor}
                withCheck={false}
                label={(c) => `Select workspace color ${c}`}
              />
            </div>
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={() => setWorkspaceDialogOpen(false)}>
              Cancel
            </Button>
            <Button onClick={() => void saveWorkspace()} disabled={!workspaceName.trim()}>
              {editingWorkspace ? "Save Workspace" : "Create Workspace"}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <AlertDialog
        open={projectToDelete !== null}
        onOpenChange={(open) => {
          if (!open && !deletingProjectRef.current) setProjectToDelete(null);
        }}
      >
        <AlertDialogContent
          onOverlayClick={() => {
            if (!deletingProjectRef.current) setProjectToDelete(null);
          }}
        >
          <AlertDialogHeader>
            <AlertDialogTitle>Delete project?</AlertDialogTitle>
            <AlertDialogDescription>
              This will permanently delete &quot;{projectToDelete?.name}&quot;. This action cannot be undone.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogButton disabled={deletingProject} onClick={() => setProjectToDelete(null)}>
              Cancel
            </AlertDialogButton>
            <AlertDialogButton variant="destructive" disabled={deletingProject} onClick={() => void confirmDeleteProject()}>
              {deletingProject ? "Deleting..." : "Delete project"}
            </AlertDialogButton>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>

      <AlertDialog
        open={workspaceToDelete !== null}
        onOpenChange={(open) => {
          if (!open && !deletingWorkspaceRef.current) setWorkspaceToDelete(null);
        }}
      >
        <AlertDialogContent
          onOverlayClick={() => {
            if (!deletingWorkspaceRef.current) setWorkspaceToDelete(null);
          }}
        >
          <AlertDialogHeader>
            <AlertDialogTitle>Delete workspace?</AlertDialogTitle>
            <AlertDialogDescription>
              Choose what should happen to projects inside &quot;{workspaceToDelete?.name}&quot;.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogButton disabled={deletingWorkspace} onClick={() => setWorkspaceToDelete(null)}>
              Cancel
            </AlertDialogButton>
            <AlertDialogButton disabled={deletingWorkspace} onClick={() => void confirmDeleteWorkspace(false)}>
              Keep projects
            </AlertDialogButton>
            <AlertDialogButton
              variant="destructive"
              disabled={deletingWorkspace}
              onClick={() => void confirmDeleteWorkspace(true)}
            >
              Delete projects too
            </AlertDialogButton>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </Sidebar>
  );
}
