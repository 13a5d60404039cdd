import * as React from "react";
import { Chrome, History, Settings, Trash2 } from "lucide-react";
import { Button } from "../theme/ui/button";
import { Separator } from "../theme/ui/separator";
import { SidebarInset, SidebarProvider, SidebarTrigger } from "../theme/ui/sidebar";
import { FlowEditor } from "./canvas/FlowEditor";
import { useProject } from "./ProjectContext";
import { AppSidebar } from "./projects/AppSidebar";
import { EditProjectDialog, type ProjectUpdate } from "./projects/EditProjectDialog";
import { RunHistoryDialog } from "./projects/RunHistoryDialog";
import { BrowserSettingsDialog } from "./startup/BrowserSettingsDialog";

const headerButton = "h-7 gap-1.5 px-2.5 text-xs has-[>svg]:px-2.5 [&_svg:not([class*='size-'])]:size-3.5";

export function MainLayout() {
  const { activeProject, activeWorkspace, updateProject, deleteProject } = useProject();
  const [browserSettingsOpen, setBrowserSettingsOpen] = React.useState(false);
  const [editOpen, setEditOpen] = React.useState(false);
  const [historyOpen, setHistoryOpen] = React.useState(false);

  const handleProjectUpdate = (projectId: string, update: ProjectUpdate) =>
    updateProject(projectId, { name: update.name, color: update.color, status: update.status });

  const handleDelete = async () => {
    if (activeProject) await deleteProject(activeProject.id);
  };

  return (
    <SidebarProvider>
      <AppSidebar />
      <SidebarInset>
        <header className="flex h-14 shrink-0 items-center gap-3 border-b px-4">
          <SidebarTrigger className="-ml-1" />
          <Separator orientation="vertical" className="mr-1 data-[orientation=vertical]:h-5" />
          <div className="flex min-w-0 flex-1 items-baseline gap-2">
            <h1 className="truncate text-lg font-semibold">{activeProject ? activeProject.name : "Quenvart"}</h1>
            <span className="truncate text-xs text-muted-foreground" data-testid="status-line">
              {"• "}
              {activeProject ? `Status: ${activeProject.status}` : "No project selected"}
              {activeWorkspace ? ` • Workspace: ${activeWorkspace.name}` : ""}
            </span>
          </div>
          <div className="flex items-center gap-2">
            <Button variant="ghost" className={headerButton} onClick={() => setBrowserSettingsOpen(true)}>
              <Chrome /> Browser
            </Button>
            {activeProject && (
              <>
                <Separator orientation="vertical" className="data-[orientation=vertical]:h-4" />
                <Button variant="ghost" className={headerButton} onClick={() => setEditOpen(true)}>
                  <Settings /> Edit
                </Button>
                <Button variant="ghost" className={headerButton} onClick={() => setHistoryOpen(true)}>
                  <History /> History
                </Button>
                <Button
                  variant="ghost"
                  className={`${headerButton} text-destructive hover:bg-destructive hover:text-white`}
                  onClick={() => void handleDelete()}
                >
                  <Trash2 /> Delete
                </Button>
              </>
            )}
          </div>
        </header>
        <div className="relative flex-1 overflow-hidden" data-testid="editor-area">
          <FlowEditor />
        </div>
      </SidebarInset>
      <BrowserSettingsDialog isOpen={browserSettingsOpen} onOpenChange={setBrowserSettingsOpen} />
      <EditProjectDialog
        isOpen={editOpen}
        onOpenChange={setEditOpen}
        project={activeProject}
        onProjectUpdate={(id, update) => void handleProjectUpdate(id, update)}
      />
      {activeProject && (
        <RunHistoryDialog
          isOpen={historyOpen}
          onOpenChange={setHistoryOpen}
          projectName={activeProject.name}
          projectId={activeProject.id}
        />
      )}
    </SidebarProvider>
  );
}
