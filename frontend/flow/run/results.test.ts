import { describe, expect, it } from "vitest";
import {
  commandsExecutedText,
  copyDataText,
  executionLogs,
  exportedFiles,
  primaryData,
  recordedDuration,
  resultDuration,
} from "./results";
import type { RunResultSummary } from "./state";

const sent = [{ command_name: "navigate", parameters: {} }, { command_name: "extract_text", parameters: {} }];
const summary = (data: unknown, extra: Partial<RunResultSummary> = {}): RunResultSummary => ({
  success: true,
  message: "ok",
  data,
  commands: sent,
  duration: "1.3",
  timestamp: "t",
  ...extra,
});

describe("the results view's fields", () => {
  it.each<[string, RunResultSummary, string, string]>([
    ["engine duration with two decimals", summary({ total_duration: 3.14159, commands_executed: 1 }), "3.14", "1"],
    ["no data collected: the commands sent", summary({ total_duration: 2, commands_executed: 0 }), "2.00", "2"],
    ["failed with a total", summary({ commands_executed: 2, total_commands: 5 }, { success: false }), "1.3", "2 / 5"],
    ["refused before the engine answered", summary(null, { success: false, commands: [], duration: "0" }), "0", "0"],
  ])("%s", (_name, s, duration, executed) => {
    expect(resultDuration(s)).toBe(duration);
    expect(commandsExecutedText(s)).toBe(executed);
  });

  it.each<[string, unknown, unknown]>([
    ["a single value", { extracted_data: "Hello" }, "Hello"],
    ["a list", { extracted_data: ["a", "b"] }, ["a", "b"]],
    ["nothing extracted: the whole data", { extracted_data: 0, message: "m" }, { extracted_data: 0, message: "m" }],
    ["an empty text: the whole data", { extracted_data: "" }, { extracted_data: "" }],
  ])("copies and stores %s", (_name, data, expected) => {
    expect(primaryData(data)).toEqual(expected);
    expect(copyDataText(summary(data))).toBe(JSON.stringify(expected, null, 2));
  });

  it("rounds recorded durations halves upward", () => {
    expect([recordedDuration("2.5"), recordedDuration("2.4"), recordedDuration("0"), recordedDuration("x")]).toEqual([3, 2, 0, 0]);
  });

  it("lists the execution log and the files of structured exports", () => {
    const csv = { output_file: "/tmp/out/items.csv", file_size: 2048, rows_extracted: 2 };
    expect(executionLogs(summary({ execution_logs: ["one", "two"] }))).toEqual(["one", "two"]);
    expect(executionLogs(summary({}))).toBeNull();
    expect(exportedFiles(summary({ extracted_data: csv }))).toEqual([{ path: "/tmp/out/items.csv", sizeKb: "2.00", rows: 2 }]);
    expect(exportedFiles(summary({ extracted_data: ["text", csv, { output_file: "/b.csv" }] }))).toEqual([
      { path: "/tmp/out/items.csv", sizeKb: "2.00", rows: 2 },
      { path: "/b.csv", sizeKb: null, rows: null },
    ]);
    expect(exportedFiles(summary({ output_file: "/top.csv" }))).toEqual([]);
  });
});
