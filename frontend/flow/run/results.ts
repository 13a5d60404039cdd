// What a finished run's engine data means for the run record and for the
// results view. The engine's data of a successful run holds `extracted_data`
// (the single result itself, or the list of results), `execution_logs`,
// `total_duration` and `commands_executed`; a failed run's adds
// `total_commands` instead of `extracted_data`.
import type { OutputFile, RunMetadata } from "../../services/projectApi";
import type { RunResultSummary } from "./state";

type Data = Record<string, unknown>;

function asObject(data: unknown): Data | null {
  return typeof data === "object" && data !== null && !Array.isArray(data) ? (data as Data) : null;
}

// Missing, null, false, 0 and the empty text all count as "no value".
function isEmptyValue(value: unknown): boolean {
  return value === undefined || value === null || value === false || value === 0 || value === "";
}

// The results of a run as stored and copied: `extracted_data`, or the whole
// data when that holds nothing.
export function primaryData(data: unknown): unknown {
  const extracted = asObject(data)?.extracted_data;
  return isEmptyValue(extracted) ? data : extracted;
}

// How many results the run collected.
export function recordsExtracted(data: unknown): number {
  const object = asObject(data);
  const extracted = object?.extracted_data;
  if (extracted === undefined || extracted === null) return 0;
  return Array.isArray(extracted) ? extracted.length : 1;
}

// Elapsed seconds (text with one decimal) as the whole seconds recorded, halves upward.
export function recordedDuration(durationText: string): number {
  const seconds = Number(durationText);
  return Number.isFinite(seconds) ? Math.floor(seconds + 0.5) : 0;
}

export function runOutputFiles(runId: string, success: boolean, data: unknown): OutputFile[] {
  if (!success || data === undefined || data === null) return [];
  return [{ file_type: "json", size: JSON.stringify(data).length, url: `/downloads/run-${runId}.json` }];
}

export function runMetadata(blockCount: number, connectionCount: number): RunMetadata {
  return { blocks_used: blockCount, connections_used: connectionCount };
}

// ---- the results view ----

export function resultDuration(summary: RunResultSummary): string {
  const total = asObject(summary.data)?.total_duration;
  return typeof total === "number" ? total.toFixed(2) : summary.duration;
}

export function commandsExecutedText(summary: RunResultSummary): string {
  const data = asObject(summary.data);
  const executed = data?.commands_executed;
  const total = data?.total_commands;
  const count = !isEmptyValue(executed) ? String(executed) : String(summary.commands.length);
  return !isEmptyValue(total) ? `${count} / ${String(total)}` : count;
}

export function executionLogs(summary: RunResultSummary): string[] | null {
  const logs = asObject(summary.data)?.execution_logs;
  return Array.isArray(logs) ? logs.map((line) => (typeof line === "string" ? line : JSON.stringify(line))) : null;
}

export function copyDataText(summary: RunResultSummary): string {
  return JSON.stringify(primaryData(summary.data), null, 2) ?? "null";
}

export interface RunOutputFile {
  path: string;
  sizeKb: string | null;
  rows: number | null;
}

// Files written by structured exports: their results sit inside
// `extracted_data`, as the single result or entries of the list.
export function exportedFiles(summary: RunResultSummary): RunOutputFile[] {
  const extracted = asObject(summary.data)?.extracted_data;
  const results = Array.isArray(extracted) ? extracted : [extracted];
  const files: RunOutputFile[] = [];
  for (const result of results) {
    const r = asObject(result);
    if (!r || typeof r.output_file !== "string" || r.output_file === "") continue;
    files.push({
      path: r.output_file,
      sizeKb: typeof r.file_size === "number" ? (r.file_size / 1024).toFixed(2) : null,
      rows: typeof r.rows_extracted === "number" ? r.rows_extracted : null,
    });
  }
  return files;
}
