import { describe, expect, it } from "vitest";
import { blockGlow, mixGlows, shadowText } from "./glow";

describe("block glow", () => {
  it.each([
    ["running", false, "0 0 0 2px #42be65, 0 0 12px 2px #42be6540"],
    ["success", false, "0 0 0 2px #42be65"],
    ["error", false, "0 0 0 2px #fa4d56, 0 0 10px 2px #fa4d5630"],
    ["idle", false, "none"],
    ["idle", true, "0 0 0 1px #f1c21b40"],
    ["running", true, "0 0 0 2px #42be65, 0 0 12px 2px #42be6540"],
  ])("%s (in a loop: %s): %s", (status, loop, text) => {
    expect(shadowText(blockGlow(status, loop))).toBe(text);
    expect(blockGlow(status, loop)).toBe(blockGlow(status, loop));
  });

  it("fades a glow in and out in its own colour, at its own size", () => {
    const none = blockGlow("idle", false);
    const running = blockGlow("running", false);
    expect(shadowText(mixGlows(none, running, 0.5))).toBe("0 0 0 2px #42be6580, 0 0 12px 2px #42be6520");
    expect(shadowText(mixGlows(running, none, 0.5))).toBe("0 0 0 2px #42be6580, 0 0 12px 2px #42be6520");
    expect(mixGlows(none, running, 1)).toBe(running);
    expect(mixGlows(none, running, 0)).toBe(none);
  });

  it("mixes the colours of two glows through their alpha, at the size of the glow to come", () => {
    const success = blockGlow("success", false);
    const error = blockGlow("error", false);
    // Ring: green to red, both opaque; glow: a faint red appearing.
    expect(shadowText(mixGlows(success, error, 0.5))).toBe("0 0 0 2px #9e865e, 0 0 10px 2px #fa4d5618");
    // Running to error: the soft glow takes the error's size at once.
    expect(shadowText(mixGlows(blockGlow("running", false), error, 0.5))).toBe("0 0 0 2px #9e865e, 0 0 10px 2px #918e5f38");
  });
});
