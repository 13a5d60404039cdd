// The Chrome setup wizard's steps as data: check Chrome and the driver, tell
// what is missing, download the driver with a simulated progress bar, and
// report completion. The view subscribes and draws the state; services, timers
// and the random source are passed in.
import type { ChromeDriverInstallationInfo, ChromeInfo } from "../../services/chromeService";
import { driverInOrder, type Console, type GateCheckServices } from "./gate";
import { Observable } from "./observable";

export type WizardStep = "checking" | "chrome-missing" | "chromedriver-setup" | "downloading" | "complete";

export interface WizardState {
  step: WizardStep;
  chromeInfo: ChromeInfo | null;
  driverInfo: ChromeDriverInstallationInfo | null;
  downloading: boolean;
  progress: number;
  error: string | null;
}

export interface WizardServices extends GateCheckServices {
  downloadChromeDriverForChrome(): Promise<boolean>;
}

export interface WizardClock {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** A number in [0, 1). */
  random(): number;
}

export const browserClock: WizardClock = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  random: () => Math.random(),
};

export const CHECK_FAILED = "Failed to check Chrome installation";
export const DRIVER_CHECK_FAILED = "ChromeDriver check failed: " + "Unknown error";
export const DOWNLOAD_FAILED = "Failed to download ChromeDriver";

/** The simulated progress: a tick every 200 ms of up to 15 points, held at 90. */
export const PROGRESS_TICK_MS = 200;
export const PROGRESS_STEP = 15;
export const PROGRESS_CEILING = 90;
/** How long "complete" shows before completion is reported after a download. */
export const COMPLETE_DELAY_MS = 1000;

export const initialWizardState: WizardState = {
  step: "checking",
  chromeInfo: null,
  driverInfo: null,
  downloading: false,
  progress: 0,
  error: null,
};

/** The driver step's notice and button: "update" once a driver is installed, else "download". */
export function driverAction(state: WizardState): { notice: string; button: string } {
  return state.driverInfo?.is_installed
    ? { notice: "ChromeDriver needs to be updated to match your Chrome version.", button: "Update ChromeDriver" }
    : { notice: "ChromeDriver needs to be downloaded to match your Chrome version.", button: "Download ChromeDriver" };
}

export class SetupWizard extends Observable<WizardState> {
  private checkRun = 0;
  private ticker: unknown = null;
  private completion: unknown = null;

  constructor(
    private readonly services: WizardServices,
    private readonly onSetupComplete: () => void,
    private readonly clock: WizardClock = browserClock,
    private readonly log: Console = console,
  ) {
    super(initialWizardState);
  }

  /** Checks Chrome, then the driver. Only the latest check's answers count. */
  async check(): Promise<void> {
    const run = ++this.checkRun;
    const current = () => run === this.checkRun;
    this.update({ error: null, step: "checking" });
    this.log.log("Checking Chrome installation...");
    let chrome: ChromeInfo;
    try {
      chrome = await this.services.detectChromeInstallation();
    } catch (error) {
      this.log.error("Error in Chrome detection:", error);
      if (current()) this.update({ error: CHECK_FAILED, step: "chrome-missing" });
      return;
    }
    if (!current()) return;
    this.log.log("Chrome detection result:", chrome);
    this.update({ chromeInfo: chrome });
    if (!chrome.is_installed) {
      this.log.log("Chrome not installed, showing chrome-missing step");
      this.update({ step: "chrome-missing" });
      return;
    }
    this.log.log("Chrome detected, checking ChromeDriver...");
    let driver: ChromeDriverInstallationInfo;
    try {
      driver = await this.services.getChromeDriverInstallationInfo();
    } catch (error) {
      this.log.error("Error checking ChromeDriver info:", error);
      if (current()) this.update({ step: "chromedriver-setup", error: DRIVER_CHECK_FAILED });
      return;
    }
    if (!current()) return;
    this.log.log("ChromeDriver info:", driver);
    if (driverInOrder(driver)) {
      this.log.log("ChromeDriver already installed and up to date");
      this.update({ driverInfo: driver, step: "complete" });
    } else {
      this.log.log("ChromeDriver needs setup");
      this.update({ driverInfo: driver, step: "chromedriver-setup" });
    }
  }

  /** Downloads and installs the driver; one at a time. */
  async download(): Promise<void> {
    if (this.state.downloading) return;
    this.update({ downloading: true, progress: 0, error: null, step: "downloading" });
    this.startTicking();
    let installed = false;
    try {
      installed = (await this.services.downloadChromeDriverForChrome()) === true;
    } catch {
      // ChromeService has written the back end's reason to the console.
    }
    this.stopTicking();
    if (installed) {
      this.update({ progress: 100, step: "complete", downloading: false });
      this.completion = this.clock.setTimeout(() => {
        this.completion = null;
        this.onSetupComplete();
      }, COMPLETE_DELAY_MS);
    } else {
      this.update({ error: DOWNLOAD_FAILED, step: "chromedriver-setup", downloading: false });
    }
  }

  /** "Continue to Application". */
  continueToApplication(): void {
    this.onSetupComplete();
  }

  /** Stops the timers (the setup page is gone). */
  dispose(): void {
    this.stopTicking();
    if (this.completion !== null) this.clock.clearTimeout(this.completion);
    this.completion = null;
  }

  private startTicking(): void {
    this.stopTicking();
    this.ticker = this.clock.setInterval(() => {
      const progress = Math.min(PROGRESS_CEILING, this.state.progress + this.clock.random() * PROGRESS_STEP);
      this.update({ progress });
      if (progress >= PROGRESS_CEILING) this.stopTicking();
    }, PROGRESS_TICK_MS);
  }

  private stopTicking(): void {
    if (this.ticker !== null) this.clock.clearInterval(this.ticker);
    this.ticker = null;
  }
}
