import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BlockIcon } from "./BlockIcon";

describe("BlockIcon", () => {
  it("paints the kind's icon file as a mask in the text colour, hidden from assistive technology", () => {
    const { container } = render(<BlockIcon blockType="wait-for-element" className="h-4 w-4 text-white" />);
    const icon = container.firstElementChild as HTMLElement;
    expect(icon.tagName).toBe("SPAN");
    expect(icon).toHaveAttribute("aria-hidden", "true");
    expect(icon).toHaveClass("h-4", "w-4", "text-white");
    expect(icon.getAttribute("style")).toContain('url("/blocks/wait-element.svg")');
    expect(icon.style.backgroundColor).toBe("currentcolor");
    expect(icon.style.flexShrink).toBe("0");
  });

  it.each(["url-input", "mystery"])("draws nothing for %s, which has no icon file", (kind) => {
    const { container } = render(<BlockIcon blockType={kind} />);
    expect(container.firstChild).toBeNull();
  });
});
