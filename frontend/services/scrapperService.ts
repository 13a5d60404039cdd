// The front end's access to the scraping engine: run a compiled flow, cancel
// and close a run's browser session, read the command catalogue, and follow
// the engine's progress events. Loaded on demand as its own module.

import { invoke, listen } from "./shell";
import type {
  AvailableCommands,
  BrowserConfig,
  CommandExecution,
  ExecutionProgressEvent,
  ScrapperResponse,
} from "./engineTypes";

export type {
  AvailableCommands,
  BrowserConfig,
  CommandExecution,
  CommandParameter,
  ExecutionProgressEvent,
  ProxyConfig,
  ScrapperCommand,
  ScrapperRequest,
  ScrapperResponse,
} from "./engineTypes";

export const PROGRESS_EVENT = "scrapper-progress";

export class ScrapperService {
  private static instance: ScrapperService | undefined;

  private constructor() {}

  static getInstance(): ScrapperService {
    if (!ScrapperService.instance) ScrapperService.instance = new ScrapperService();
    return ScrapperService.instance;
  }

  async getAvailableCommands(): Promise<AvailableCommands> {
    try {
      return await invoke<AvailableCommands>("get_available_commands");
    } catch (error) {
      console.error("Failed to get available commands:", error);
      throw error;
    }
  }

  async executeCommands(
    commands: CommandExecution[],
    browserConfig: BrowserConfig | undefined,
    sessionId: string | undefined,
  ): Promise<ScrapperResponse> {
    try {
      return await invoke<ScrapperResponse>("execute_scrapper_commands", {
        request: { commands, session_id: sessionId, browser_config: browserConfig },
      });
    } catch (error) {
      console.error("Failed to execute scrapper commands:", error);
      throw error;
    }
  }

  async cancelExecution(sessionId: string): Promise<void> {
    try {
      await invoke("cancel_scrapper_execution", { sessionId });
    } catch (error) {
      console.error("Failed to cancel execution:", error);
      throw error;
    }
  }

  async closeSession(sessionId: string): Promise<void> {
    try {
      await invoke("close_scrapper_session", { sessionId });
    } catch (error) {
      console.error("Failed to close session:", error);
      throw error;
    }
  }

  // Subscribes to every run's progress; routing by session_id is the caller's.
  // Resolves with the function that ends the subscription.
  async onExecutionProgress(handler: (event: ExecutionProgressEvent) => void): Promise<() => void> {
    return listen<ExecutionProgressEvent>(PROGRESS_EVENT, (event) => handler(event.payload));
  }
}

export default ScrapperService;
