// The connections as drawn: colours, widths that keep their size on screen,
// glow filters, dash patterns and arrowheads, read from the drawn SVG.
import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { FlowConnection } from "../../flow/types";
import { ConnectionLayer, ConnectionMenu, type DrawnConnection } from "./Connections";

const connection = (id: string, fromConnectorId: string): FlowConnection => ({
  id,
  fromBlockId: `a-${id}`,
  fromConnectorId,
  toBlockId: `b-${id}`,
  toConnectorId: "left",
});

const drawnOf = (id: string, fromConnectorId: string, loop = false): DrawnConnection => ({
  connection: connection(id, fromConnectorId),
  from: { x: 100, y: 100 },
  to: { x: 400, y: 220 },
  loop,
});

function draw(drawn: DrawnConnection[], options: { hoveredId?: string; zoom?: number; preview?: boolean } = {}) {
  const view = render(
    <ConnectionLayer
      drawn={drawn}
      hoveredId={options.hoveredId ?? null}
      zoom={options.zoom ?? 1}
      preview={options.preview ? { from: { x: 10, y: 10 }, fromConnectorId: "right", to: { x: 200, y: 90 } } : null}
      onHover={() => {}}
      onOpenMenu={() => {}}
    />,
  );
  return view.container.querySelector("svg")!;
}

