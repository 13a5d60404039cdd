// What a run needs from outside: the engine, the store of run records, the
// driver service, the compiler and the browser setting, with the clock, the
// timers and the console. The run controller and the run road both take
// these; the application passes the real services, tests their fakes.
import type { CompiledFlow } from "../compiler";
import type {
  AvailableCommands,
  BrowserConfig,
  CommandExecution,
  ExecutionProgressEvent,
  ScrapperResponse,
} from "../../services/engineTypes";
import type { CreateRunRecordRequest, OutputFile, RunMetadata } from "../../services/projectApi";
import type { FlowBlock, FlowConnection } from "../types";
import type { FrameClock } from "./frameClock";

export interface EngineService {
  executeCommands(commands: CommandExecution[], config: BrowserConfig, sessionId: string): Promise<ScrapperResponse>;
  cancelExecution(sessionId: string): Promise<void>;
  closeSession(sessionId: string): Promise<void>;
  onExecutionProgress(handler: (event: ExecutionProgressEvent) => void): Promise<() => void>;
  getAvailableCommands(): Promise<AvailableCommands>;
}

export interface RunRecordStore {
  createRunRecord(request: CreateRunRecordRequest): Promise<{ id: string }>;
  updateRunRecord(
    runId: string,
    status: string,
    duration: number,
    recordsExtracted: number,
    errorMessage: string | undefined,
    outputFiles: OutputFile[],
    metadata: RunMetadata,
  ): Promise<unknown>;
  storeRunScrapedData(runId: string, data: unknown): Promise<unknown>;
}

export interface DriverService {
  stopChromeDriverService(): Promise<unknown>;
}

export interface RunServices {
  store: RunRecordStore;
  // The engine and driver services are loaded on first use.
  engine: () => Promise<EngineService>;
  driver: () => Promise<DriverService>;
  headless: () => boolean;
  compile: (blocks: readonly FlowBlock[], connections: readonly FlowConnection[]) => Promise<CompiledFlow>;
}

export interface RunEnvironment {
  now: () => number;
  delay: (ms: number) => Promise<void>;
  localTime: () => string;
  newSessionId: () => string;
  console: Pick<Console, "log" | "warn" | "error">;
  // The views hear of progress events on this clock's frames, the events of
  // PROGRESS_FRAMES frames together; without one, at once.
  frames?: Pick<FrameClock, "next">;
}
