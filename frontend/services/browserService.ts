// The persistent browser profile and the headless switch. The switch lives in
// local storage under "browser.headless"; only the exact text "true" means on.
import { invoke } from "./shell";

export const HEADLESS_KEY = "browser.headless";

// What get_browser_session_info answers: every value is a text ("true"/"false"
// for the flags); the three file flags are present only when the profile exists.
export interface BrowserSessionInfo {
  user_data_path: string;
  profile_exists: string;
  has_bookmarks?: string;
  has_cookies?: string;
  has_history?: string;
  [key: string]: string | undefined;
}

function causeText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function call<T>(cmd: string, failurePrefix: string): Promise<T> {
  try {
    return await invoke<T>(cmd);
  } catch (error) {
    throw new Error(failurePrefix + causeText(error));
  }
}

export class BrowserService {
  static getHeadless(): boolean {
    try {
      return window.localStorage.getItem(HEADLESS_KEY) === "true";
    } catch {
      return false;
    }
  }

  static setHeadless(headless: boolean): void {
    try {
      window.localStorage.setItem(HEADLESS_KEY, headless ? "true" : "false");
    } catch {
      // A store that cannot be written keeps its old value; runs read that one.
    }
  }

  static openBrowserSession(): Promise<string> {
    return call("open_browser_session", "Failed to open browser session: ");
  }

  static getBrowserSessionInfo(): Promise<BrowserSessionInfo> {
    return call("get_browser_session_info", "Failed to get browser session info: ");
  }

  static clearBrowserSession(): Promise<string> {
    return call("clear_browser_session", "Failed to clear browser session: ");
  }
}

export default BrowserService;
