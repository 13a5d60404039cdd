// The workspace dialog: a new workspace, or an existing one's name and
// colour. It starts from the workspace it is opened for each time it opens.
import * as React from "react";
import { Folder } from "lucide-react";
import type { Workspace } from "../../services/projectApi";
import { Button } from "../../theme/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../theme/ui/dialog";
import { Input } from "../../theme/ui/input";
import { Label } from "../../theme/ui/label";
import { useProject } from "../ProjectContext";
import { DEFAULT_COLOR, Swatches } from "./colors";

export interface WorkspaceDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The workspace edited; null for a new one.
  workspace: Workspace | null;
}

export function WorkspaceDialog({ open, onOpenChange, workspace: editingWorkspace }: WorkspaceDialogProps) {
  const { createWorkspace, updateWorkspace } = useProject();
  const [workspaceName, setWorkspaceName] = React.useState(editingWorkspace?.name ?? "");
  const [workspaceColor, setWorkspaceColor] = React.useState(editingWorkspace?.color ?? DEFAULT_COLOR);

  const saveWorkspace = async () => {
    const name = workspaceName.trim();
    if (!name) return;
    if (editingWorkspace) {
      await updateWorkspace(editingWorkspace.id, { name, color: workspaceColor });
    } else {
      await createWorkspace({ name, color: workspaceColor });
    }
    onOpenChange(false);
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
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
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button onClick={() => void saveWorkspace()} disabled={!workspaceName.trim()}>
            {editingWorkspace ? "Save Workspace" : "Create Workspace"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
