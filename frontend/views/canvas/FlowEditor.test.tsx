import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProjectBlock, ProjectConnection } from "../../services/projectApi";
import { installFakeShell, project } from "../../testing/fakeShell";
import { active, blocksOnCanvas, link, renderEditor, resetAroundEachTest, row, savedBlockIds, sleep, withCanvasStore } from "./editorTestKit";

// The dialog is another view's; here only what the editor hands it matters.
const dialogProps = vi.hoisted(() => ({ last: null as any }));
vi.mock("../blockConfig/ConfigureBlockDialog", () => ({
  ConfigureBlockDialog: (props: any) => {
    dialogProps.last = props;
    return props.isOpen ? <div role="dialog">configuring {props.blockId}</div> : null;
  },
}));

resetAroundEachTest();
beforeEach(() => {
  dialogProps.last = null;
});

describe("palette and blocks", () => {
  it("offers the 25 kinds in seven groups and adds a block per click, with its own id", async () => {
    const fb = installFakeShell({ projects: [project("p1", "One", null)] });
    withCanvasStore(fb);
    renderEditor();
    await waitFor(() => expect(active()).toBe("p1"));
    // The project's (empty) canvas has loaded, so it will not replace the blocks added below.
    await waitFor(() => expect(fb.callsOf("get_project_with_details")).toHaveLength(1));
    await sleep(50);
    const palette = screen.getByTestId("block-palette");
    expect(within(palette).getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual([
      "Navigation",
      "Interaction",
      "Extraction",
      "Wait & Timing",
      "Conditions",
      "Setup & Actions",
      "Export",
    ]);
    const items = palette.querySelectorAll("[data-palette-kind]");
    expect(items).toHaveLength(25);
    expect(screen.getByTestId("canvas-empty")).toHaveTextContent('Canvas is EmptyDrag blocks from the palette or click "New" to start.');

    fireEvent.click(within(palette).getByText("Take Screenshot"));
    fireEvent.click(within(palette).getByText("Take Screenshot"));
    const ids = blocksOnCanvas();
    expect(ids).toHaveLength(2);
    expect(ids[0]).toMatch(/^take-screenshot-\d+$/);
    expect(ids[1]).not.toBe(ids[0]);
    expect(screen.queryByTestId("canvas-empty")).toBeNull();
    const shot = screen.getAllByTestId("canvas-block")[0];
    expect([...shot.querySelectorAll("[data-connector]")].map((c) => c.getAttribute("data-connector"))).toEqual(["left"]);
  });

  it("works without a project, and Save then stores nothing", async () => {
    const fb = installFakeShell();
    withCanvasStore(fb);
    const error = vi.spyOn(console, "error");
    renderEditor();
    await waitFor(() => expect(fb.callsOf("get_all_projects")).toHaveLength(1));
    fireEvent.click(screen.getByText("Navigate"));
    expect(blocksOnCanvas()).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(console.log).toHaveBeenCalledWith("No active project to save to");
    await sleep(2300);
    expect(fb.callsOf("save_project_canvas")).toEqual([]);
    expect(error).not.toHaveBeenCalled();
  });

  it("deleting a block removes its connections; the configure button opens the dialog with the block", async () => {
    const fb = installFakeShell({ projects: [project("p1", "One", null)] });
    withCanvasStore(fb, {
      p1: {
        blocks: [row("p1", "navigate-1", "process", 0, 0, '{"url":"https://a"}'), row("p1", "click-2", "process", 300, 0, '{"selector":"#b"}'), row("p1", "end-3", "output", 600, 0, "{}")],
        connections: [link("p1", "conn-1", "navigate-1", "right", "click-2", "left"), link("p1", "conn-2", "click-2", "right", "end-3", "left"), link("p1", "conn-3", "navigate-1", "right", "end-3", "left")],
      },
    });
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["navigate-1", "click-2", "end-3"]));
    await waitFor(() => expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(3));

    const click = screen.getAllByTestId("canvas-block")[1];
    fireEvent.pointerEnter(click);
    fireEvent.click(within(click).getByRole("button", { name: "Configure block" }));
    expect(screen.getByRole("dialog")).toHaveTextContent("configuring click-2");
    expect(dialogProps.last).toMatchObject({ isOpen: true, blockId: "click-2", blockType: "click", blockTitle: "click-2", currentConfig: { selector: "#b" } });
    act(() => dialogProps.last.onSave("click-2", { selector: "#c", timeout: 5 }));
    act(() => dialogProps.last.onOpenChange(false));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(within(click).getByRole("button", { name: "Delete block" }));
    expect(blocksOnCanvas()).toEqual(["navigate-1", "end-3"]);
    expect([...document.querySelectorAll("[data-connection-id]")].map((g) => g.getAttribute("data-connection-id"))).toEqual(["conn-3"]);

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(console.log).toHaveBeenCalledWith("✅ Canvas manually saved"));
    const saved = fb.callsOf("save_project_canvas").at(-1);
    expect(saved.blocks.map((b: ProjectBlock) => b.block_id)).toEqual(["navigate-1", "end-3"]);
    expect(saved.connections.map((c: ProjectConnection) => c.id)).toEqual(["conn-3"]);
  });
});

