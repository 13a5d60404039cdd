import * as React from "react";
import { FilePlus2, LayoutGrid, Palette } from "lucide-react";
import { invoke } from "../../services/shell";
import type { Workspace } from "../../services/projectApi";
import { Button } from "../../theme/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, DialogTrigger } from "../../theme/ui/dialog";
import { Input } from "../../theme/ui/input";
import { Label } from "../../theme/ui/label";
import { DEFAULT_COLOR, Swatches } from "./colors";
import { LocationSelect, STANDALONE } from "./LocationSelect";

// Opened from the web view itself when the back end cannot open the templates page.
export const TEMPLATES_PAGE_URL = "https://quenvart.com/templates";

export interface NewProjectDialogProps {
  children: React.ReactNode;
  onProjectCreate: (name: string, color: string, workspaceId: string | null) => void;
  workspaces?: Workspace[];
  defaultWorkspaceId?: string | null;
}

export function NewProjectDialog({ children, onProjectCreate, workspaces = [], defaultWorkspaceId = null }: NewProjectDialogProps) {
  const defaultLocation = defaultWorkspaceId || STANDALONE;
  const [open, setOpen] = React.useState(false);
  const [step, setStep] = React.useState<"initial" | "newProjectForm">("initial");
  const [name, setName] = React.useState("");
  const [color, setColor] = React.useState(DEFAULT_COLOR);
  const [location, setLocation] = React.useState(defaultLocation);
  const resetTimer = React.useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // While closed, the location follows the sidebar's active workspace.
  React.useEffect(() => {
    if (!open) setLocation(defaultLocation);
  }, [open, defaultLocation]);

  React.useEffect(() => () => clearTimeout(resetTimer.current), []);

  const reset = () => {
    setStep("initial");
    setName("");
    setColor(DEFAULT_COLOR);
    setLocation(defaultLocation);
  };

  const handleOpenChange = (next: boolean) => {
    setOpen(next);
    const resetPending = resetTimer.current !== undefined;
    clearTimeout(resetTimer.current);
    resetTimer.current = undefined;
    if (!next) {
      // Reset once the closing animation is over.
      resetTimer.current = setTimeout(() => {
        resetTimer.current = undefined;
        reset();
      }, 300);
    } else if (resetPending) {
      // Opened again before that: it opens as new, not on the last project's form.
      reset();
    }
  };

  const create = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    onProjectCreate(trimmed, color, location === STANDALONE ? null : location);
    handleOpenChange(false);
  };

  const browseTemplates = async () => {
    try {
      const message = await invoke<string>("open_templates_url");
      console.log(message);
    } catch (error) {
      console.error("Failed to open templates URL:", error);
      window.open(TEMPLATES_PAGE_URL, "_blank");
    }
  };

  return (
    <Dialog open={open} onOpenChange={handleOpenChange}>
      <DialogTrigger asChild>{children}</DialogTrigger>
      <DialogContent className="sm:max-w-md">
        {step === "initial" ? (
          <>
            <DialogHeader>
              <DialogTitle>Create New Project</DialogTitle>
              <DialogDescription>Start from scratch or use a pre-built template.</DialogDescription>
            </DialogHeader>
            <div className="grid grid-cols-2 gap-4">
              <Button
                variant="outline"
                size="lg"
                className="flex h-auto flex-col items-center gap-2 p-6 whitespace-normal has-[>svg]:px-6"
                onClick={() => setStep("newProjectForm")}
              >
                <FilePlus2 className="size-8 text-primary" />
                <span className="font-bold">Blank Project</span>
                <span className="text-xs font-normal text-muted-foreground">Start with an empty canvas.</span>
              </Button>
              <Button
                variant="outline"
                size="lg"
                className="flex h-auto flex-col items-center gap-2 p-6 whitespace-normal has-[>svg]:px-6"
                onClick={browseTemplates}
              >
                <LayoutGrid className="size-8 text-primary" />
                <span className="font-bold">Browse Template</span>
                <span className="text-xs font-normal text-muted-foreground">Browse pre-configured scraper.</span>
              </Button>
            </div>
          </>
        ) : (
          <>
            <DialogHeader>
              <DialogTitle>New Project</DialogTitle>
              <DialogDescription>Enter the details for your new project.</DialogDescription>
            </DialogHeader>
            <div className="grid gap-4">
              <div className="grid gap-2">
                <Label htmlFor="new-project-name">Project Name</Label>
                <Input
                  id="new-project-name"
                  placeholder="e.g., E-commerce Product Analyzer"
                  value={name}
                  onChange={(e) => setName(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") create();
                  }}
                />
              </div>
              <div className="grid gap-2">
                <Label>Project Location</Label>
                <LocationSelect value={location} onChange={setLocation} workspaces={workspaces} />
              </div>
              <div className="grid gap-2">
                <Label>
                  <Palette className="size-4" /> Project Color
                </Label>
                <Swatches value={color} onChange={setColor} withCheck label={(c) => `Select color ${c.slice(c.indexOf("-") + 1)}`} />
              </div>
            </div>
            <DialogFooter>
              <Button variant="outline" onClick={() => setStep("initial")}>
                Back
              </Button>
              <Button onClick={create} disabled={!name.trim()}>
                Create Project
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
