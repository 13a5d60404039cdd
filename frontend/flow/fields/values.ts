// What each kind of control shows for a configuration value, what it stores
// for what the user enters, and how a stored value of the wrong type is read.

import type { BlockConfig } from "../types";
import type {
  ConfigText,
  JsonFieldSpec,
  NumberFieldSpec,
  SelectFieldSpec,
  SwitchFieldSpec,
  TextFieldSpec,
} from "./types";

export function isBlank(value: unknown): boolean {
  return typeof value !== "string" || value.trim() === "";
}

// The lines of a list box: split at line feeds (a carriage return before a
// line feed belongs to the line end), trimmed, empty ones dropped.
export function listLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// The text a list box starts with: the stored list, one entry per line.
export function listText(value: unknown): string {
  if (typeof value === "string") return value;
  if (!Array.isArray(value)) return "";
  return value
    .filter((v) => typeof v === "string" || (typeof v === "number" && Number.isFinite(v)))
    .map(String)
    .join("\n");
}

// The leading whole number of a text ("2.9" → 2, "12px" → 12), or undefined.
export function parseWholeNumber(text: string): number | undefined {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? undefined : n;
}

export function textShown(field: TextFieldSpec, value: unknown): string {
  const text = typeof value === "string" ? value : "";
  return text === "" && field.shownWhenEmpty !== undefined ? field.shownWhenEmpty : text;
}

export function numberShown(field: NumberFieldSpec, value: unknown): string {
  if (typeof value === "number" && Number.isFinite(value) && value !== 0) return String(value);
  return field.fallback !== undefined ? String(field.fallback) : "";
}

// undefined: the key is left without a value.
export function numberStored(field: NumberFieldSpec, text: string): number | undefined {
  const n = parseWholeNumber(text);
  if (field.fallback !== undefined && (n === undefined || n === 0)) return field.fallback;
  return n;
}

export function switchShown(field: SwitchFieldSpec, value: unknown): boolean {
  return field.defaultOn ? value !== false : value === true;
}

export function selectShown(field: SelectFieldSpec, value: unknown): string {
  return typeof value === "string" && value !== "" ? value : field.defaultValue;
}

export function jsonShown(value: unknown): string {
  return value === undefined ? "" : JSON.stringify(value, null, 2);
}

// The value a JSON area stores for its text; `ok` false when it must not be
// stored (the area then shows the stored value again).
export function jsonStored(_field: JsonFieldSpec, text: string): { ok: true; value: unknown } | { ok: false } {
  if (text === "") return { ok: true, value: {} };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export function resolveText(text: ConfigText | undefined, config: BlockConfig): string | undefined {
  return typeof text === "function" ? text(config) : text;
}

// ---- reading stored values of the wrong type ----
// Each returns the value the form works with, or undefined when the stored
// value cannot be shown by the control (the form then shows its default).

export function readText(value: unknown): string | undefined {
  if (typeof value === "string") return value;
  if ((typeof value === "number" && Number.isFinite(value)) || typeof value === "boolean") return String(value);
  return undefined;
}

export function readNumber(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string") return parseWholeNumber(value);
  return undefined;
}

export function readBoolean(value: unknown): boolean | undefined {
  return typeof value === "boolean" ? value : undefined;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
