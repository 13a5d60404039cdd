import * as React from "react";
import { Palette } from "lucide-react";
import type { Project, ProjectStatus } from "../../services/projectApi";
import { Button } from "../../theme/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../theme/ui/dialog";
import { Input } from "../../theme/ui/input";
import { Label } from "../../theme/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../theme/ui/select";
import { Swatches } from "./colors";

export const PROJECT_STATUSES: Array<{ value: ProjectStatus; label: string }> = [
  { value: "draft", label: "Draft" },
  { value: "active", label: "Active" },
  { value: "completed", label: "Completed" },
  { value: "archived", label: "Archived" },
];

export interface ProjectUpdate {
  name: string;
  color: string;
  status: ProjectStatus;
}

export interface EditProjectDialogProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
  project: Project | null | undefined;
  onProjectUpdate: (projectId: string, update: ProjectUpdate) => void;
}

export function EditProjectDialog({ isOpen, onOpenChange, project, onProjectUpdate }: EditProjectDialogProps) {
  const [name, setName] = React.useState(project?.name ?? "");
  const [color, setColor] = React.useState(project?.color ?? "");
  const [status, setStatus] = React.useState<ProjectStatus>(project?.status ?? "draft");

  const resetFields = React.useCallback(() => {
    if (!project) return;
    setName(project.name);
    setColor(project.color);
    setStatus(project.status);
  }, [project]);

  // A new project record puts its values into the fields.
  React.useEffect(resetFields, [resetFields]);

  if (!project) return null;

  const close = () => {
    resetFields();
    onOpenChange(false);
  };

  const save = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    onProjectUpdate(project.id, { name: trimmed, color, status });
    onOpenChange(false);
  };

  return (
    <Dialog open={isOpen} onOpenChange={(open) => (open ? onOpenChange(true) : close())}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Edit Project</DialogTitle>
          <DialogDescription>Update the details for &quot;{project.name}&quot;.</DialogDescription>
        </DialogHeader>
        <div className="grid gap-4">
          <div className="grid gap-2">
            <Label htmlFor="edit-project-name">Project Name</Label>
            <Input
              id="edit-project-name"
              placeholder="Enter project name"
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") save();
              }}
            />
          </div>
          <div className="grid gap-2">
            <Label>Status</Label>
            <Select value={status} onValueChange={(v) => setStatus(v as ProjectStatus)}>
              <SelectTrigger aria-label="Status">
                <SelectValue placeholder="Select status" />
              </SelectTrigger>
              <SelectContent>
                {PROJECT_STATUSES.map((s) => (
                  <SelectItem key={s.value} value={s.value}>
                    {s.label}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <div className="grid gap-2">
            <Label>
              <Palette className="size-4" /> Project Color
            </Label>
            <Swatches value={color} onChange={setColor} withCheck label={(c) => `Select color ${c.slice(c.indexOf("-") + 1)}`} />
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={close}>
            Cancel
          </Button>
          <Button onClick={save} disabled={!name.trim()}>
            Save Changes
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
