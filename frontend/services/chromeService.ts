// The front end's only road to driver provisioning: one static operation per
// command, each answering the command's result unchanged. A failure is written
// to the console under the operation's own text and passed on unchanged (for a
// back-end failure, the command's bare message string).
import { invoke } from "./shell";

export interface ChromeInfo {
  version: string;
  path: string;
  is_installed: boolean;
}

export interface ChromeDriverInstallationInfo {
  is_installed: boolean;
  chromedriver_version: string | null;
  chrome_version: string | null;
  needs_update: boolean;
}

async function call<T>(cmd: string, failureText: string): Promise<T> {
  try {
    return await invoke<T>(cmd);
  } catch (error) {
    console.error(failureText, error);
    throw error;
  }
}

export class ChromeService {
  static detectChromeInstallation(): Promise<ChromeInfo> {
    return call("detect_chrome_installation", "Failed to detect Chrome installation:");
  }

  static getChromeDriverInstallationInfo(): Promise<ChromeDriverInstallationInfo> {
    return call("get_chromedriver_installation_info", "Failed to get ChromeDriver installation info:");
  }

  static downloadChromeDriverForChrome(): Promise<boolean> {
    return call("download_chromedriver_for_chrome", "Failed to download ChromeDriver:");
  }

  static debugAppDataPaths(): Promise<string> {
    return call("debug_app_data_paths", "Failed to get debug app data paths:");
  }

  static getChromeDriverInstallationPath(): Promise<string> {
    return call("get_chromedriver_installation_path", "Failed to get ChromeDriver installation path:");
  }

  static ensureChromeDriverRunning(): Promise<string> {
    return call("ensure_chromedriver_running", "Failed to ensure ChromeDriver is running:");
  }

  static stopChromeDriverService(): Promise<string> {
    return call("stop_chromedriver_service", "Failed to stop ChromeDriver service:");
  }
}

export default ChromeService;
