// The editor's canvas against the store: a change never lost to a switch,
// a refresh or the window's close; a canvas that could not be loaded; and
// clearing the canvas.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell, project, workspace } from "../../testing/fakeShell";
import { active, blocksOnCanvas, renderEditor, resetAroundEachTest, row, savedBlockIds, sent, sleep, storedIds, withCanvasStore } from "./editorTestKit";

vi.mock("../blockConfig/ConfigureBlockDialog", () => ({ ConfigureBlockDialog: () => null }));

const beforeClose = () => (window as any).__quenvartBeforeClose as () => Promise<void>;
const palette = (title: string) => fireEvent.click(within(screen.getByTestId("block-palette")).getByText(title));

function twoProjects() {
  const fb = installFakeShell({ workspaces: [workspace("w1", "Team")], projects: [project("b", "B", null), project("a", "A", null)] });
  const stored = withCanvasStore(fb, {
    a: { blocks: [row("a", "click-1", "process", 0, 0, '{"selector":"#a"}')], connections: [] },
    b: { blocks: [row("b", "sleep-7", "process", 50, 50, '{"duration":1}')], connections: [] },
  });
  localStorage.setItem("activeProjectId", "a");
  return { fb, stored };
}

resetAroundEachTest();

describe("a change made within the 2 seconds", () => {
  it("is saved to its own project when another project is opened, and is there on coming back", async () => {
    const { fb, stored } = twoProjects();
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    palette("Navigate");
    const added = blocksOnCanvas()[1]!;
    fireEvent.click(screen.getByText("open b"));
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["sleep-7"]));
    expect(savedBlockIds(fb)[0]).toEqual(["a", ["click-1", added]]);
    expect(storedIds(stored, "a")).toEqual(["click-1", added]);

    fireEvent.click(screen.getByText("open a"));
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1", added]));
    await sleep(2300);
    // Nothing was ever written into the wrong project.
    for (const call of fb.callsOf("save_project_canvas")) {
      expect(call.blocks.every((b: { project_id: string }) => b.project_id === call.projectId)).toBe(true);
    }
    expect(storedIds(stored, "a")).toEqual(["click-1", added]);
    expect(storedIds(stored, "b")).toEqual(["sleep-7"]);
  });

  it("is saved to its project also when made in the same moment as the switch", async () => {
    const { fb, stored } = twoProjects();
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    await sleep(2300);
    // One batch: the new block and the other project's selection render together.
    act(() => {
      palette("End");
      fireEvent.click(screen.getByText("open b"));
    });
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["sleep-7"]));
    await waitFor(() => expect(storedIds(stored, "a")).toEqual(["click-1", expect.stringMatching(/^end-\d+$/)]));
    for (const [id, blocks] of savedBlockIds(fb)) if (id === "b") expect(blocks).toEqual(["sleep-7"]);
  });

  it.each(["edit", "move", "refresh"])("is stored before the project is read again after %s, and stays on the canvas", async (operation) => {
    const { fb, stored } = twoProjects();
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    await sleep(2300); // the write-back of the opened canvas is done
    const readsBefore = fb.callsOf("get_project_with_details").length;
    palette("Navigate");
    const added = blocksOnCanvas()[1]!;
    fireEvent.click(screen.getByText(operation));
    await waitFor(() => expect(fb.callsOf("get_project_with_details").length).toBe(readsBefore + 1));
    // The save went out before the read, so the read brings the change back.
    expect(sent(fb, "save_project_canvas", "get_project_with_details").slice(-2)).toEqual(["save_project_canvas", "get_project_with_details"]);
    await sleep(2300);
    expect(active()).toBe("a");
    expect(blocksOnCanvas()).toEqual(["click-1", added]);
    expect(storedIds(stored, "a")).toEqual(["click-1", added]);
  });

  it("the read waits for a save still on its way, and a change made during the read is kept", async () => {
    const { fb, stored } = twoProjects();
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    await sleep(2300);
    const readsBefore = fb.callsOf("get_project_with_details").length;
    palette("Navigate");
    fb.hold.add("save_project_canvas");
    fireEvent.click(screen.getByText("refresh"));
    await waitFor(() => expect(fb.held.map((h) => h.cmd)).toEqual(["save_project_canvas"]));
    await sleep(100);
    expect(fb.callsOf("get_project_with_details").length).toBe(readsBefore);

    // A further change while the details are on their way is not replaced by them.
    fb.hold.clear();
    fb.hold.add("get_project_with_details");
    act(() => fb.releaseAll("save_project_canvas"));
    await waitFor(() => expect(fb.held.map((h) => h.cmd)).toEqual(["get_project_with_details"]));
    palette("End");
    const ids = blocksOnCanvas();
    expect(ids).toHaveLength(3);
    fb.hold.clear();
    act(() => fb.releaseAll());
    await sleep(2300);
    expect(blocksOnCanvas()).toEqual(ids);
    expect(storedIds(stored, "a")).toEqual(ids);
  });

  it("is stored before the window closes: the close waits for the store's answer", async () => {
    const { fb, stored } = twoProjects();
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    await sleep(2300);
    palette("Navigate");
    const ids = blocksOnCanvas();
    fb.hold.add("save_project_canvas");
    let closed = false;
    const closing = beforeClose()().then(() => (closed = true));
    await waitFor(() => expect(fb.held).toHaveLength(1));
    await sleep(50);
    expect(closed).toBe(false);
    act(() => fb.releaseAll());
    await closing;
    expect(storedIds(stored, "a")).toEqual(ids);
    // Nothing waiting: the close has nothing to wait for.
    await act(() => beforeClose()());
    expect(fb.callsOf("save_project_canvas")).toHaveLength(2);
  });
});

