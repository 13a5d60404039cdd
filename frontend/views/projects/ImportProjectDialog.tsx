import * as React from "react";
import { FileText, FolderOpen, Upload } from "lucide-react";
import { ProjectApi, type ProjectExport, type Workspace } from "../../services/projectApi";
import { Button } from "../../theme/ui/button";
import { Dialog, DialogContent, DialogHeader, DialogTitle, DialogTrigger } from "../../theme/ui/dialog";
import { Input } from "../../theme/ui/input";
import { Label } from "../../theme/ui/label";
import { LocationSelect, STANDALONE } from "./LocationSelect";
import { parseProjectImport } from "./projectFiles";

export interface ImportProjectDialogProps {
  onImportSuccess: () => void;
  trigger?: React.ReactNode;
  workspaces?: Workspace[];
  defaultWorkspaceId?: string | null;
}

// Errors of the front end's own carry their message; a back-end rejection is a bare string.
const ownMessage = (error: unknown, fallback: string) => (error instanceof Error ? error.message : fallback);

export function ImportProjectDialog({ onImportSuccess, trigger, workspaces = [], defaultWorkspaceId = null }: ImportProjectDialogProps) {
  const defaultLocation = defaultWorkspaceId || STANDALONE;
  const [open, setOpen] = React.useState(false);
  const [importing, setImporting] = React.useState(false);
  const [doc, setDoc] = React.useState<ProjectExport | null>(null);
  const [name, setName] = React.useState("");
  const [location, setLocation] = React.useState(defaultLocation);
  const [error, setError] = React.useState<string | null>(null);
  // Only the newest chosen file may set the preview.
  const parseRequest = React.useRef(0);

  React.useEffect(() => {
    if (!open) setLocation(defaultLocation);
  }, [open, defaultLocation]);

  const clearAll = () => {
    parseRequest.current++;
    setDoc(null);
    setName("");
    setError(null);
    setLocation(defaultLocation);
  };

  // The frame (close button, Escape, backdrop) clears the dialog; "Cancel" keeps it.
  const handleOpenChange = (next: boolean) => {
    setOpen(next);
    if (!next) clearAll();
  };

  const chooseFile = async (event: React.ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) return;
    const request = ++parseRequest.current;
    setError(null);
    try {
      const parsed = await parseProjectImport(file);
      if (request !== parseRequest.current) return;
      setDoc(parsed);
      setName("");
    } catch (e) {
      if (request !== parseRequest.current) return;
      console.error("File parsing error:", e);
      setError(ownMessage(e, "Failed to parse file"));
      setDoc(null);
    }
  };

  const importNow = async () => {
    if (!doc) return;
    setImporting(true);
    setError(null);
    try {
      const trimmed = name.trim();
      const project = await ProjectApi.importProject({
        project_export: doc,
        new_project_name: trimmed ? trimmed : undefined,
        workspace_id: location === STANDALONE ? null : location,
      });
      console.log("Project imported successfully:", project.name);
      setOpen(false);
      clearAll();
      onImportSuccess();
    } catch (e) {
      console.error("Import error:", e);
      setError(ownMessage(e, "Failed to import project"));
    } finally {
      setImporting(false);
    }
  };

  const defaultName = doc ? `${doc.project.name} (Imported)` : "";
  const exportedAt = doc ? new Date(doc.exported_at) : null;

  return (
    <Dialog open={open} onOpenChange={handleOpenChange}>
      <DialogTrigger asChild>
        {trigger ?? (
          <Button variant="outline">
            <Upload /> Import Project
          </Button>
        )}
      </DialogTrigger>
      <DialogContent className="sm:max-w-lg">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <FolderOpen className="size-5" /> Import Project
          </DialogTitle>
        </DialogHeader>
        <div className="grid gap-4">
          <div className="grid gap-2">
            <Label htmlFor="import-project-file">Select Project File</Label>
            <Input id="import-project-file" type="file" accept=".json" disabled={importing} onChange={chooseFile} />
            <p className="text-xs text-muted-foreground">Select a JSON file exported from Quenvart</p>
          </div>
          {error && (
            <div role="alert" className="border border-destructive/20 bg-destructive/10 p-3 text-sm text-destructive">
              {error}
            </div>
          )}
          {doc && (
            <>
              <div className="grid gap-3 border p-4" data-testid="import-preview">
                <div className="flex items-center gap-2 text-sm font-semibold">
                  <FileText className="size-4" /> Project Preview
                </div>
                <div className="grid gap-1">
                  <span className="text-xs text-muted-foreground">Original Name</span>
                  <span className="text-sm">{doc.project.name}</span>
                </div>
                {doc.project.description && (
                  <div className="grid gap-1">
                    <span className="text-xs text-muted-foreground">Description</span>
                    <span className="line-clamp-2 text-sm">{doc.project.description}</span>
                  </div>
                )}
                <div className="grid grid-cols-2 gap-4">
                  <div className="grid gap-1">
                    <span className="text-xs text-muted-foreground">Blocks</span>
                    <span className="text-sm">{doc.blocks.length}</span>
                  </div>
                  <div className="grid gap-1">
                    <span className="text-xs text-muted-foreground">Connections</span>
                    <span className="text-sm">{doc.connections.length}</span>
                  </div>
                </div>
                <div className="grid gap-1">
                  <span className="text-xs text-muted-foreground">Exported</span>
                  <span className="text-sm">{exportedAt ? exportedAt.toLocaleString() : ""}</span>
                </div>
              </div>
              <div className="grid gap-2">
                <Label htmlFor="import-project-name">Project Name (optional)</Label>
                <Input
                  id="import-project-name"
                  placeholder={defaultName}
                  value={name}
                  disabled={importing}
                  onChange={(e) => setName(e.target.value)}
                />
                <p className="text-xs text-muted-foreground">Leave empty to use: {name.trim() ? name.trim() : defaultName}</p>
              </div>
              <div className="grid gap-2">
                <Label>Project Location</Label>
                <LocationSelect value={location} onChange={setLocation} workspaces={workspaces} disabled={importing} />
              </div>
            </>
          )}
          <div className="flex justify-end gap-2">
            <Button variant="outline" disabled={importing} onClick={() => setOpen(false)}>
              Cancel
            </Button>
            <Button disabled={!doc || importing} onClick={importNow}>
              {importing ? (
                <>
                  <span className="size-4 animate-spin rounded-full border-2 border-white border-t-transparent" />
                  Importing...
                </>
              ) : (
                <>
                  <Upload /> Import Project
                </>
              )}
            </Button>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
