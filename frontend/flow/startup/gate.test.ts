import { describe, expect, it, vi } from "vitest";
import { checkStartup, finishSetup, type Console } from "./gate";
import type { ChromeDriverInstallationInfo, ChromeInfo } from "../../services/chromeService";

const chrome = (is_installed: boolean): ChromeInfo => ({ is_installed, version: is_installed ? "120.0.6099.109" : "", path: is_installed ? "/usr/bin/chromium" : "" });
const driver = (is_installed: boolean, needs_update: boolean): ChromeDriverInstallationInfo => ({
  is_installed,
  needs_update,
  chromedriver_version: is_installed ? "120.0.6099.109" : null,
  chrome_version: "120.0.6099.109",
});
const quiet = () => {
  const log = { log: vi.fn((..._d: unknown[]) => {}), error: vi.fn((..._d: unknown[]) => {}) };
  return log satisfies Console;
};

describe("start-up decision", () => {
  type Answer<T> = T | { fail: string };
  const cases: Array<[string, Answer<ChromeInfo>, Answer<ChromeDriverInstallationInfo> | "not asked", "ready" | "setup"]> = [
    ["Chrome and a matching driver", chrome(true), driver(true, false), "ready"],
    ["Chrome, no driver", chrome(true), driver(false, true), "setup"],
    ["Chrome, a driver for another Chrome version", chrome(true), driver(true, true), "setup"],
    ["Chrome, no driver but no update flagged", chrome(true), driver(false, false), "setup"],
    ["no Chrome", chrome(false), "not asked", "setup"],
    ["Chrome detection failing", { fail: "Failed to get app data directory" }, "not asked", "setup"],
    ["driver check failing", chrome(true), { fail: "Failed to resolve the driver folder" }, "setup"],
  ];
  const answer = <T,>(a: Answer<T>) => ("fail" in (a as object) ? Promise.reject((a as { fail: string }).fail) : Promise.resolve(a as T));

  it.each(cases)("%s → %s", async (_name, chromeAnswer, driverAnswer, outcome) => {
    const log = quiet();
    const services = {
      detectChromeInstallation: vi.fn(() => answer(chromeAnswer)),
      getChromeDriverInstallationInfo: vi.fn(() => answer(driverAnswer === "not asked" ? driver(true, false) : driverAnswer)),
    };
    expect(await checkStartup(services, log)).toBe(outcome);
    expect(services.getChromeDriverInstallationInfo).toHaveBeenCalledTimes(driverAnswer === "not asked" ? 0 : 1);
    const failure = [chromeAnswer, driverAnswer].find((a) => typeof a === "object" && "fail" in a) as { fail: string } | undefined;
    if (failure) expect(log.error).toHaveBeenCalledWith("Error checking Chrome setup:", failure.fail);
    else expect(log.error).not.toHaveBeenCalled();
  });
});

describe("after setup", () => {
  const services = (over: Partial<Record<"debug" | "path" | "ensure", () => Promise<string>>> = {}) => ({
    debugAppDataPaths: vi.fn(over.debug ?? (() => Promise.resolve("Wkshell app data dir: /d"))),
    getChromeDriverInstallationPath: vi.fn(over.path ?? (() => Promise.resolve("ChromeDriver path: /d/chromedriver, exists: true"))),
    ensureChromeDriverRunning: vi.fn(over.ensure ?? (() => Promise.resolve("✅ ChromeDriver started successfully on port 9515"))),
  });

  it("writes the diagnostics, starts the service and alerts nothing", async () => {
    const log = quiet();
    const alert = vi.fn();
    await finishSetup(services(), alert, log);
    expect(log.log.mock.calls).toEqual([
      ["App data paths debug info:\nWkshell app data dir: /d"],
      ["ChromeDriver installation: ChromeDriver path: /d/chromedriver, exists: true"],
      ["Starting ChromeDriver service..."],
      ["ChromeDriver service result: ✅ ChromeDriver started successfully on port 9515"],
    ]);
    expect(alert).not.toHaveBeenCalled();
  });

  it("a failed diagnostic skips the second one and still starts the service", async () => {
    const log = quiet();
    const s = services({ debug: () => Promise.reject("Failed to get app data directory: x") });
    await finishSetup(s, vi.fn(), log);
    expect(s.getChromeDriverInstallationPath).not.toHaveBeenCalled();
    expect(log.error).toHaveBeenCalledWith("Failed to get debug info:", "Failed to get app data directory: x");
    expect(s.ensureChromeDriverRunning).toHaveBeenCalledTimes(1);
  });

  it("a service that does not start is alerted with the back end's text", async () => {
    const log = quiet();
    const alert = vi.fn();
    const text = "ChromeDriver not found in any expected location. Please ensure Chrome setup is completed.";
    await finishSetup(services({ ensure: () => Promise.reject(text) }), alert, log);
    expect(alert).toHaveBeenCalledWith("Failed to start ChromeDriver: " + text);
    expect(log.error).toHaveBeenCalledWith("Failed to start ChromeDriver:", text);
  });
});
