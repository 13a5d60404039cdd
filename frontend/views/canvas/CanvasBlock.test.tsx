import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { CanvasBlock, type CanvasBlockProps } from "./CanvasBlock";
import { BlockPalette } from "./BlockPalette";
import { createManualFrameClock, FADE_FRAMES, FRAME_MS } from "../../flow/run/frameClock";
import { blockGlow, mixGlows, shadowText } from "../../flow/editor";
import { FrameClockContext } from "../run/frames";

function blockProps(overrides: Partial<CanvasBlockProps> = {}): CanvasBlockProps {
  return {
    id: "type-text-1",
    type: "process",
    title: "Type Text",
    description: "Enter text in input",
    position: { x: 100, y: 50 },
    config: { selector: "#q", text: "", texts: [] },
    onDrag: vi.fn(),
    onConnectorClick: vi.fn(),
    onConfigClick: vi.fn(),
    onDelete: vi.fn(),
    isConnecting: false,
    ...overrides,
  };
}

function block(overrides: Partial<CanvasBlockProps> = {}) {
  const props = blockProps(overrides);
  render(<CanvasBlock {...props} />);
  return { props, card: screen.getByTestId("canvas-block") };
}

// A block without a glow has no glow layer.
const glowOf = (card: HTMLElement) => (card.querySelector('[data-testid="block-glow"]') as HTMLElement | null)?.style.boxShadow ?? "none";
const connector = (card: HTMLElement, id: string) => card.querySelector(`[data-connector="${id}"]`) as HTMLElement;

// The value the card's style sheet gives this element (the last matching
// rule), with "hover" reading the rules of the pointer over it.
function ruleFor(el: Element, prop: string, hover = false): string | null {
  let found: string | null = null;
  for (const sheet of Array.from(document.styleSheets)) {
    for (const rule of Array.from(sheet.cssRules)) {
      if (!(rule instanceof CSSStyleRule)) continue;
      const hovered = rule.selectorText.includes(":hover");
      if (hovered !== hover) continue;
      if (el.matches(rule.selectorText.replace(/:hover/g, ""))) found = rule.style.getPropertyValue(prop) || found;
    }
  }
  const rgb = found && /^rgb\((\d+), (\d+), (\d+)\)$/.exec(found);
  return rgb ? "#" + rgb.slice(1).map((c) => Number(c).toString(16).padStart(2, "0")).join("") : found;
}
// A connector's border and inner square, each at rest and under the pointer.
const drawnLook = (c: Element) => [
  ruleFor(c, "border-color"),
  ruleFor(c, "border-color", true),
  ruleFor(c.firstElementChild!, "background-color"),
  ruleFor(c.firstElementChild!, "background-color", true),
];

