import { afterEach, describe, expect, it, vi } from "vitest";
import { BrowserService, HEADLESS_KEY } from "./browserService";
import { installFakeShell } from "../testing/fakeShell";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("headless switch", () => {
  it.each([
    [null, false],
    ["true", true],
    ["false", false],
    ["TRUE", false],
    ["1", false],
    [" true", false],
  ])("stored %j reads as %s", (stored, on) => {
    if (stored !== null) localStorage.setItem(HEADLESS_KEY, stored);
    expect(BrowserService.getHeadless()).toBe(on);
  });

  it("writes the switch as the text true or false", () => {
    BrowserService.setHeadless(true);
    expect(localStorage.getItem(HEADLESS_KEY)).toBe("true");
    BrowserService.setHeadless(false);
    expect(localStorage.getItem(HEADLESS_KEY)).toBe("false");
  });

  it("an unusable store reads as off and ignores writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(BrowserService.getHeadless()).toBe(false);
    expect(() => BrowserService.setHeadless(true)).not.toThrow();
  });
});

describe("profile commands", () => {
  it.each([
    ["openBrowserSession", "open_browser_session", "Failed to open browser session: "],
    ["getBrowserSessionInfo", "get_browser_session_info", "Failed to get browser session info: "],
    ["clearBrowserSession", "clear_browser_session", "Failed to clear browser session: "],
  ] as const)("%s calls %s; a failure becomes an error prefixed with its own text", async (op, cmd, prefix) => {
    const fb = installFakeShell();
    fb.handlers[cmd] = () => "answer";
    await expect(BrowserService[op]()).resolves.toBe("answer");
    expect(fb.calls).toEqual([{ cmd, args: {} }]);
    fb.failures.set(cmd, "Chrome binary not found on system. Please install Google Chrome or Chromium.");
    const error = await BrowserService[op]().catch((e) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(prefix + "Chrome binary not found on system. Please install Google Chrome or Chromium.");
  });
});