describe("dragging", () => {
  it("applies one position per display frame, the last reported, and moves only the connections at the dragged block", async () => {
    const fb = installFakeShell({ projects: [project("p1", "One", null)] });
    withCanvasStore(fb, {
      p1: {
        blocks: [row("p1", "click-1", "process", 0, 0, "{}"), row("p1", "click-2", "process", 300, 0, "{}"), row("p1", "end-3", "process", 600, 0, "{}")],
        connections: [link("p1", "conn-1", "click-1", "right", "click-2", "left"), link("p1", "conn-2", "click-2", "right", "end-3", "left")],
      },
    });
    renderEditor();
    await waitFor(() => expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(2));
    const card = screen.getAllByTestId("canvas-block")[0];
    const line = (id: string) => document.querySelector(`[data-connection-strokes="${id}"][data-testid="connection-line"]`)!;
    const [moved, still] = [line("conn-1").getAttribute("d"), line("conn-2").getAttribute("d")];

    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
    fireEvent.pointerDown(card, { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
    for (const [x, y] of [[20, 10], [40, 30], [60, 50]]) fireEvent.pointerMove(card, { pointerId: 1, clientX: x, clientY: y });
    // Nothing moves before the frame, and three moves asked for one frame.
    expect(card.style.transform).toBe("translate(0px, 0px)");
    expect(frames).toHaveLength(1);
    act(() => frames.splice(0).forEach((f) => f(0)));
    expect(card.style.transform).toBe("translate(50px, 40px)");
    expect(line("conn-1").getAttribute("d")).not.toBe(moved);
    expect(line("conn-2").getAttribute("d")).toBe(still);
    fireEvent.pointerUp(card, { pointerId: 1 });
  });
});

describe("connecting", () => {
  it("joins two connectors, refuses the pair again, draws the condition's true exit green and deletes through the menu", async () => {
    const fb = installFakeShell({ projects: [project("p1", "One", null)] });
    withCanvasStore(fb, {
      p1: {
        blocks: [row("p1", "element-exists-1", "process", 0, 0, '{"selector":"#a"}'), row("p1", "click-2", "process", 300, 0, '{"selector":"#b"}')],
        connections: [],
      },
    });
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toHaveLength(2));
    const [cond, click] = screen.getAllByTestId("canvas-block");
    const connector = (block: HTMLElement, id: string) => block.querySelector(`[data-connector="${id}"]`)!;

    fireEvent.click(connector(cond, "true"));
    await waitFor(() => expect(connector(click, "left").getAttribute("data-look")).toBe("target"));
    expect(connector(cond, "true").getAttribute("data-look")).toBe("active");
    expect(connector(cond, "false").getAttribute("data-look")).toBe("false");
    fireEvent.click(connector(click, "left"));
    await waitFor(() => expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(1));
    const g = document.querySelector("[data-connection-id]")!;
    expect(g.getAttribute("data-tone")).toBe("true");
    expect(screen.getByText("💡 Click on any connection line to delete it")).toBeInTheDocument();

    // The same pair the other way round is refused.
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fireEvent.click(connector(click, "left"));
    await waitFor(() => expect(connector(click, "left").getAttribute("data-look")).toBe("active"));
    fireEvent.click(connector(cond, "true"));
    expect(warn).toHaveBeenCalledWith("⚠️ Connection already exists.");
    expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(1);

    // Hovering turns it white; a click opens the menu, which deletes it.
    const hit = g;
    fireEvent.mouseEnter(hit);
    expect(document.querySelector("[data-connection-id]")!.getAttribute("data-tone")).toBe("hover");
    fireEvent.click(hit, { clientX: 200, clientY: 150 });
    const menu = screen.getByTestId("connection-menu");
    expect(menu.style.left).toBe("200px");
    expect(menu.style.top).toBe("142px");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("connection-menu")).toBeNull();
    fireEvent.click(hit, { clientX: 200, clientY: 150 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete Connection" }));
    expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(0);
    expect(screen.queryByTestId("connection-menu")).toBeNull();
    const id = (console.log as any).mock.calls.find((c: any[]) => String(c[0]).startsWith("🗑️ Connection"))[0];
    expect(id).toMatch(/^🗑️ Connection conn-\d+ deleted$/);
  });

  it("a press on the empty canvas cancels a pending connection", async () => {
    const fb = installFakeShell({ projects: [project("p1", "One", null)] });
    withCanvasStore(fb, { p1: { blocks: [row("p1", "click-1", "process", 0, 0, "{}"), row("p1", "click-2", "process", 300, 0, "{}")], connections: [] } });
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toHaveLength(2));
    const [a, b] = screen.getAllByTestId("canvas-block");
    fireEvent.click(a.querySelector('[data-connector="right"]')!);
    await waitFor(() => expect(b.querySelector('[data-connector="left"]')!.getAttribute("data-look")).toBe("target"));
    fireEvent.mouseDown(screen.getByTestId("canvas-area"));
    await waitFor(() => expect(b.querySelector('[data-connector="left"]')!.getAttribute("data-look")).toBe("plain"));
    fireEvent.click(b.querySelector('[data-connector="left"]')!);
    await waitFor(() => expect(a.querySelector('[data-connector="right"]')!.getAttribute("data-look")).toBe("target"));
    expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(0);
  });
});

describe("zoom and pan", () => {
  it("zooms with the toolbar and keys within 10 % to 500 %, pans by dragging the background, and ignores keys typed into a field", async () => {
    const fb = installFakeShell({ projects: [project("p1", "One", null)] });
    withCanvasStore(fb);
    renderEditor();
    const layer = screen.getByTestId("block-layer");
    const label = () => screen.getByTitle("Reset zoom (Ctrl+0)").textContent;
    for (let i = 0; i < 60; i++) fireEvent.click(screen.getByTitle("Zoom in (Ctrl++)"));
    expect(label()).toBe("500%");
    fireEvent.keyDown(window, { key: "0", ctrlKey: true });
    expect(label()).toBe("100%");
    for (let i = 0; i < 12; i++) fireEvent.keyDown(window, { key: "-", ctrlKey: true });
    expect(label()).toBe("10%");
    const input = document.createElement("input");
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: "0", ctrlKey: true });
    expect(label()).toBe("10%");
    input.remove();
    fireEvent.click(screen.getByTitle("Reset zoom (Ctrl+0)"));

    const areaEl = screen.getByTestId("canvas-area");
    fireEvent.mouseDown(areaEl, { clientX: 100, clientY: 100 });
    expect(areaEl.style.cursor).toBe("grabbing");
    fireEvent.mouseMove(areaEl, { clientX: 130, clientY: 80 });
    fireEvent.mouseUp(areaEl);
    expect(areaEl.style.cursor).toBe("grab");
    fireEvent.mouseMove(areaEl, { clientX: 400, clientY: 400 });
    expect(layer.style.transform).toBe("translate(30px, -20px) scale(1)");

    fireEvent.wheel(areaEl, { deltaY: 100, clientX: 30, clientY: -20 });
    expect(label()).toBe("90%");
    expect(layer.style.transform).toBe("translate(30px, -20px) scale(0.9)");
  });
});

