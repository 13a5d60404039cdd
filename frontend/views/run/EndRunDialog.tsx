// The confirmation before a run is ended.
import {
  AlertDialog,
  AlertDialogButton,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../theme/ui/alert-dialog";
import { useRunPart, type ProjectRuns } from "./useProjectRuns";

export function EndRunDialog({ runs }: { runs: ProjectRuns }) {
  const open = useRunPart(runs, (view) => view.endConfirmOpen);
  const close = () => runs.controller.closeEndConfirm();
  return (
    <AlertDialog open={open} onOpenChange={(open) => !open && close()}>
      <AlertDialogContent onOverlayClick={close}>
        <AlertDialogHeader>
          <AlertDialogTitle>End running project?</AlertDialogTitle>
          <AlertDialogDescription>
            This will immediately stop the current run, close the active browser session, and shut down the ChromeDriver process.
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogButton onClick={close}>Cancel</AlertDialogButton>
          <AlertDialogButton variant="destructive" onClick={() => void runs.controller.endRun()}>
            End run
          </AlertDialogButton>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
