import { describe, expect, it } from "vitest";
import type { ExecutionProgressEvent } from "../../services/engineTypes";
import {
  applyProgressEvent,
  clampStepPage,
  initialRunState,
  stepLabel,
  stepPageCount,
  tagsOnPage,
  type ProjectRunState,
} from "./state";
import { progressEvent as ev } from "./testRuns";

const S = "session-1";
const run = (events: ExecutionProgressEvent[], from: ProjectRunState = { ...initialRunState, isRunning: true }) =>
  events.reduce(applyProgressEvent, from);

describe("progress events to run state", () => {
  it.each<[string, ExecutionProgressEvent[], Partial<ProjectRunState>]>([
    [
      "a chain that succeeds",
      [
        ev(S, "navigate-1", "running", { progress: 0 }),
        ev(S, "navigate-1", "completed", { progress: 50 }),
        ev(S, "extract-text-2", "running", { progress: 50 }),
        ev(S, "extract-text-2", "completed", { progress: 100 }),
      ],
      {
        blockRunStatuses: { "navigate-1": "success", "extract-text-2": "success" },
        blockIterations: { "navigate-1": 1, "extract-text-2": 1 },
        executedCommands: 2,
        runProgress: 100,
        currentCommand: "Completed extract_text",
        stepTagPage: 1,
        currentSessionId: S,
      },
    ],
    [
      "a failing step",
      [ev(S, "click-1", "running", { progress: 0 }), ev(S, "click-1", "failed", { message: "click failed: no such element", progress: 0 })],
      {
        blockRunStatuses: { "click-1": "error" },
        blockIterations: { "click-1": 1 },
        executedCommands: 1,
        currentCommand: "click failed: no such element",
        runStepTags: [
          { label: "Running click", status: "running" },
          { label: "click failed: no such element", status: "failed" },
        ],
      },
    ],
    [
      "a cancelled run: the block not run shows as failed",
      [ev(S, "sleep-1", "running"), ev(S, "sleep-1", "completed", { progress: 50 }), ev(S, "click-2", "cancelled", { progress: 50 })],
      {
        blockRunStatuses: { "sleep-1": "success", "click-2": "error" },
        blockIterations: { "sleep-1": 1 },
        executedCommands: 1,
        currentCommand: "Cancelled at click",
        runProgress: 50,
      },
    ],
    [
      "a multi-input loop: one iteration per running event, labels with the input",
      [
        ev(S, "navigate-1", "running", { loop_index: 1, loop_total: 2, loop_value: "http://a" }),
        ev(S, "navigate-1", "completed", { loop_index: 1, loop_total: 2, loop_value: "http://a" }),
        ev(S, "loop-continue-2", "running", { loop_index: 1, loop_total: 2 }),
        ev(S, "loop-continue-2", "completed", { loop_index: 1, loop_total: 2 }),
        ev(S, "navigate-1", "running", { loop_index: 2, loop_total: 2, loop_value: "http://b" }),
      ],
      {
        blockRunStatuses: { "navigate-1": "running", "loop-continue-2": "success" },
        blockIterations: { "navigate-1": 2, "loop-continue-2": 1 },
        executedCommands: 3,
        currentCommand: "Running navigate (2/2: http://b)",
        stepTagPage: 2,
      },
    ],
    [
      "an event without a block changes no block",
      [ev(S, null, "running", { command_name: "navigate", message: "" })],
      { blockRunStatuses: {}, blockIterations: {}, executedCommands: 1, currentCommand: "navigate" },
    ],
    [
      "an event without message or command name",
      [ev(S, "x-1", "running", { command_name: "", message: "" })],
      { currentCommand: " running", runStepTags: [{ label: "", status: "running" }] },
    ],
  ])("%s", (_name, events, expected) => {
    expect(run(events)).toMatchObject(expected);
  });

  it("keeps the latest 40 tags and shows the last page", () => {
    const events = Array.from({ length: 45 }, (_, i) => ev(S, `sleep-${i + 1}`, "running", { message: `step ${i + 1}` }));
    const state = run(events);
    expect(state.runStepTags).toHaveLength(40);
    expect(state.runStepTags[0].label).toBe("step 6");
    expect(state.runStepTags[39].label).toBe("step 45");
    expect(stepPageCount(state.runStepTags.length)).toBe(20);
    expect(state.stepTagPage).toBe(19);
    expect(state.executedCommands).toBe(45);
  });

  it("leaves the state it was given untouched", () => {
    const before = run([ev(S, "a-1", "running")]);
    const frozen = JSON.stringify(before);
    run([ev(S, "a-1", "completed"), ev(S, "b-2", "running")], before);
    expect(JSON.stringify(before)).toBe(frozen);
  });
});

describe("step labels", () => {
  it.each<[string, Partial<ExecutionProgressEvent>, string]>([
    ["loop with input", { message: "Running navigate", loop_index: 2, loop_total: 3, loop_value: "b" }, "Running navigate (2/3: b)"],
    ["loop without input", { message: "Running navigate", loop_index: 2, loop_total: 3, loop_value: null }, "Running navigate (2/3)"],
    ["loop with an empty input", { message: "Running navigate", loop_index: 2, loop_total: 3, loop_value: "" }, "Running navigate (2/3)"],
    ["loop index 0 is no loop", { message: "Running navigate", loop_index: 0, loop_total: 3 }, "Running navigate"],
    ["no message: the command name", { message: "", command_name: "click" }, "click"],
  ])("%s", (_name, extra, label) => {
    expect(stepLabel(ev(S, "navigate-1", "running", extra))).toBe(label);
  });
});

describe("step pages", () => {
  const tags = [1, 2, 3].map((n) => ({ label: `t${n}`, status: "running" }));
  it("pages two tags at a time", () => {
    expect(stepPageCount(3)).toBe(2);
    expect(tagsOnPage(tags, 0).map((t) => t.label)).toEqual(["t1", "t2"]);
    expect(tagsOnPage(tags, 1).map((t) => t.label)).toEqual(["t3"]);
    expect(stepPageCount(0)).toBe(1);
    expect([clampStepPage(-1, 3), clampStepPage(5, 3), clampStepPage(3, 0)]).toEqual([0, 1, 0]);
  });
});
