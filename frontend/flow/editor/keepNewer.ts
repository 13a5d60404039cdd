// The keep-the-newer rule: what the editor does with a project's details
// that arrive while a canvas is shown.

import type { EditorCanvas } from "./canvas";

// "replace": the details replace the canvas; "keep": the canvas is the newer
// and stays (its own save stores it); "keepAndTell": it stays because its
// last save failed, and the editor says so.
export type DetailsArrival = "replace" | "keep" | "keepAndTell";

export interface ArrivalFacts {
  // The canvas shown, with the project it was loaded from.
  shown: EditorCanvas;
  // The active project, and the project the arriving details are of (null
  // for none, or details that could not be read).
  activeProjectId: string | null;
  detailsProjectId: string | null;
  // The canvas as it stood when the shown project's details began to be read
  // again; null when no such read was begun.
  atRead: EditorCanvas | null;
  // Whether the shown project's last save failed.
  saveFailed: boolean;
  // Whether a drag move still waits for its display frame.
  pendingMove: boolean;
}

export function detailsArrival(f: ArrivalFacts): DetailsArrival {
  const ownProject = f.activeProjectId !== null && f.detailsProjectId === f.activeProjectId && f.shown.projectId === f.activeProjectId;
  if (!ownProject) return "replace";
  if (f.saveFailed) return "keepAndTell";
  // A move still waiting for its frame was made after the read began: the
  // flush at its start applied every earlier one.
  const changed = f.atRead !== null && (f.pendingMove || f.shown !== f.atRead);
  return changed ? "keep" : "replace";
}
