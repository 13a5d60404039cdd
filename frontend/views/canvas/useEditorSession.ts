// The editor session bound to the application: saves through ProjectApi,
// drag frames on the display's frames, the active project and its details
// from the project context, the flush before a re-read registered with the
// provider and the flush before the window closes with the shell.
import * as React from "react";
import { flushSync } from "react-dom";
import { createEditorSession, type EditorSession, type SessionState } from "../../flow/editor";
import { ProjectApi } from "../../services/projectApi";
import { onBeforeClose } from "../../services/shell";
import { useProject } from "../ProjectContext";

// A drag frame draws the moved block at once, in the frame itself.
const displayFrames = {
  request: (fn: () => void) => requestAnimationFrame(() => flushSync(fn)),
  cancel: (h: unknown) => cancelAnimationFrame(h as number),
};

export function useEditorSession(onReplaced: () => void): { session: EditorSession; state: SessionState } {
  const { activeProject, projectDetails, detailsStatus, registerCanvasFlush } = useProject();
  const [session] = React.useState(() =>
    createEditorSession({ save: (id, blocks, connections) => ProjectApi.saveProjectCanvas(id, blocks, connections), frames: displayFrames }),
  );
  const state = React.useSyncExternalStore(session.subscribe, session.getState);
  const replaced = React.useRef(onReplaced);
  replaced.current = onReplaced;

  React.useEffect(() => registerCanvasFlush((projectId) => session.flushBeforeRead(projectId)), [registerCanvasFlush, session]);
  React.useEffect(() => onBeforeClose(() => session.beforeClose()), [session]);
  React.useEffect(() => () => session.dispose(), [session]);

  const activeId = activeProject?.id ?? null;
  const activeName = activeProject?.name ?? "";
  React.useEffect(() => {
    const project = activeId ? { id: activeId, name: activeName } : null;
    if (session.show(project, projectDetails, activeId ? detailsStatus : "none")) replaced.current();
    // The name only words the notices; a rename alone changes nothing here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session, activeId, projectDetails, detailsStatus]);

  return { session, state };
}
