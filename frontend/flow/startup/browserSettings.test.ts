import { describe, expect, it, vi } from "vitest";
import { BrowserSettings, CLEAR_CONFIRMATION, profileStatus, type BrowserSettingsServices } from "./browserSettings";
import type { BrowserSessionInfo } from "../../services/browserService";

const created: BrowserSessionInfo = { user_data_path: "/home/u/.local/share/quenvart/browser_sessions/default_profile", profile_exists: "false" };
const filled: BrowserSessionInfo = { ...created, profile_exists: "true", has_cookies: "true", has_history: "false", has_bookmarks: "TRUE" };

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function services(over: Partial<BrowserSettingsServices> = {}) {
  let stored = false;
  const s = {
    getHeadless: vi.fn(() => stored),
    setHeadless: vi.fn((v: boolean) => void (stored = v)),
    openBrowserSession: vi.fn(() => Promise.resolve("Browser session opened with persistent profile")),
    getBrowserSessionInfo: vi.fn(() => Promise.resolve(created)),
    clearBrowserSession: vi.fn(() => Promise.resolve("Browser session cleared successfully")),
  };
  return Object.assign(s, over) as typeof s;
}

describe("profile status", () => {
  it.each([
    ["no info yet", null, false, []],
    ["no folder", created, false, []],
    ["a folder", filled, true, [["Cookies:", true], ["History:", false], ["Bookmarks:", false]]],
    ["a folder without the file keys", { user_data_path: "/p", profile_exists: "true" }, true, [["Cookies:", false], ["History:", false], ["Bookmarks:", false]]],
    ["profile_exists other than the exact text", { ...filled, profile_exists: "True" }, false, []],
  ] as const)("%s", (_n, info, exists, lines) => {
    const s = profileStatus(info as BrowserSessionInfo | null);
    expect(s.exists).toBe(exists);
    expect(s.lines.map((l) => [l.label, l.available])).toEqual(lines);
  });
});

describe("browser settings actions", () => {
  it("reads the switch once and writes every flip at once", () => {
    const s = services();
    const settings = new BrowserSettings(s, () => true);
    expect(settings.getState().headless).toBe(false);
    settings.toggleHeadless();
    settings.toggleHeadless();
    settings.toggleHeadless();
    expect(s.setHeadless.mock.calls).toEqual([[true], [false], [true]]);
    expect(settings.getState().headless).toBe(true);
    expect(s.getHeadless).toHaveBeenCalledTimes(1);
  });

  it("a failed load shows the message and keeps the last info; the next load clears it", async () => {
    const answers: Array<() => Promise<BrowserSessionInfo>> = [
      () => Promise.resolve(filled),
      () => Promise.reject(new Error("Failed to get browser session info: gone")),
      () => Promise.resolve(created),
    ];
    const settings = new BrowserSettings(services({ getBrowserSessionInfo: () => answers.shift()!() }), () => true);
    await settings.load();
    await settings.load();
    expect(settings.getState()).toMatchObject({ info: filled, error: "Failed to get browser session info: gone", busy: false });
    await settings.load();
    expect(settings.getState()).toMatchObject({ info: created, error: null });
  });

  it("opening Chrome reloads the status; a failure shows the service's message and skips the reload", async () => {
    const s = services();
    s.getBrowserSessionInfo.mockImplementation(() => Promise.resolve(filled));
    const settings = new BrowserSettings(s, () => true);
    await settings.openSession();
    expect(settings.getState()).toMatchObject({ info: filled, busy: false, error: null });
    const text = "Failed to open browser session: Chrome binary not found on system. Please install Google Chrome or Chromium.";
    s.openBrowserSession.mockImplementation(() => Promise.reject(new Error(text)));
    await settings.openSession();
    expect(settings.getState()).toMatchObject({ error: text, busy: false, info: filled });
    expect(s.getBrowserSessionInfo).toHaveBeenCalledTimes(1);
  });

  it("is busy while working and starts no second action meanwhile", async () => {
    const open = deferred<string>();
    const s = services();
    s.openBrowserSession.mockImplementation(() => open.promise);
    const settings = new BrowserSettings(s, () => true);
    const first = settings.openSession();
    expect(settings.getState().busy).toBe(true);
    await settings.refresh();
    await settings.clearSession();
    expect(s.getBrowserSessionInfo).not.toHaveBeenCalled();
    expect(s.clearBrowserSession).not.toHaveBeenCalled();
    open.resolve("ok");
    await first;
    expect(settings.getState().busy).toBe(false);
  });

  it.each([
    [false, 0],
    [true, 1],
  ])("clearing with the answer %s sends %i clear command(s)", async (yes, calls) => {
    const s = services();
    const confirm = vi.fn(() => yes);
    const settings = new BrowserSettings(s, confirm);
    await settings.clearSession();
    expect(confirm).toHaveBeenCalledWith(CLEAR_CONFIRMATION);
    expect(s.clearBrowserSession).toHaveBeenCalledTimes(calls);
    expect(s.getBrowserSessionInfo).toHaveBeenCalledTimes(calls);
  });

  it("a failed clear shows its message", async () => {
    const text = "Failed to clear browser session: Failed to clear browser session: Permission denied";
    const settings = new BrowserSettings(services({ clearBrowserSession: () => Promise.reject(new Error(text)) }), () => true);
    await settings.clearSession();
    expect(settings.getState()).toMatchObject({ error: text, busy: false });
  });
});
