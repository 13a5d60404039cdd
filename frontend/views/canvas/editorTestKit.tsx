// What the editor's view suites share: a store of canvases behind the fake
// shell, stored rows, and the editor inside a project provider with buttons
// that drive the provider's operations.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import type { ProjectBlock, ProjectConnection } from "../../services/projectApi";
import type { FakeShell } from "../../testing/fakeShell";
import { ProjectProvider, useProject } from "../ProjectContext";
import { FlowEditor } from "./FlowEditor";

export type StoredCanvases = Record<string, { blocks: ProjectBlock[]; connections: ProjectConnection[] }>;

// The store's canvases, kept by save_project_canvas and read back by
// get_project_with_details, as the real store does.
export function withCanvasStore(fb: FakeShell, stored: StoredCanvases = {}): StoredCanvases {
  fb.handlers.save_project_canvas = ({ projectId, blocks, connections }) => {
    stored[projectId] = { blocks, connections };
    return null;
  };
  fb.handlers.get_project_with_details = ({ id }) => {
    const p = fb.projects.find((x) => x.id === id);
    return p ? { project: { ...p }, blocks: stored[id]?.blocks ?? [], connections: stored[id]?.connections ?? [] } : null;
  };
  return stored;
}

export const row = (projectId: string, blockId: string, type: string, x: number, y: number, config: string): ProjectBlock => ({
  id: `${projectId}-${blockId}-db`,
  project_id: projectId,
  block_id: blockId,
  block_type: type,
  title: blockId,
  description: "",
  position_x: x,
  position_y: y,
  config,
  created_at: "2026-01-01T00:00:00.000Z",
  updated_at: "2026-01-01T00:00:00.000Z",
});

export const link = (projectId: string, id: string, from: string, fc: string, to: string, tc: string): ProjectConnection => ({
  id,
  project_id: projectId,
  from_block_id: from,
  from_connector_id: fc,
  to_block_id: to,
  to_connector_id: tc,
  created_at: "2026-01-01T00:00:00.000Z",
});

// The provider's operations as buttons: "open <id>", and for the active
// project "edit" (a new name), "move" (into the first workspace) and
// "refresh" (as after an import).
function Controls() {
  const { projects, workspaces, setActiveProject, activeProject, updateProject, moveProjectToWorkspace, refreshProjects } = useProject();
  return (
    <div>
      <span data-testid="active">{activeProject?.id ?? ""}</span>
      {projects.map((p) => (
        <button key={p.id} onClick={() => setActiveProject(p)}>
          open {p.id}
        </button>
      ))}
      <button onClick={() => activeProject && void updateProject(activeProject.id, { name: `${activeProject.name}!` })}>edit</button>
      <button onClick={() => activeProject && void moveProjectToWorkspace(activeProject.id, workspaces[0]?.id ?? null)}>move</button>
      <button onClick={() => void refreshProjects()}>refresh</button>
    </div>
  );
}

export function renderEditor() {
  return render(
    <ProjectProvider>
      <Controls />
      <div style={{ width: 1000, height: 600 }}>
        <FlowEditor />
      </div>
    </ProjectProvider>,
  );
}

export const blocksOnCanvas = () => screen.queryAllByTestId("canvas-block").map((el) => el.getAttribute("data-block-id"));
export const savedBlockIds = (fb: FakeShell) =>
  fb.callsOf("save_project_canvas").map((a) => [a.projectId, a.blocks.map((b: ProjectBlock) => b.block_id)]);
export const storedIds = (stored: StoredCanvases, projectId: string) => (stored[projectId]?.blocks ?? []).map((b) => b.block_id);
export const sleep = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));
export const active = () => screen.getByTestId("active").textContent;
// The commands the page sent, in order, among those named.
export const sent = (fb: FakeShell, ...names: string[]) => fb.calls.filter((c) => names.includes(c.cmd)).map((c) => c.cmd);

// Each test starts with an empty localStorage and console.log silenced, and
// leaves no fake shell or spies behind. Call once at a suite's top level.
export function resetAroundEachTest() {
  beforeEach(() => {
    localStorage.clear();
    vi.spyOn(console, "log").mockImplementation(() => {});
  });
  afterEach(() => {
    delete (window as any).webkit;
    vi.restoreAllMocks();
  });
}
