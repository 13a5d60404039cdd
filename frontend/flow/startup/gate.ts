// The start-up check: whether Chrome and a matching ChromeDriver are in order
// (the main view may open) or setup is needed (the setup page with the wizard),
// and the steps that follow a completed setup. Services are passed in.
import type { ChromeDriverInstallationInfo, ChromeInfo } from "../../services/chromeService";

export type GateOutcome = "ready" | "setup";

export interface GateCheckServices {
  detectChromeInstallation(): Promise<ChromeInfo>;
  getChromeDriverInstallationInfo(): Promise<ChromeDriverInstallationInfo>;
}

export interface CompletionServices {
  debugAppDataPaths(): Promise<string>;
  getChromeDriverInstallationPath(): Promise<string>;
  ensureChromeDriverRunning(): Promise<string>;
}

export interface Console {
  log(...data: unknown[]): void;
  error(...data: unknown[]): void;
}

/** A driver that is installed and matches the detected Chrome. */
export function driverInOrder(info: ChromeDriverInstallationInfo): boolean {
  return info.is_installed && !info.needs_update;
}

/** Checks Chrome, then the driver; any failure counts as a need for setup. */
export async function checkStartup(services: GateCheckServices, log: Console = console): Promise<GateOutcome> {
  try {
    const chrome = await services.detectChromeInstallation();
    if (!chrome.is_installed) return "setup";
    const driver = await services.getChromeDriverInstallationInfo();
    return driverInOrder(driver) ? "ready" : "setup";
  } catch (error) {
    log.error("Error checking Chrome setup:", error);
    return "setup";
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * After the wizard reports completion (the main view is already shown): the
 * diagnostic paths to the console, then the driver service. A service that
 * does not start is reported through `alert`; the main view stays either way.
 */
export async function finishSetup(
  services: CompletionServices,
  alert: (message: string) => void,
  log: Console = console,
): Promise<void> {
  try {
    const paths = await services.debugAppDataPaths();
    log.log("App data paths debug info:\n" + paths);
    const installation = await services.getChromeDriverInstallationPath();
    log.log("ChromeDriver installation: " + installation);
  } catch (error) {
    log.error("Failed to get debug info:", error);
  }
  log.log("Starting ChromeDriver service...");
  try {
    const result = await services.ensureChromeDriverRunning();
    log.log("ChromeDriver service result: " + result);
  } catch (error) {
    log.error("Failed to start ChromeDriver:", error);
    alert("Failed to start ChromeDriver: " + errorText(error));
  }
}
