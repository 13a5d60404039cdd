import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BlockIcon } from "./BlockIcon";

// The rule of the page's icon sheet that gives this element its mask.
function maskRule(el: Element): CSSStyleRule | undefined {
  for (const sheet of Array.from(document.styleSheets)) {
    for (const rule of Array.from(sheet.cssRules)) {
      if (rule instanceof CSSStyleRule && rule.selectorText.includes("[data-block-icon") && el.matches(rule.selectorText)) return rule;
    }
  }
  return undefined;
}

describe("BlockIcon", () => {
  it("paints the kind's icon file as a mask in the text colour, hidden from assistive technology", () => {
    const { container } = render(<BlockIcon blockType="wait-for-element" className="h-4 w-4 text-white" />);
    const icon = container.firstElementChild as HTMLElement;
    expect(icon.tagName).toBe("SPAN");
    expect(icon).toHaveAttribute("aria-hidden", "true");
    expect(icon).toHaveClass("h-4", "w-4", "text-white");
    // The mask comes from a shared rule, never from the element's own style.
    expect(icon.getAttribute("style")).toBeNull();
    expect(maskRule(icon)?.cssText).toContain('url("/blocks/wait-element.svg")');
    const style = getComputedStyle(icon);
    expect(style.flexShrink).toBe("0");
    expect(style.display).toBe("inline-block");
    // Not repeated, centred, fitted, over the text colour.
    const base = Array.from(document.styleSheets)
      .flatMap((s) => Array.from(s.cssRules))
      .find((r) => r instanceof CSSStyleRule && r.selectorText === ".block-icon") as CSSStyleRule;
    expect(base.style.getPropertyValue("background-color")).toBe("currentcolor");
    for (const [prop, value] of [["mask-repeat", "no-repeat"], ["mask-position", "center"], ["mask-size", "contain"]]) {
      expect(base.cssText).toContain(`${prop}: ${value}`);
    }
  });

  it("gives each kind its own file, with one sheet for all", () => {
    const { container } = render(
      <>
        <BlockIcon blockType="click" />
        <BlockIcon blockType="take-screenshot" />
        <BlockIcon blockType="click" />
      </>,
    );
    const [a, b, c] = Array.from(container.children);
    expect(maskRule(a)?.cssText).toContain('url("/blocks/click.svg")');
    expect(maskRule(b)?.cssText).toContain('url("/blocks/screenshot.svg")');
    expect(maskRule(c)).toBe(maskRule(a));
    expect(document.querySelectorAll("#quenvart-block-icons")).toHaveLength(1);
  });

  it.each(["url-input", "mystery"])("draws nothing for %s, which has no icon file", (kind) => {
    const { container } = render(<BlockIcon blockType={kind} />);
    expect(container.firstChild).toBeNull();
  });
});
