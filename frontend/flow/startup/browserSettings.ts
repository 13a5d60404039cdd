// The browser settings' state and actions as data: the persistent profile's
// status, opening Chrome on it, clearing it, and the headless switch. The view
// subscribes and draws; the services and the confirmation box are passed in.
import type { BrowserSessionInfo } from "../../services/browserService";
import { Observable } from "./observable";

export interface BrowserSettingsServices {
  getHeadless(): boolean;
  setHeadless(headless: boolean): void;
  openBrowserSession(): Promise<string>;
  getBrowserSessionInfo(): Promise<BrowserSessionInfo>;
  clearBrowserSession(): Promise<string>;
}

export interface BrowserSettingsState {
  info: BrowserSessionInfo | null;
  busy: boolean;
  error: string | null;
  headless: boolean;
}

export const CLEAR_CONFIRMATION =
  "Are you sure you want to clear the browser session? This will remove all cookies, history, and saved login data.";

/** Only the exact text "true" counts; a missing key is false. */
export const isTrue = (value: string | undefined): boolean => value === "true";

export interface ProfileLine {
  key: "cookies" | "history" | "bookmarks";
  label: string;
  available: boolean;
}

/** What the status block shows for the last info received (none: not created). */
export function profileStatus(info: BrowserSessionInfo | null): { exists: boolean; lines: ProfileLine[] } {
  const exists = isTrue(info?.profile_exists);
  if (!exists || !info) return { exists: false, lines: [] };
  return {
    exists: true,
    lines: [
      { key: "cookies", label: "Cookies:", available: isTrue(info.has_cookies) },
      { key: "history", label: "History:", available: isTrue(info.has_history) },
      { key: "bookmarks", label: "Bookmarks:", available: isTrue(info.has_bookmarks) },
    ],
  };
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String(error);

export class BrowserSettings extends Observable<BrowserSettingsState> {
  constructor(
    private readonly services: BrowserSettingsServices,
    private readonly confirm: (question: string) => boolean,
  ) {
    super({ info: null, busy: false, error: null, headless: services.getHeadless() });
  }

  /** Reads the profile's state; a failure keeps the last info. Opening the dialog runs this. */
  async load(): Promise<void> {
    this.update({ error: null });
    try {
      this.update({ info: await this.services.getBrowserSessionInfo() });
    } catch (error) {
      this.update({ error: messageOf(error) });
    }
  }

  refresh(): Promise<void> {
    return this.whileBusy(() => this.load());
  }

  /** Opens Chrome on the profile, then reads the profile's state again. */
  openSession(): Promise<void> {
    return this.commandThenLoad(() => this.services.openBrowserSession());
  }

  /** Clears the profile after the user's yes; a no sends nothing. */
  async clearSession(): Promise<void> {
    if (!this.confirm(CLEAR_CONFIRMATION)) return;
    await this.commandThenLoad(() => this.services.clearBrowserSession());
  }

  private commandThenLoad(command: () => Promise<unknown>): Promise<void> {
    return this.whileBusy(async () => {
      this.update({ error: null });
      try {
        await command();
      } catch (error) {
        this.update({ error: messageOf(error) });
        return;
      }
      await this.load();
    });
  }

  toggleHeadless(): void {
    const headless = !this.state.headless;
    this.update({ headless });
    this.services.setHeadless(headless);
  }

  private async whileBusy(work: () => Promise<void>): Promise<void> {
    if (this.state.busy) return;
    this.update({ busy: true });
    try {
      await work();
    } finally {
      this.update({ busy: false });
    }
  }
}