describe("an edit while a canvas is read, a save that fails before a re-read, a second close", () => {
  it("an edit while another project's canvas is read is refused on screen, and that canvas arrives whole", async () => {
    const { fb, stored } = twoProjects();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    fb.hold.add("get_project_with_details");
    fireEvent.click(screen.getByText("open b"));
    await waitFor(() => expect(fb.held.map((h) => h.cmd)).toEqual(["get_project_with_details"]));
    palette("Navigate");
    expect(blocksOnCanvas()).toEqual([]);
    const notice = await screen.findByTestId("canvas-notice");
    expect(within(notice).getByRole("alert")).toHaveTextContent('The block was not addedThe canvas of "B" is still being read');
    fb.hold.clear();
    act(() => fb.releaseAll());
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["sleep-7"]));
    expect(screen.queryByTestId("canvas-notice")).toBeNull();
    await sleep(2300);
    expect(storedIds(stored, "b")).toEqual(["sleep-7"]);
    expect(storedIds(stored, "a")).toEqual(["click-1"]);
  });

  it("a save that fails before a re-read keeps the canvas and says so, until a save succeeds", async () => {
    const { fb, stored } = twoProjects();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    await sleep(2300);
    palette("Navigate");
    const ids = blocksOnCanvas();
    fb.failures.set("save_project_canvas", "database or disk is full");
    const reads = fb.callsOf("get_project_with_details").length;
    fireEvent.click(screen.getByText("edit"));
    await waitFor(() => expect(fb.callsOf("get_project_with_details").length).toBe(reads + 1));
    const notice = await screen.findByTestId("canvas-notice");
    expect(within(notice).getByRole("alert")).toHaveTextContent("The canvas could not be saved");
    expect(blocksOnCanvas()).toEqual(ids);
    expect(error.mock.calls.some((c) => c[0] === "Failed to auto-save canvas:")).toBe(true);
    expect(storedIds(stored, "a")).toEqual(["click-1"]);

    fb.failures.clear();
    fireEvent.click(screen.getByRole("button", { name: /Save/ }));
    await waitFor(() => expect(storedIds(stored, "a")).toEqual(ids));
    await waitFor(() => expect(screen.queryByTestId("canvas-notice")).toBeNull());
  });

  it("a second close while the first waits for the store is answered at once", async () => {
    const { fb } = twoProjects();
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    await sleep(2300);
    palette("Navigate");
    fb.hold.add("save_project_canvas");
    let first = false;
    void beforeClose()().then(() => (first = true));
    await waitFor(() => expect(fb.held).toHaveLength(1));
    await act(() => beforeClose()());
    expect(first).toBe(false);
    act(() => fb.releaseAll());
    await waitFor(() => expect(first).toBe(true));
  });
});