describe("CanvasBlock", () => {
  it("drags by the pointer's travel divided by the zoom; a press on a connector does not drag", () => {
    const { props, card } = block({ dragScale: 2 });
    fireEvent.pointerDown(connector(card, "right"), { button: 0, pointerId: 1, clientX: 0, clientY: 0 });
    fireEvent.pointerMove(card, { pointerId: 1, clientX: 50, clientY: 50 });
    expect(props.onDrag).not.toHaveBeenCalled();

    fireEvent.pointerDown(card, { button: 0, pointerId: 2, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(card, { pointerId: 2, clientX: 50, clientY: 30 });
    fireEvent.pointerMove(card, { pointerId: 2, clientX: 110, clientY: -10 });
    expect(props.onDrag).toHaveBeenLastCalledWith("type-text-1", { x: 150, y: 40 });
    fireEvent.pointerUp(card, { pointerId: 2 });
    fireEvent.pointerMove(card, { pointerId: 2, clientX: 500, clientY: 500 });
    expect(props.onDrag).toHaveBeenCalledTimes(2);
  });

  it.each([
    { name: "an unconfigured idle block has the amber border", config: { selector: "#q", text: "" }, runStatus: "idle", border: "#f1c21b99" },
    { name: "a configured block has the plain border", config: { selector: "#q", text: "hi" }, runStatus: "idle", border: "#3d3d3d" },
    { name: "any run state hides the amber border", config: { selector: "#q", text: "" }, runStatus: "error", border: "#3d3d3d" },
  ])("$name", ({ config, runStatus, border }) => {
    const { card } = block({ config, runStatus });
    expect(card.style.borderColor).toBe(border === "#3d3d3d" ? "rgb(61, 61, 61)" : "rgba(241, 194, 27, 0.6)");
  });

  it.each([
    { iterations: 3, status: "running", label: "×3", title: "Loop — 3 iterations", shadow: "0 0 0 2px #42be65, 0 0 12px 2px #42be6540" },
    { iterations: 1, status: "idle", label: "", title: "Part of a loop", shadow: "0 0 0 1px #f1c21b40" },
    { iterations: 0, status: "success", label: "", title: "Part of a loop", shadow: "0 0 0 2px #42be65" },
  ])("a loop block with $iterations starts, $status", ({ iterations, status, label, title, shadow }) => {
    const { card } = block({ isLoopBlock: true, iterationCount: iterations, runStatus: status });
    const marker = screen.getByTestId("loop-marker");
    expect(marker).toHaveAttribute("title", title);
    expect(marker.textContent).toBe(label);
    // jsdom spells colours out; compare the shadow's shape through a probe.
    const probe = document.createElement("div");
    probe.style.boxShadow = shadow;
    expect(glowOf(card)).toBe(probe.style.boxShadow);
    expect(screen.queryByTestId("run-dot")?.getAttribute("title") ?? "").toBe({ running: "Running", success: "Completed", idle: "" }[status]);
  });

  it.each([
    { status: "idle", shadow: "none" },
    { status: "running", shadow: "0 0 0 2px #42be65, 0 0 12px 2px #42be6540" },
    { status: "success", shadow: "0 0 0 2px #42be65" },
    { status: "error", shadow: "0 0 0 2px #fa4d56, 0 0 10px 2px #fa4d5630" },
  ])("a block that is not in a loop glows for $status as its run state says", ({ status, shadow }) => {
    const { card } = block({ runStatus: status });
    const probe = document.createElement("div");
    probe.style.boxShadow = shadow;
    expect(glowOf(card)).toBe(probe.style.boxShadow);
  });

  it("changes its glow in steps on the page's frames, at once while dragged; its running dot pulses", () => {
    const clock = createManualFrameClock();
    const props = blockProps({ id: "click-3", type: "interaction", title: "Click", description: "", config: { selector: "#go" } });
    const draw = (runStatus: string) => (
      <FrameClockContext.Provider value={clock}>
        <CanvasBlock {...props} runStatus={runStatus} />
      </FrameClockContext.Provider>
    );
    const view = render(draw("idle"));
    const card = screen.getByTestId("canvas-block");
    const shadow = (text: string) => {
      const probe = document.createElement("div");
      probe.style.boxShadow = text;
      return probe.style.boxShadow;
    };
    const none = blockGlow("idle", false);
    const running = blockGlow("running", false);
    expect(glowOf(card)).toBe("none");
    view.rerender(draw("running"));
    // The dot's pulse, as the alpha of its colour.
    const dot = () => {
      const m = /^rgba?\(66, 190, 101(?:, ([\d.]+))?\)$/.exec(screen.getByTestId("run-dot").style.backgroundColor);
      return m ? Number(m[1] ?? 1) : NaN;
    };
    expect(dot()).toBe(1);
    for (let step = 1; step < FADE_FRAMES; step++) {
      expect(glowOf(card)).toBe(shadow(shadowText(mixGlows(none, running, step / FADE_FRAMES))));
      act(() => clock.advance());
    }
    expect(glowOf(card)).toBe(shadow(shadowText(running)));
    // Half of the pulse's two seconds after it began.
    act(() => clock.advance(Math.round(1000 / FRAME_MS) - (FADE_FRAMES - 1)));
    expect(dot()).toBeCloseTo(0.5, 1);

    // Changed again halfway through a fade: it goes on from where it is.
    view.rerender(draw("success"));
    view.rerender(draw("error"));
    const halfway = mixGlows(running, blockGlow("success", false), 1 / FADE_FRAMES);
    expect(glowOf(card)).toBe(shadow(shadowText(mixGlows(halfway, blockGlow("error", false), 1 / FADE_FRAMES))));

    fireEvent.pointerDown(card, { button: 0, pointerId: 1, clientX: 0, clientY: 0 });
    view.rerender(draw("idle"));
    expect(glowOf(card)).toBe("none");
  });

  it("while another block's connector is pending every connector is green; on the first block only the clicked one is blue", () => {
    const other = { activeConnector: { blockId: "click-9", connectorId: "right" }, isConnecting: true };
    const { card } = block({ id: "element-exists-2", ...other });
    for (const id of ["left", "true", "false"]) expect(drawnLook(connector(card, id))).toEqual(["#42be65", "#24a148", "#42be65", "#42be65"]);
  });

  it("on the block that started the connection only the clicked connector is blue", () => {
    const { card } = block({ id: "element-exists-2", isConnecting: true, activeConnector: { blockId: "element-exists-2", connectorId: "true" } });
    expect(drawnLook(connector(card, "true"))).toEqual(["#4589ff", "#4589ff", "#4589ff", "#4589ff"]);
    expect(ruleFor(connector(card, "true"), "box-shadow")).toBe("0 0 0 1px #4589ff4d");
    expect(drawnLook(connector(card, "false"))).toEqual(["#fa4d56", "#da1e28", "#fa4d56", "#fa4d56"]);
    expect(drawnLook(connector(card, "left"))).toEqual(["#525252", "#4589ff", "#525252", "#4589ff"]);
  });

  it("shows its buttons and the TRUE/FALSE labels only while hovered, and reports clicks", () => {
    const { props, card } = block({ id: "text-contains-4" });
    expect(screen.queryByRole("button", { name: "Configure block" })).toBeNull();
    fireEvent.pointerEnter(card);
    expect(screen.getByText("TRUE")).toBeInTheDocument();
    expect(screen.getByText("FALSE")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Configure block" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete block" }));
    fireEvent.click(connector(card, "false"));
    expect(props.onConfigClick).toHaveBeenCalledWith("text-contains-4");
    expect(props.onDelete).toHaveBeenCalledWith("text-contains-4");
    expect(props.onConnectorClick).toHaveBeenCalledWith("text-contains-4", "false");
    fireEvent.pointerLeave(card);
    expect(screen.queryByText("TRUE")).toBeNull();
  });

  it("without onDelete has no delete button", () => {
    const { card } = block({ onDelete: undefined });
    fireEvent.pointerEnter(card);
    expect(screen.queryByRole("button", { name: "Delete block" })).toBeNull();
  });
});

describe("BlockPalette", () => {
  it("is 240 wide and its handle resizes it within 200 to 600; listeners go with the resize", () => {
    const add = vi.fn();
    render(<BlockPalette onAddBlock={add} />);
    const panel = screen.getByTestId("block-palette");
    expect(panel.style.width).toBe("240px");
    const handle = screen.getByTestId("palette-resize-handle");
    fireEvent.mouseDown(handle);
    fireEvent.mouseMove(window, { clientX: 420 });
    fireEvent.mouseMove(window, { clientX: 700 });
    expect(panel.style.width).toBe("420px");
    fireEvent.mouseMove(window, { clientX: 150 });
    expect(panel.style.width).toBe("420px");
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 300 });
    expect(panel.style.width).toBe("420px");
    fireEvent.click(screen.getByText("Take Screenshot"));
    fireEvent.click(screen.getByText("Take Screenshot"));
    expect(add.mock.calls).toEqual([["take-screenshot"], ["take-screenshot"]]);
  });
});