describe("saving and loading", () => {
  it("loads the stored canvas in order, writes it back 2 seconds after opening, and an empty project writes nothing", async () => {
    const fb = installFakeShell({ projects: [project("p1", "Empty", null), project("p2", "Full", null)] });
    const stored = withCanvasStore(fb, {
      p2: {
        blocks: [row("p2", "sleep-5", "process", 10.25, -3.5, '{"duration":3}'), row("p2", "navigate-2", "process", 400, 20, '{"url":"https://b","urls":["x","y"]}')],
        connections: [link("p2", "conn-9", "navigate-2", "right", "sleep-5", "left")],
      },
    });
    localStorage.setItem("activeProjectId", "p1");
    renderEditor();
    await waitFor(() => expect(active()).toBe("p1"));
    await sleep(2300);
    expect(fb.callsOf("save_project_canvas")).toEqual([]);

    fireEvent.click(screen.getByText("open p2"));
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["sleep-5", "navigate-2"]));
    expect(screen.getAllByTestId("canvas-block")[0].style.transform).toBe("translate(10.25px, -3.5px)");
    expect(screen.getAllByTestId("loop-marker")).toHaveLength(1);
    await waitFor(() => expect(console.log).toHaveBeenCalledWith("✅ Canvas auto-saved"));
    expect(savedBlockIds(fb)).toEqual([["p2", ["sleep-5", "navigate-2"]]]);
    expect(stored.p2.blocks.map((b) => [b.position_x, b.position_y, b.config])).toEqual([
      [10.25, -3.5, '{"duration":3}'],
      [400, 20, '{"url":"https://b","urls":["x","y"]}'],
    ]);
  });

  it("switching projects mid-edit never writes one project's canvas into another", async () => {
    const fb = installFakeShell({ projects: [project("a", "A", null), project("b", "B", null)] });
    withCanvasStore(fb, {
      a: { blocks: [row("a", "click-1", "process", 0, 0, '{"selector":"#a"}')], connections: [] },
      b: { blocks: [row("b", "sleep-7", "process", 50, 50, '{"duration":1}')], connections: [] },
    });
    localStorage.setItem("activeProjectId", "a");
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["click-1"]));
    fireEvent.click(screen.getByText("Navigate"));
    expect(blocksOnCanvas()).toHaveLength(2);

    // B's canvas is slow to arrive: meanwhile A's waiting change goes to A
    // alone, and neither a timer nor a Save writes anything else anywhere.
    fb.hold.add("get_project_with_details");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByText("open b"));
    await waitFor(() => expect(active()).toBe("b"));
    await waitFor(() => expect(blocksOnCanvas()).toEqual([]));
    fireEvent.click(screen.getByText("Sleep"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(error).toHaveBeenCalledWith("Failed to save canvas:", expect.stringContaining("not loaded"));
    await sleep(2300);
    const toA = [["a", ["click-1", expect.stringMatching(/^navigate-\d+$/)]]];
    expect(savedBlockIds(fb)).toEqual(toA);

    fb.hold.clear();
    act(() => fb.releaseAll());
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["sleep-7"]));
    await waitFor(() => expect(fb.callsOf("save_project_canvas")).toHaveLength(2));
    expect(savedBlockIds(fb)).toEqual([...toA, ["b", ["sleep-7"]]]);
    expect(fb.callsOf("save_project_canvas")[1].blocks[0].project_id).toBe("b");
  });

  it("a stored canvas with unknown kinds, unreadable configurations and dangling connections loads and is saved back whole", async () => {
    const fb = installFakeShell({ projects: [project("p1", "Odd", null)] });
    const original = {
      blocks: [row("p1", "mystery-1", "process", 0, 0, '{"x":1}'), row("p1", "click-2", "process", 200, 0, "{not json"), row("p1", "end-3", "output", 400, 0, "")],
      connections: [link("p1", "conn-1", "mystery-1", "right", "click-2", "left"), link("p1", "conn-2", "click-2", "right", "gone-9", "left")],
    };
    withCanvasStore(fb, { p1: structuredClone(original) });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderEditor();
    await waitFor(() => expect(blocksOnCanvas()).toEqual(["mystery-1", "click-2", "end-3"]));
    expect(error.mock.calls.map((c) => String(c[0])).join("\n")).toMatch(/unknown kind "mystery"/);
    // The unknown kind draws with the settings icon and both side connectors.
    const mystery = screen.getAllByTestId("canvas-block")[0];
    expect(mystery.querySelector('[data-fallback-icon="mystery"]')).not.toBeNull();
    expect([...mystery.querySelectorAll("[data-connector]")].map((c) => c.getAttribute("data-connector"))).toEqual(["left", "right"]);
    await waitFor(() => expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(1));

    await waitFor(() => expect(fb.callsOf("save_project_canvas")).toHaveLength(1));
    const saved = fb.callsOf("save_project_canvas")[0];
    expect(saved.blocks.map((b: ProjectBlock) => [b.block_id, b.config])).toEqual(original.blocks.map((b) => [b.block_id, b.config]));
    expect(saved.connections.map((c: ProjectConnection) => c.id)).toEqual(["conn-1", "conn-2"]);
  });

  it("a rejected autosave is only logged", async () => {
    const fb = installFakeShell({ projects: [project("p1", "One", null)] });
    withCanvasStore(fb, { p1: { blocks: [row("p1", "click-1", "process", 0, 0, "{}")], connections: [] } });
    fb.failures.set("save_project_canvas", "disk I/O error");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderEditor();
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to auto-save canvas:", "disk I/O error"));
    expect(blocksOnCanvas()).toEqual(["click-1"]);
  });
});