describe("a canvas that could not be loaded", () => {
  it.each([
    { name: "a rejected read", fail: (fb: ReturnType<typeof installFakeShell>) => fb.failures.set("get_project_with_details", "database is locked") },
    { name: "no details", fail: (fb: ReturnType<typeof installFakeShell>) => (fb.handlers.get_project_with_details = () => null) },
  ])("after $name says so, takes no blocks, saves nothing, and loads on Load again", async ({ fail }) => {
    const { fb } = twoProjects();
    const working = fb.handlers.get_project_with_details;
    fail(fb);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderEditor();
    const box = await screen.findByTestId("canvas-load-failed");
    expect(within(box).getByRole("alert")).toHaveTextContent('The canvas could not be loadedThe canvas of "A" could not be read');
    expect(error.mock.calls.some((c) => c[0] === "Failed to load project details:")).toBe(true);
    expect(screen.queryByTestId("canvas-empty")).toBeNull();
    palette("Navigate");
    expect(blocksOnCanvas()).toEqual([]);
    await sleep(2300);
    expect(fb.callsOf("save_project_canvas")).toEqual([]);

    fb.failures.clear();
    fb.handlers.get_project_with_details = working;
    fireEvent.click(within(box).getByRole("button", { name: "Load again" }));
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    expect(screen.queryByTestId("canvas-load-failed")).toBeNull();
    palette("End");
    expect(blocksOnCanvas()).toHaveLength(2);
  });

  it("another project opens normally, and a failed read again of a loaded canvas keeps it", async () => {
    const { fb } = twoProjects();
    fb.failures.set("get_project_with_details", "database is locked");
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderEditor();
    await screen.findByTestId("canvas-load-failed");
    fb.failures.clear();
    fireEvent.click(screen.getByText("open b"));
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["sleep-7"]));
    expect(screen.queryByTestId("canvas-load-failed")).toBeNull();

    fb.failures.set("get_project_with_details", "database is locked");
    fireEvent.click(screen.getByText("refresh"));
    await waitFor(() => expect(fb.callsOf("get_project_with_details").length).toBeGreaterThanOrEqual(3));
    await sleep(100);
    expect(screen.queryByTestId("canvas-load-failed")).toBeNull();
    expect(blocksOnCanvas()).toEqual(["sleep-7"]);
  });
});

describe("clearCanvas", () => {
  it("resets zoom and pan, ends a pending connection, is never autosaved, and switching away and back shows the stored blocks", async () => {
    const fb = installFakeShell({ projects: [project("b", "B", null), project("a", "A", null)] });
    const stored = withCanvasStore(fb, {
      a: { blocks: [row("a", "click-1", "process", 0, 0, "{}"), row("a", "click-2", "process", 300, 0, "{}")], connections: [] },
    });
    localStorage.setItem("activeProjectId", "a");
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1", "click-2"]));
    await sleep(2300);
    const saves = fb.callsOf("save_project_canvas").length;

    // Zoomed, panned and connecting.
    const layer = screen.getByTestId("block-layer");
    fireEvent.click(screen.getByTitle("Zoom in (Ctrl++)"));
    const areaEl = screen.getByTestId("canvas-area");
    fireEvent.mouseDown(areaEl, { clientX: 10, clientY: 10 });
    fireEvent.mouseMove(areaEl, { clientX: 50, clientY: 30 });
    fireEvent.mouseUp(areaEl);
    expect(layer.style.transform).toBe("translate(40px, 20px) scale(1.1)");
    const [a] = screen.getAllByTestId("canvas-block");
    fireEvent.click(a.querySelector('[data-connector="right"]')!);
    await waitFor(() => expect(a.querySelector('[data-connector="right"]')!.getAttribute("data-look")).toBe("active"));

    fireEvent.click(screen.getByRole("button", { name: "Clear canvas" }));
    expect(blocksOnCanvas()).toEqual([]);
    expect(layer.style.transform).toBe("translate(0px, 0px) scale(1)");
    expect(screen.getByTitle("Reset zoom (Ctrl+0)")).toHaveTextContent("100%");
    // The connection no longer waits for its second connector: a new block is not offered as its end.
    palette("Click");
    const [fresh] = screen.getAllByTestId("canvas-block");
    expect(fresh.querySelector('[data-connector="left"]')!.getAttribute("data-look")).toBe("plain");
    fireEvent.click(screen.getByRole("button", { name: "Clear canvas" }));
    await sleep(2300);
    expect(fb.callsOf("save_project_canvas")).toHaveLength(saves);

    fireEvent.click(screen.getByText("open b"));
    await waitFor(() => expect(active()).toBe("b"));
    fireEvent.click(screen.getByText("open a"));
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1", "click-2"]));
    expect(storedIds(stored, "a")).toEqual(["click-1", "click-2"]);
  });
});
