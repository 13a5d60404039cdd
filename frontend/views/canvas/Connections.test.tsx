import { act, fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { blockConnectorPoint, createEditorSession, glowCrossSection, GLOW_DEVIATION, stackedOpacity, type Size } from "../../flow/editor";
import type { FlowBlock, FlowConnection, Position } from "../../flow/types";
import { ConnectionLayer, type ConnectionBlocks } from "./ConnectionLayer";
import { ConnectionMenu } from "./ConnectionMenu";

// A connection with the points its ends are drawn at.
interface DrawnConnection {
  connection: FlowConnection;
  from: Position;
  to: Position;
  loop: boolean;
}

// The layer's inputs for connections drawn between fixed points: each end
// a block of its own, placed at its point.
function fromDrawn(list: DrawnConnection[]) {
  const blocks = new Map<string, FlowBlock>();
  const at = (id: string, position: Position) =>
    blocks.set(id, { id, type: "process", title: id, description: "", position, config: {} });
  for (const d of list) {
    at(d.connection.fromBlockId, d.from);
    at(d.connection.toBlockId, d.to);
  }
  const size = { width: 0, height: 0 };
  const source: ConnectionBlocks = {
    subscribeBlock: () => () => {},
    block: (id) => blocks.get(id),
    subscribeSize: () => () => {},
    size: () => size,
    firstMeasured: () => 0,
    subscribeFirstMeasured: () => () => {},
  };
  return {
    connections: list.map((d) => d.connection),
    loopConnections: new Set(list.filter((d) => d.loop).map((d) => d.connection.id)),
    blocks: source,
    place: (b: FlowBlock) => b.position,
  };
}

const conn = (id: string, fromConnectorId: string): FlowConnection => ({
  id,
  fromBlockId: `a-${id}`,
  fromConnectorId,
  toBlockId: `b-${id}`,
  toConnectorId: "left",
});

const drawn: DrawnConnection[] = [
  { connection: conn("plain", "right"), from: { x: 10, y: 10 }, to: { x: 200, y: 10 }, loop: false },
  { connection: conn("yes", "true"), from: { x: 10, y: 50 }, to: { x: 200, y: 90 }, loop: false },
  { connection: conn("no", "false"), from: { x: 10, y: 90 }, to: { x: 200, y: 190 }, loop: false },
  { connection: conn("loop", "true"), from: { x: 300, y: 10 }, to: { x: 20, y: 300 }, loop: true },
];

function layer(props: Partial<React.ComponentProps<typeof ConnectionLayer>> & { drawn?: DrawnConnection[] } = {}) {
  const { drawn: list = drawn, ...rest } = props;
  return <ConnectionLayer {...fromDrawn(list)} hoveredId={null} zoom={1} preview={null} onHover={() => {}} onOpenMenu={() => {}} {...rest} />;
}

// A stroke's property as drawn: its own style, its attribute, else the
// last rule of the page's style sheets that matches it.
function drawn$(el: Element, name: string): string | null {
  const own = (el as SVGElement).style?.getPropertyValue(name);
  if (own) return own;
  if (el.hasAttribute(name)) return el.getAttribute(name);
  let found: string | null = null;
  for (const sheet of Array.from(document.styleSheets)) {
    for (const rule of Array.from(sheet.cssRules)) {
      if (rule instanceof CSSStyleRule && el.matches(rule.selectorText)) found = rule.style.getPropertyValue(name) || found;
    }
  }
  // The style sheet's colours as the drawing's attributes write them.
  const rgb = found && /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(found);
  if (rgb) return rgb[4] === "0" ? "transparent" : "#" + rgb.slice(1, 4).map((c) => Number(c).toString(16).padStart(2, "0")).join("");
  return found?.replace(/url\("([^"]*)"\)/, "url($1)") ?? null;
}

// A connection's hit area (which names the connection), and its drawn
// strokes, each of which names it too.
const group = (id: string) => document.querySelector(`[data-connection-id="${id}"]`)!;
const strokes = (id: string) => document.querySelector(`[data-connection-strokes="${id}"][data-testid="connection-line"]`)!;
const part = (id: string, testId: string) =>
  testId === "connection-hit" ? group(id) : document.querySelector(`[data-connection-strokes="${id}"][data-testid="${testId}"]`)!;
// The glow filter a connection's strokes are drawn with: that of its colour's group.
const glowOf = (id: string) => strokes(id).closest("g[filter]")?.getAttribute("filter") ?? null;

describe("connection drawing", () => {
  it("defines the blurred glows: a Gaussian blur merged under the stroke, in a region from -30 % to 160 %", () => {
    render(layer());
    for (const [tone, deviation] of [["plain", "1.5"], ["hover", "2"]]) {
      const filter = document.getElementById(`conn-glow-${tone}`)!;
      expect(filter.tagName.toLowerCase()).toBe("filter");
      expect([filter.getAttribute("x"), filter.getAttribute("y"), filter.getAttribute("width"), filter.getAttribute("height")]).toEqual(["-30%", "-30%", "160%", "160%"]);
      expect(filter.querySelector("feGaussianBlur")!.getAttribute("stdDeviation")).toBe(deviation);
      expect([...filter.querySelectorAll("feMergeNode")].map((n) => n.getAttribute("in"))).toEqual(["blur", "SourceGraphic"]);
    }
    expect(document.querySelectorAll("filter")).toHaveLength(2);
  });

  it.each([
    ["plain", "plain", "#4589ff", "0.12", null],
    ["yes", "true", "#42be65", "0.12", null],
    ["no", "false", "#fa4d56", "0.12", null],
    ["loop", "loop", "#f1c21b", "0.18", "8 4"],
  ])("draws %s at rest in its colour, with its translucent glow, arrowhead and dashes", (id, tone, color, opacity, dash) => {
    render(layer());
    expect(group(id).getAttribute("data-tone")).toBe(tone);
    // Resting lines glow through their underlay, without a blur.
    expect(glowOf(id)).toBeNull();
    expect(strokes(id).getAttribute("data-tone")).toBe(tone);
    const underlay = part(id, "connection-underlay");
    const line = part(id, "connection-line");
    expect([drawn$(underlay, "stroke"), drawn$(underlay, "stroke-opacity"), drawn$(underlay, "stroke-width")]).toEqual([color, opacity, "3"]);
    expect([drawn$(line, "stroke"), drawn$(line, "stroke-width")]).toEqual([color, "1.5"]);
    expect(drawn$(underlay, "stroke-dasharray")).toBe(dash);
    expect(drawn$(line, "stroke-dasharray")).toBe(dash);
    expect(drawn$(line, "marker-end")).toBe(`url(#conn-arrow-${tone})`);
    // The dashes of a loop run along the line.
    expect((drawn$(line, "animation") ?? "").includes("quenvart-loop-dash")).toBe(dash !== null);
  });

  it("hovering gives the line the stronger glow and the white arrowhead, its colour and width coming from the resting ones over 0.2 s, and back", () => {
    const onHover = vi.fn();
    const { rerender } = render(layer({ onHover }));
    // Drawn at once the first time.
    expect((part("yes", "connection-line") as SVGElement).style.animation).toBe("");
    fireEvent.mouseEnter(part("yes", "connection-hit"));
    expect(onHover).toHaveBeenLastCalledWith("yes");
    rerender(layer({ onHover, hoveredId: "yes" }));
    const line = part("yes", "connection-line") as SVGElement;
    expect([drawn$(line, "stroke"), drawn$(line, "stroke-width")]).toEqual(["#ffffff", "2.5"]);
    expect([line.style.animation, line.style.getPropertyValue("--conn-from-stroke"), line.style.getPropertyValue("--conn-from-width")]).toEqual([
      "quenvart-line-tone 0.2s",
      "#42be65",
      "1.5px",
    ]);
    expect(drawn$(line, "transition")).toBe("stroke 0.2s, stroke-width 0.2s");
    expect(document.getElementById("quenvart-connections")!.textContent).toContain(
      "@keyframes quenvart-line-tone { from { stroke: var(--conn-from-stroke); stroke-width: var(--conn-from-width); } }",
    );
    expect(drawn$(part("yes", "connection-underlay"), "stroke-opacity")).toBe("0.3");
    expect(glowOf("yes")).toBe("url(#conn-glow-hover)");
    expect(drawn$(line, "marker-end")).toBe("url(#conn-arrow-hover)");
    const hoverArrow = document.getElementById("conn-arrow-hover")!;
    expect([hoverArrow.getAttribute("markerWidth"), hoverArrow.getAttribute("markerHeight")]).toEqual(["9", "7"]);
    // The others stay as they were, and a later drawing keeps the change going.
    expect(glowOf("no")).toBeNull();
    rerender(layer({ onHover, hoveredId: "yes", zoom: 1 }));
    expect((part("yes", "connection-line") as SVGElement).style.animation).toBe("quenvart-line-tone 0.2s");
    // Leaving: back from white to green.
    rerender(layer({ onHover, hoveredId: null }));
    const back = part("yes", "connection-line") as SVGElement;
    expect([drawn$(back, "stroke"), back.style.getPropertyValue("--conn-from-stroke"), back.style.getPropertyValue("--conn-from-width")]).toEqual([
      "#42be65",
      "#ffffff",
      "2.5px",
    ]);
    expect(glowOf("yes")).toBeNull();
  });

  it("draws the lines in groups by colour, the hovered one on top with room for its glow when it is level", () => {
    render(layer({ hoveredId: "plain" }));
    const groups = [...document.querySelectorAll("g[data-glow]")];
    expect(groups.map((g) => g.getAttribute("data-glow"))).toEqual(["true", "false", "loop", "hover"]);
    expect(groups.map((g) => g.getAttribute("filter"))).toEqual([null, null, null, "url(#conn-glow-hover)"]);
    // The level blue line (y 10 to 10) still gives its glow a box with height.
    const room = groups[3].querySelector("rect")!;
    expect(Number(room.getAttribute("height"))).toBeGreaterThan(0);
  });

  it("keeps line widths on screen at any zoom, and draws the pending connection dashed 6,4 with the blue glow", () => {
    render(layer({ zoom: 0.5, preview: { from: { x: 0, y: 0 }, fromConnectorId: "right", to: { x: 100, y: 40 } } }));
    expect(drawn$(part("plain", "connection-line"), "stroke-width")).toBe("3");
    expect(drawn$(part("plain", "connection-underlay"), "stroke-width")).toBe("6");
    expect(drawn$(part("plain", "connection-hit"), "stroke-width")).toBe("28");
    const preview = document.querySelector('[data-testid="connection-preview"]')!;
    const dashed = preview.querySelector('path[stroke-dasharray]')!;
    expect([drawn$(dashed, "stroke-dasharray"), drawn$(dashed, "stroke"), drawn$(dashed, "stroke-width")]).toEqual(["6,4", "#4589ff", "3"]);
    expect(drawn$(dashed, "marker-end")).toBe("url(#conn-arrow-plain)");
    expect(dashed.closest("g[filter]")!.getAttribute("filter")).toBe("url(#conn-glow-plain)");
  });
});

// The connections as drawn, read from the drawn SVG: each stroke's colour,
// width, dashes, arrowhead and the glow filter that reaches it.
const drawnOf = (id: string, fromConnectorId: string, loop = false): DrawnConnection => ({
  connection: conn(id, fromConnectorId),
  from: { x: 100, y: 100 },
  to: { x: 400, y: 220 },
  loop,
});

function draw(list: DrawnConnection[], options: { hoveredId?: string; zoom?: number; preview?: boolean } = {}) {
  const view = render(
    layer({
      drawn: list,
      hoveredId: options.hoveredId ?? null,
      zoom: options.zoom ?? 1,
      preview: options.preview ? { from: { x: 10, y: 10 }, fromConnectorId: "right", to: { x: 200, y: 90 } } : null,
    }),
  );
  return view.container.querySelector("svg")!;
}

// The glow a stroke is drawn with: the filter nearest to it (on itself or a
// group around it), as the blur it applies, its region and what it merges.
function blurOf(el: Element) {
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

// The three strokes of one connection: the glow underlay and the line in
// its colour's group, the hit area in the group of hit areas on top.
const strokesOf = (svg: SVGSVGElement, id: string) => {
  const of = (testId: string) => svg.querySelector(`[data-connection-strokes="${id}"][data-testid="${testId}"]`)!;
  return {
    glow: of("connection-underlay"),
    hit: svg.querySelector(`[data-connection-id="${id}"][data-testid="connection-hit"]`)!,
    line: of("connection-line"),
  };
};

const marker = (svg: SVGSVGElement, line: Element) => {
  const id = /url\(#([^)]+)\)/.exec(drawn$(line, "marker-end") ?? "")![1];
  const m = svg.querySelector(`marker[id="${id}"]`)!;
  const attrs = ["viewBox", "refX", "refY", "markerWidth", "markerHeight", "markerUnits", "orient"].map((a) => m.getAttribute(a));
  return { attrs, shape: m.querySelector("path")!.getAttribute("d"), fill: m.querySelector("path")!.getAttribute("fill") };
};

const GLOW = (std: number) => ({ std, of: "SourceGraphic", region: ["-30%", "-30%", "160%", "160%"], merged: ["blur", "SourceGraphic"] });

describe("connections and measured sizes", () => {
  it("a connection is drawn once both its blocks are measured, and a block measured anew redraws only its own connections", () => {
    const session = createEditorSession({ save: () => Promise.resolve(), frames: { request: () => 0, cancel: () => {} } });
    const blocks = new Map<string, FlowBlock>(
      ["a", "b", "c"].map((id, i) => [id, { id, type: "process", title: id, description: "", position: { x: i * 300, y: 0 }, config: {} }]),
    );
    const source: ConnectionBlocks = {
      subscribeBlock: () => () => {},
      block: (id) => blocks.get(id),
      subscribeSize: session.subscribeSize,
      size: session.size,
      firstMeasured: session.firstMeasured,
      subscribeFirstMeasured: session.subscribeFirstMeasured,
    };
    const placed = vi.fn((b: FlowBlock, size: Size | undefined, connectorId: string) => (size ? blockConnectorPoint(b.position, size, connectorId, 1) : null));
    const ab: FlowConnection = { id: "ab", fromBlockId: "a", fromConnectorId: "right", toBlockId: "b", toConnectorId: "left" };
    const bc: FlowConnection = { id: "bc", fromBlockId: "b", fromConnectorId: "right", toBlockId: "c", toConnectorId: "left" };
    const { container } = render(
      <ConnectionLayer connections={[ab, bc]} loopConnections={new Set()} blocks={source} place={placed} hoveredId={null} zoom={1} preview={null} onHover={() => {}} onOpenMenu={() => {}} />,
    );
    const lines = () => [...container.querySelectorAll("[data-testid=connection-line]")].map((el) => el.getAttribute("data-connection-strokes"));
    expect(lines()).toEqual([]);
    act(() => {
      session.reportSize("a", { width: 176, height: 80 });
      session.reportSize("b", { width: 176, height: 80 });
    });
    expect(lines()).toEqual(["ab"]);
    act(() => session.reportSize("c", { width: 176, height: 80 }));
    expect(lines()).toEqual(["ab", "bc"]);
    const before = container.querySelector('[data-testid=connection-line][data-connection-strokes="ab"]')!.getAttribute("d");
    placed.mockClear();
    act(() => session.reportSize("c", { width: 176, height: 120 }));
    // Only bc's strokes and hit area place their ends again.
    expect(new Set(placed.mock.calls.map(([b]) => b.id))).toEqual(new Set(["b", "c"]));
    expect(container.querySelector('[data-testid=connection-line][data-connection-strokes="ab"]')!.getAttribute("d")).toBe(before);
  });
});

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
    const { glow, hit, line } = strokesOf(svg, "c1");
    expect([drawn$(glow, "stroke"), drawn$(line, "stroke"), drawn$(hit, "stroke")]).toEqual([colour, colour, "transparent"]);
    expect(drawn$(glow, "stroke-opacity")).toBe(opacity);
    expect([drawn$(glow, "stroke-dasharray"), drawn$(line, "stroke-dasharray"), drawn$(hit, "stroke-dasharray")]).toEqual([dash, dash, null]);
    // Loop dashes run along the line: the offset goes from 24 to 0 every 0.7 s.
    for (const s of [glow, line]) {
      if (dash) expect(drawn$(s, "animation")).toMatch(/^quenvart-loop-dash 0\.7s linear infinite$/);
      else expect(drawn$(s, "animation")).toBeNull();
    }
    expect(drawn$(glow, "pointer-events")).toBe("none");
    expect(drawn$(line, "transition")).toBe("stroke 0.2s, stroke-width 0.2s");
    expect(marker(svg, line)).toEqual({
      attrs: ["0 0 10 10", "9", "5", ...arrow, "strokeWidth", "auto"],
      shape: "M 0 0 L 10 5 L 0 10 z",
      fill: colour,
    });
    // The three strokes follow one curve.
    expect(new Set([glow, hit, line].map((s) => s.getAttribute("d"))).size).toBe(1);
  });

  it("the loop dash keyframes run the offset from 24 to 0", () => {
    draw([drawnOf("c1", "right", true)]);
    const css = document.getElementById("quenvart-connections")!.textContent!.replace(/\s+/g, " ");
    expect(css).toContain("@keyframes quenvart-loop-dash { from { stroke-dashoffset: 24; } to { stroke-dashoffset: 0; } }");
  });

  it.each([
    { zoom: 0.5, resting: ["6", "28", "3"], hovered: ["6", "28", "5"] },
    { zoom: 1, resting: ["3", "14", "1.5"], hovered: ["3", "14", "2.5"] },
    { zoom: 4, resting: ["2", "10", "1"], hovered: ["2", "10", "1.5"] },
  ])("at zoom $zoom the widths keep their size on screen, with their lower bounds", ({ zoom, resting, hovered }) => {
    const svg = draw([drawnOf("rest", "right"), drawnOf("hover", "right")], { hoveredId: "hover", zoom });
    const widths = (id: string) => Object.values(strokesOf(svg, id)).map((s) => drawn$(s, "stroke-width"));
    expect(widths("rest")).toEqual(resting);
    expect(widths("hover")).toEqual(hovered);
  });

  // The blur of a resting line is drawn by strokes beneath it, not by a live
  // filter: what they stack up to, with the underlay and the line over
  // them, is the Gaussian blur of both merged under them.
  it.each([
    { from: "right", loop: false, zoom: 1 },
    { from: "true", loop: false, zoom: 0.5 },
    { from: "false", loop: false, zoom: 2 },
    { from: "right", loop: true, zoom: 1 },
  ])("a resting connection from $from (loop $loop, zoom $zoom) glows with a blur of 1.5 under its strokes", ({ from, loop, zoom }) => {
    const svg = draw([drawnOf("c1", from, loop)], { zoom });
    const { glow, line } = strokesOf(svg, "c1");
    expect(blurOf(glow)).toBeNull();
    const halos = [...svg.querySelectorAll('[data-connection-strokes="c1"][data-testid="connection-halo"]')];
    expect(halos.length).toBeGreaterThanOrEqual(3);
    expect(halos.length).toBeLessThanOrEqual(8);
    const colour = drawn$(line, "stroke");
    const widths = halos.map((h) => Number(drawn$(h, "stroke-width")));
    for (const h of halos) {
      expect([drawn$(h, "stroke"), h.getAttribute("d"), drawn$(h, "pointer-events")]).toEqual([colour, line.getAttribute("d"), "none"]);
      expect(drawn$(h, "stroke-dasharray")).toBe(loop ? "8 4" : null);
      expect((drawn$(h, "animation") ?? "").includes("quenvart-loop-dash")).toBe(loop);
    }
    // Widest first, all beneath the underlay and the line.
    expect([...widths].sort((a, b) => b - a)).toEqual(widths);
    const order = [...svg.querySelectorAll('path[data-connection-strokes="c1"]')];
    expect(order.indexOf(halos[halos.length - 1])).toBeLessThan(order.indexOf(glow));
    // What is drawn across the line, averaged over a screen pixel, against
    // the blurred strokes.
    const strokes = {
      lineWidth: Number(drawn$(line, "stroke-width")),
      underlayWidth: Number(drawn$(glow, "stroke-width")),
      underlayOpacity: Number(drawn$(glow, "stroke-opacity")),
      deviation: GLOW_DEVIATION,
    };
    const bands = halos.map((h) => ({ reach: Number(drawn$(h, "stroke-width")) / 2, opacity: Number(drawn$(h, "stroke-opacity")) }));
    const drawnAt = (r: number) => {
      const x = Math.abs(r);
      const under = x < strokes.underlayWidth / 2 ? strokes.underlayOpacity : 0;
      return x < strokes.lineWidth / 2 ? 1 : 1 - (1 - stackedOpacity(bands, x)) * (1 - under);
    };
    const pixel = (f: (r: number) => number, r: number) => {
      let sum = 0;
      for (let i = 0; i < 16; i++) sum += f(r + (i + 0.5) / 16 / zoom - 0.5 / zoom);
      return sum / 16;
    };
    for (let r = 0; r < 12; r += 0.05) {
      expect(Math.abs(pixel(drawnAt, r) - pixel((x) => glowCrossSection(Math.abs(x), strokes), r))).toBeLessThan(0.035);
    }
  });

  it("the halo strokes carry the arrowhead's blur in the arrowhead's own box, and the hovered line keeps its filter instead", () => {
    const svg = draw([drawnOf("rest", "true"), drawnOf("hover", "true")], { hoveredId: "hover" });
    const line = strokesOf(svg, "rest").line;
    const lineWidth = Number(drawn$(line, "stroke-width"));
    const halos = [...svg.querySelectorAll('[data-connection-strokes="rest"][data-testid="connection-halo"]')];
    const marked = halos.filter((h) => drawn$(h, "marker-end"));
    expect(marked.length).toBeGreaterThanOrEqual(2);
    for (const h of marked) {
      const id = /url\(#([^)]+)\)/.exec(drawn$(h, "marker-end")!)![1];
      const m = svg.querySelector(`marker[id="${id}"]`)!;
      const width = Number(drawn$(h, "stroke-width"));
      // Scaled by the halo's width, the box is the line's arrowhead box.
      expect(Number(m.getAttribute("markerWidth")) * width).toBeCloseTo(8 * lineWidth);
      expect(Number(m.getAttribute("markerHeight")) * width).toBeCloseTo(6 * lineWidth);
      expect(["viewBox", "refX", "refY", "orient", "overflow"].map((a) => m.getAttribute(a))).toEqual(["0 0 10 10", "9", "5", "auto", "visible"]);
      const outline = m.querySelector("path")!;
      expect([outline.getAttribute("d"), outline.getAttribute("fill"), drawn$(outline, "stroke")]).toEqual(["M 0 0 L 10 5 L 0 10 z", "none", "#42be65"]);
      expect(Number(drawn$(outline, "stroke-opacity"))).toBeGreaterThan(0);
    }
    expect(svg.querySelectorAll('[data-connection-strokes="hover"][data-testid="connection-halo"]')).toHaveLength(0);
    expect(blurOf(strokesOf(svg, "hover").line)).toEqual(GLOW(2));
  });
});

describe("the pending connection's preview", () => {
  it("is a blue dashed line with the blue arrowhead and glow over a faint underlay, ignoring the pointer", () => {
    const svg = draw([], { preview: true, zoom: 0.5 });
    const preview = svg.querySelector('[data-testid="connection-preview"]')!;
    expect(drawn$(preview, "pointer-events")).toBe("none");
    const [underlay, line] = [...preview.querySelectorAll("path")].filter((p) => p.getAttribute("d")?.startsWith("M"));
    expect([drawn$(underlay, "stroke"), drawn$(underlay, "stroke-opacity"), drawn$(underlay, "stroke-width")]).toEqual(["#4589ff", "0.1", "6"]);
    expect([drawn$(line, "stroke"), drawn$(line, "stroke-width"), drawn$(line, "stroke-dasharray")]).toEqual(["#4589ff", "3", "6,4"]);
    expect(marker(svg, line).fill).toBe("#4589ff");
    expect(blurOf(line)).toEqual(GLOW(1.5));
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
