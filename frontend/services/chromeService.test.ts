import { afterEach, describe, expect, it, vi } from "vitest";
import { ChromeService } from "./chromeService";
import { installFakeShell } from "../testing/fakeShell";

afterEach(() => vi.restoreAllMocks());

const operations: Array<[keyof typeof ChromeService, string, string, unknown]> = [
  ["detectChromeInstallation", "detect_chrome_installation", "Failed to detect Chrome installation:", { version: "1.2", path: "/c", is_installed: true }],
  ["getChromeDriverInstallationInfo", "get_chromedriver_installation_info", "Failed to get ChromeDriver installation info:", { is_installed: false, chromedriver_version: null, chrome_version: "1.2", needs_update: true }],
  ["downloadChromeDriverForChrome", "download_chromedriver_for_chrome", "Failed to download ChromeDriver:", true],
  ["debugAppDataPaths", "debug_app_data_paths", "Failed to get debug app data paths:", "App data dir: /x\nChromeDriver dir: /x/chromedriver"],
  ["getChromeDriverInstallationPath", "get_chromedriver_installation_path", "Failed to get ChromeDriver installation path:", "/x/chromedriver/chromedriver"],
  ["ensureChromeDriverRunning", "ensure_chromedriver_running", "Failed to ensure ChromeDriver is running:", "✅ ChromeDriver started successfully on port 9515"],
  ["stopChromeDriverService", "stop_chromedriver_service", "Failed to stop ChromeDriver service:", "ChromeDriver stopped successfully"],
];

describe("ChromeService", () => {
  it.each(operations)("%s calls %s without arguments and answers its result unchanged", async (op, cmd, _text, result) => {
    const fb = installFakeShell();
    fb.handlers[cmd] = () => result;
    await expect((ChromeService[op] as () => Promise<unknown>)()).resolves.toEqual(result);
    expect(fb.calls).toEqual([{ cmd, args: {} }]);
  });

  it.each(operations)("%s logs its own text and passes the back end's message on unchanged", async (op, cmd, text) => {
    const fb = installFakeShell();
    fb.failures.set(cmd, "Chrome not installed");
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect((ChromeService[op] as () => Promise<unknown>)()).rejects.toBe("Chrome not installed");
    expect(log).toHaveBeenCalledWith(text, "Chrome not installed");
  });
});
