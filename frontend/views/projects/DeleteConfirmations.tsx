// The two delete confirmations of the sidebar: a project's, and a
// workspace's (keeping its projects or deleting them too). A second press
// while a deletion runs does nothing; the confirmation closes when it ends.
import * as React from "react";
import type { Project, Workspace } from "../../services/projectApi";
import {
  AlertDialog,
  AlertDialogButton,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../theme/ui/alert-dialog";
import { useProject } from "../ProjectContext";

// Errors of the front end's own carry their message; a back-end rejection is a bare string.
const messageOr = (error: unknown) => (error instanceof Error ? error.message : "Unknown error");

// One deletion at a time: the guard is read synchronously, the flag drawn.
function useDeletion() {
  const [deleting, setDeleting] = React.useState(false);
  const running = React.useRef(false);
  const run = async (work: () => Promise<void>, done: () => void) => {
    if (running.current) return;
    running.current = true;
    setDeleting(true);
    try {
      await work();
    } finally {
      running.current = false;
      setDeleting(false);
      done();
    }
  };
  return { deleting, running, run };
}

export function DeleteProjectConfirm({ project: projectToDelete, onClose }: { project: Project | null; onClose: () => void }) {
  const { removeProject } = useProject();
  const { deleting: deletingProject, running: deletingProjectRef, run } = useDeletion();

  const confirmDeleteProject = async () => {
    const project = projectToDelete;
    if (!project) return;
    await run(async () => {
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
    }, onClose);
  };

  return (
    <AlertDialog
      open={projectToDelete !== null}
      onOpenChange={(open) => {
        if (!open && !deletingProjectRef.current) onClose();
      }}
    >
      <AlertDialogContent
        onOverlayClick={() => {
          if (!deletingProjectRef.current) onClose();
        }}
      >
        <AlertDialogHeader>
          <AlertDialogTitle>Delete project?</AlertDialogTitle>
          <AlertDialogDescription>
            This will permanently delete &quot;{projectToDelete?.name}&quot;. This action cannot be undone.
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogButton disabled={deletingProject} onClick={() => onClose()}>
            Cancel
          </AlertDialogButton>
          <AlertDialogButton variant="destructive" disabled={deletingProject} onClick={() => void confirmDeleteProject()}>
            {deletingProject ? "Deleting..." : "Delete project"}
          </AlertDialogButton>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

export function DeleteWorkspaceConfirm({ workspace: workspaceToDelete, onClose }: { workspace: Workspace | null; onClose: () => void }) {
  const { deleteWorkspace } = useProject();
  const { deleting: deletingWorkspace, running: deletingWorkspaceRef, run } = useDeletion();

  const confirmDeleteWorkspace = async (deleteProjects: boolean) => {
    const workspace = workspaceToDelete;
    if (!workspace) return;
    await run(async () => {
      const deleted = await deleteWorkspace(workspace.id, deleteProjects);
      if (!deleted) window.alert("Failed to delete workspace");
    }, onClose);
  };

  return (
    <AlertDialog
      open={workspaceToDelete !== null}
      onOpenChange={(open) => {
        if (!open && !deletingWorkspaceRef.current) onClose();
      }}
    >
      <AlertDialogContent
        onOverlayClick={() => {
          if (!deletingWorkspaceRef.current) onClose();
        }}
      >
        <AlertDialogHeader>
          <AlertDialogTitle>Delete workspace?</AlertDialogTitle>
          <AlertDialogDescription>
            Choose what should happen to projects inside &quot;{workspaceToDelete?.name}&quot;.
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogButton disabled={deletingWorkspace} onClick={() => onClose()}>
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
  );
}
