// The run state of one project and how the engine's progress events change
// it. Pure data: the run controller stores one of these per project and the
// run views draw the active project's.
import type { CommandExecution, ExecutionProgressEvent } from "../../services/engineTypes";

export type BlockRunStatus = "running" | "success" | "error";

export interface RunStepTag {
  label: string;
  // The event's status: "running", "completed", "failed" or "cancelled".
  status: string;
}

// What the status panel and the results view show of a finished run.
export interface RunResultSummary {
  success: boolean;
  message: string;
  data: unknown;
  commands: CommandExecution[];
  // Elapsed seconds with one decimal; "0" after an error.
  duration: string;
  // Local date and time of completion.
  timestamp: string;
  sessionId?: string;
}

export interface ProjectRunState {
  isRunning: boolean;
  runProgress: number;
  executedCommands: number;
  currentCommand: string;
  runResults: RunResultSummary | null;
  showRunResults: boolean;
  currentSessionId: string | null;
  isEndingRun: boolean;
  showStatusMessage: boolean;
  blockRunStatuses: Readonly<Record<string, BlockRunStatus>>;
  blockIterations: Readonly<Record<string, number>>;
  runStepTags: readonly RunStepTag[];
  stepTagPage: number;
}

export const initialRunState: ProjectRunState = Object.freeze({
  isRunning: false,
  runProgress: 0,
  executedCommands: 0,
  currentCommand: "",
  runResults: null,
  showRunResults: false,
  currentSessionId: null,
  isEndingRun: false,
  showStatusMessage: true,
  blockRunStatuses: Object.freeze({}),
  blockIterations: Object.freeze({}),
  runStepTags: Object.freeze([]) as readonly RunStepTag[],
  stepTagPage: 0,
});

export const MAX_STEP_TAGS = 40;
export const TAGS_PER_PAGE = 2;

export function stepPageCount(tagCount: number): number {
  return Math.max(1, Math.ceil(tagCount / TAGS_PER_PAGE));
}

export function lastStepPage(tagCount: number): number {
  return stepPageCount(tagCount) - 1;
}

// The page's tags with their positions in the list (page 0: tags 0 and 1).
export function tagsOnPage(tags: readonly RunStepTag[], page: number): RunStepTag[] {
  return tags.slice(page * TAGS_PER_PAGE, page * TAGS_PER_PAGE + TAGS_PER_PAGE);
}

export function clampStepPage(page: number, tagCount: number): number {
  return Math.min(Math.max(0, page), lastStepPage(tagCount));
}

// The label of one progress event: its message (or command name), and inside a
// multi-input loop the position and input, as "Running navigate (2/3: b)".
export function stepLabel(event: ExecutionProgressEvent): string {
  const base = event.message ? event.message : (event.command_name ?? "");
  const { loop_index: index, loop_total: total, loop_value: value } = event;
  if (!index || !total) return base;
  if (typeof value === "string" && value !== "") return `${base} (${index}/${total}: ${value})`;
  return `${base} (${index}/${total})`;
}

function blockStatusOf(status: string): BlockRunStatus | null {
  switch (status) {
    case "running":
      return "running";
    case "completed":
      return "success";
    case "failed":
    case "cancelled":
      return "error";
    default:
      return null;
  }
}

// One progress event of this project's run applied to its state.
export function applyProgressEvent(state: ProjectRunState, event: ExecutionProgressEvent): ProjectRunState {
  const label = stepLabel(event);
  const tags = [...state.runStepTags, { label, status: event.status }];
  const runStepTags = tags.length > MAX_STEP_TAGS ? tags.slice(tags.length - MAX_STEP_TAGS) : tags;
  const running = event.status === "running";

  let { blockRunStatuses, blockIterations } = state;
  if (event.block_id) {
    const status = blockStatusOf(event.status);
    if (status) blockRunStatuses = { ...blockRunStatuses, [event.block_id]: status };
    if (running) blockIterations = { ...blockIterations, [event.block_id]: (blockIterations[event.block_id] ?? 0) + 1 };
  }

  return {
    ...state,
    runStepTags,
    blockRunStatuses,
    blockIterations,
    currentSessionId: event.session_id,
    runProgress: typeof event.progress === "number" ? event.progress : state.runProgress,
    currentCommand: label !== "" ? label : `${event.command_name} ${event.status}`,
    executedCommands: state.executedCommands + (running ? 1 : 0),
    stepTagPage: lastStepPage(runStepTags.length),
  };
}

// Blocks still drawn as running when a run is ended show as failed.
export function failRunningBlocks(statuses: Readonly<Record<string, BlockRunStatus>>): Record<string, BlockRunStatus> {
  const out: Record<string, BlockRunStatus> = {};
  for (const [id, status] of Object.entries(statuses)) out[id] = status === "running" ? "error" : status;
  return out;
}