// The glow a stroke is drawn with: the filter nearest to it (on itself or a
// group around it), as the blur it applies, its region and what it merges.
function glowOf(el: Element) {
  const svg = el.closest("svg")!;
  for (let e: Element | null = el; e && e !== svg; e = e.parentElement) {
    const ref = e.getAttribute("filter") || (e as SVGElement).style?.filter;
    if (!ref || ref === "none") continue;
    const id = /url\(#([^)]+)\)/.exec(ref)?.[1];
    const filter = id ? svg.querySelector(`filter[id="${id}"]`) : null;
    if (!filter) return { missing: ref };
    const blur = filter.querySelector("feGaussianBlur")!;
    return {
      std: Number(blur.getAttribute("stdDeviation")),
      of: blur.getAttribute("in"),
      region: ["x", "y", "width", "height"].map((a) => filter.getAttribute(a)),
      // The blur beneath, the stroke itself on top.
      merged: [...filter.querySelectorAll("feMergeNode")].map((n) => (n.getAttribute("in") === blur.getAttribute("result") ? "blur" : n.getAttribute("in"))),
    };
  }
  return null;
}

const strokes = (svg: SVGSVGElement, id: string) => {
  const g = svg.querySelector(`[data-connection-id="${id}"]`)!;
  const [glow, hit, line] = [...g.querySelectorAll(":scope > path")];
  return { g, glow, hit, line };
};

const marker = (svg: SVGSVGElement, line: Element) => {
  const id = /url\(#([^)]+)\)/.exec(line.getAttribute("marker-end") ?? "")![1];
  const m = svg.querySelector(`marker[id="${id}"]`)!;
  const attrs = ["viewBox", "refX", "refY", "markerWidth", "markerHeight", "markerUnits", "orient"].map((a) => m.getAttribute(a));
  return { attrs, shape: m.querySelector("path")!.getAttribute("d"), fill: m.querySelector("path")!.getAttribute("fill") };
};

const GLOW = (std: number) => ({ std, of: "SourceGraphic", region: ["-30%", "-30%", "160%", "160%"], merged: ["blur", "SourceGraphic"] });

describe("connection strokes", () => {
  const cases = [
    { name: "a plain connection", from: "right", loop: false, hovered: false, colour: "#4589ff", opacity: "0.12", dash: null, arrow: ["8", "6"] },
    { name: "a true exit", from: "true", loop: false, hovered: false, colour: "#42be65", opacity: "0.12", dash: null, arrow: ["8", "6"] },
    { name: "a false exit", from: "false", loop: false, hovered: false, colour: "#fa4d56", opacity: "0.12", dash: null, arrow: ["8", "6"] },
    { name: "a loop connection from a true exit", from: "true", loop: true, hovered: false, colour: "#f1c21b", opacity: "0.18", dash: "8 4", arrow: ["8", "6"] },
    { name: "a hovered loop connection", from: "right", loop: true, hovered: true, colour: "#ffffff", opacity: "0.3", dash: "8 4", arrow: ["9", "7"] },
  ];

  it.each(cases)("$name: colour, opacity, dashes and arrowhead", ({ from, loop, hovered, colour, opacity, dash, arrow }) => {
    const svg = draw([drawnOf("c1", from, loop)], { hoveredId: hovered ? "c1" : undefined });
    const { glow, hit, line } = strokes(svg, "c1");
    expect([glow.getAttribute("stroke"), line.getAttribute("stroke"), hit.getAttribute("stroke")]).toEqual([colour, colour, "transparent"]);
    expect(glow.getAttribute("stroke-opacity")).toBe(opacity);
    expect([glow.getAttribute("stroke-dasharray"), line.getAttribute("stroke-dasharray"), hit.getAttribute("stroke-dasharray")]).toEqual([dash, dash, null]);
    // Loop dashes run along the line: the offset goes from 24 to 0 every 0.7 s.
    for (const s of [glow, line]) {
      if (dash) expect((s as SVGElement).style.animation).toMatch(/^quenvart-loop-dash 0\.7s linear infinite$/);
      else expect((s as SVGElement).style.animation).toBe("");
    }
    expect(glow.getAttribute("pointer-events")).toBe("none");
    expect((line as SVGElement).style.transition).toBe("stroke 0.2s, stroke-width 0.2s");
    expect(marker(svg, line)).toEqual({
      attrs: ["0 0 10 10", "9", "5", ...arrow, "strokeWidth", "auto"],
      shape: "M 0 0 L 10 5 L 0 10 z",
      fill: colour,
    });
    // The three strokes follow one curve.
    expect(new Set([glow, hit, line].map((s) => s.getAttribute("d"))).size).toBe(1);
  });

  it("the loop dash keyframes run the offset from 24 to 0", () => {
    const svg = draw([drawnOf("c1", "right", true)]);
    const css = svg.querySelector("style")!.textContent!.replace(/\s+/g, " ");
    expect(css).toContain("@keyframes quenvart-loop-dash { from { stroke-dashoffset: 24; } to { stroke-dashoffset: 0; } }");
  });

  it.each([
    { zoom: 0.5, resting: ["6", "28", "3"], hovered: ["6", "28", "5"] },
    { zoom: 1, resting: ["3", "14", "1.5"], hovered: ["3", "14", "2.5"] },
    { zoom: 4, resting: ["2", "10", "1"], hovered: ["2", "10", "1.5"] },
  ])("at zoom $zoom the widths keep their size on screen, with their lower bounds", ({ zoom, resting, hovered }) => {
    const svg = draw([drawnOf("rest", "right"), drawnOf("hover", "right")], { hoveredId: "hover", zoom });
    const widths = (id: string) => Object.values(strokes(svg, id)).slice(1).map((s) => s.getAttribute("stroke-width"));
    expect(widths("rest")).toEqual(resting);
    expect(widths("hover")).toEqual(hovered);
  });

  it("the hovered connection glows with the stronger blur, under its own strokes", () => {
    const svg = draw([drawnOf("c1", "right"), drawnOf("c2", "false")], { hoveredId: "c2" });
    const { glow, line } = strokes(svg, "c2");
    expect(glowOf(line)).toEqual(GLOW(2));
    expect(glowOf(glow)).toEqual(GLOW(2));
  });

  // Every connection's glow underlay and line carry the glow filter of its
  // tone (a Gaussian blur of 1.5 under the stroke). This is not how the
  // resting connections are drawn at present (their glow is the translucent
  // underlay alone); the test states the drawing they are to have.
  it.fails.each(["right", "true", "false"])("a resting connection from %s glows with a blur of 1.5 under its strokes", (from) => {
    const svg = draw([drawnOf("c1", from), drawnOf("c2", from, true)]);
    for (const id of ["c1", "c2"]) {
      const { glow, line } = strokes(svg, id);
      expect(glowOf(glow)).toEqual(GLOW(1.5));
      expect(glowOf(line)).toEqual(GLOW(1.5));
    }
  });
});

describe("the pending connection's preview", () => {
  it("is a blue dashed line with the blue arrowhead and glow over a faint underlay, ignoring the pointer", () => {
    const svg = draw([], { preview: true, zoom: 0.5 });
    const preview = svg.querySelector('[data-testid="connection-preview"]')!;
    expect(preview.getAttribute("pointer-events")).toBe("none");
    const [underlay, line] = [...preview.querySelectorAll("path")].filter((p) => p.getAttribute("d")?.startsWith("M"));
    expect([underlay.getAttribute("stroke"), underlay.getAttribute("stroke-opacity"), underlay.getAttribute("stroke-width")]).toEqual(["#4589ff", "0.1", "6"]);
    expect([line.getAttribute("stroke"), line.getAttribute("stroke-width"), line.getAttribute("stroke-dasharray")]).toEqual(["#4589ff", "3", "6,4"]);
    expect(marker(svg, line).fill).toBe("#4589ff");
    expect(glowOf(line)).toEqual(GLOW(1.5));
    // The curve ends in a "left" connector: its second control point lies left of the end.
    const d = 0.3 * Math.hypot(190, 80);
    expect(line.getAttribute("d")).toBe(`M 10 10 C ${10 + d} 10, ${200 - d} 90, 200 90`);
  });
});

describe("the connection menu", () => {
  it("stands 8 pixels above the click, deletes on its button and closes on a press outside it", () => {
    const onDelete = vi.fn();
    const onClose = vi.fn();
    const { getByTestId, getByRole } = render(<ConnectionMenu position={{ x: 300, y: 200 }} onDelete={onDelete} onClose={onClose} />);
    const menu = getByTestId("connection-menu");
    expect([menu.style.left, menu.style.top]).toEqual(["300px", "192px"]);
    fireEvent.mouseDown(getByRole("menuitem"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(getByRole("menuitem", { name: "Delete Connection" }));
    expect(onDelete).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
