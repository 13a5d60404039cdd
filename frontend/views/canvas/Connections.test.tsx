import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { FlowConnection } from "../../flow/types";
import { ConnectionLayer, type DrawnConnection } from "./Connections";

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

function layer(props: Partial<React.ComponentProps<typeof ConnectionLayer>> = {}) {
  return (
    <ConnectionLayer drawn={drawn} hoveredId={null} zoom={1} preview={null} onHover={() => {}} onOpenMenu={() => {}} {...props} />
  );
}

const group = (id: string) => document.querySelector(`[data-connection-id="${id}"]`)!;
const strokes = (id: string) => document.querySelector(`[data-connection-strokes="${id}"]`)!;
const part = (id: string, testId: string) => (testId === "connection-hit" ? group(id) : strokes(id)).querySelector(`[data-testid="${testId}"]`)!;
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
    expect([underlay.getAttribute("stroke"), underlay.getAttribute("stroke-opacity"), underlay.getAttribute("stroke-width")]).toEqual([color, opacity, "3"]);
    expect([line.getAttribute("stroke"), line.getAttribute("stroke-width")]).toEqual([color, "1.5"]);
    expect(underlay.getAttribute("stroke-dasharray")).toBe(dash);
    expect(line.getAttribute("stroke-dasharray")).toBe(dash);
    expect(line.getAttribute("marker-end")).toBe(`url(#conn-arrow-${tone})`);
    // The dashes of a loop run along the line.
    expect(((line as SVGElement).style.animation ?? "").includes("quenvart-loop-dash")).toBe(dash !== null);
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
    expect([line.getAttribute("stroke"), line.getAttribute("stroke-width")]).toEqual(["#ffffff", "2.5"]);
    expect([line.style.animation, line.style.getPropertyValue("--conn-from-stroke"), line.style.getPropertyValue("--conn-from-width")]).toEqual([
      "quenvart-line-tone 0.2s",
      "#42be65",
      "1.5px",
    ]);
    expect(line.style.transition).toBe("stroke 0.2s, stroke-width 0.2s");
    expect(document.querySelector("style")!.textContent).toContain(
      "@keyframes quenvart-line-tone { from { stroke: var(--conn-from-stroke); stroke-width: var(--conn-from-width); } }",
    );
    expect(part("yes", "connection-underlay").getAttribute("stroke-opacity")).toBe("0.3");
    expect(glowOf("yes")).toBe("url(#conn-glow-hover)");
    expect(line.getAttribute("marker-end")).toBe("url(#conn-arrow-hover)");
    const hoverArrow = document.getElementById("conn-arrow-hover")!;
    expect([hoverArrow.getAttribute("markerWidth"), hoverArrow.getAttribute("markerHeight")]).toEqual(["9", "7"]);
    // The others stay as they were, and a later drawing keeps the change going.
    expect(glowOf("no")).toBeNull();
    rerender(layer({ onHover, hoveredId: "yes", zoom: 1 }));
    expect((part("yes", "connection-line") as SVGElement).style.animation).toBe("quenvart-line-tone 0.2s");
    // Leaving: back from white to green.
    rerender(layer({ onHover, hoveredId: null }));
    const back = part("yes", "connection-line") as SVGElement;
    expect([back.getAttribute("stroke"), back.style.getPropertyValue("--conn-from-stroke"), back.style.getPropertyValue("--conn-from-width")]).toEqual([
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
    expect(part("plain", "connection-line").getAttribute("stroke-width")).toBe("3");
    expect(part("plain", "connection-underlay").getAttribute("stroke-width")).toBe("6");
    expect(part("plain", "connection-hit").getAttribute("stroke-width")).toBe("28");
    const preview = document.querySelector('[data-testid="connection-preview"]')!;
    const dashed = preview.querySelector('path[stroke-dasharray]')!;
    expect([dashed.getAttribute("stroke-dasharray"), dashed.getAttribute("stroke"), dashed.getAttribute("stroke-width")]).toEqual(["6,4", "#4589ff", "3"]);
    expect(dashed.getAttribute("marker-end")).toBe("url(#conn-arrow-plain)");
    expect(dashed.closest("g[filter]")!.getAttribute("filter")).toBe("url(#conn-glow-plain)");
  });
});
