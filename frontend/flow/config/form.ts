// The working copy of a block's configuration while the dialog edits it:
// seeding it from the block, applying what the user enters, and Save (the
// kind's checks, then the finished configuration). Every step returns new
// objects; the block's own configuration is never changed.

import { catalogEntry, defaultBlockConfig } from "../catalog";
import type { BlockConfig } from "../types";
import { readColumns, type ExportColumn } from "./columns";
import { formOf, valueFields } from "./forms";
import { readTags } from "./general";
import type { CheckRule, KindForm, ListKey, ValueFieldSpec } from "../fields/types";
import {
  isBlank,
  isPlainObject,
  jsonStored,
  listLines,
  listText,
  numberStored,
  readBoolean,
  readNumber,
  readText,
} from "../fields/values";

export interface FormState {
  // The working copy of the configuration.
  config: BlockConfig;
  // The list boxes' texts (one entry per line), turned into lists on Save.
  lists: Record<ListKey, string>;
}

// What a control hands over: a text, a switch state, or the new column list.
export type FieldInput = string | boolean | readonly ExportColumn[];

// Reads a stored value with the type its control works with; undefined when
// the control cannot show it.
function readFor(field: ValueFieldSpec, value: unknown): unknown {
  switch (field.control) {
    case "text":
    case "code":
    case "folder":
    case "select":
      return readText(value);
    case "number":
      return readNumber(value);
    case "switch":
      return readBoolean(value);
    case "columns":
      return readColumns(value);
    case "json":
    case "list":
      // Shown as they are (the list box edits its own text).
      return value;
  }
}

function sameValue(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

// A stored configuration as the form works with it. A value whose type the
// form cannot show is left out (its field shows the default), one it can
// read is converted ("30" under a number key becomes 30); keys the form does
// not know are kept unchanged. A configuration that is not an object at all
// opens with the kind's initial configuration.
export function readConfig(kind: string, stored: unknown): { config: BlockConfig; ignored: string[] } {
  if (!isPlainObject(stored)) {
    const entry = catalogEntry(kind);
    return { config: defaultBlockConfig(kind, entry?.type ?? "process"), ignored: ["(the whole configuration)"] };
  }
  const config: BlockConfig = { ...stored };
  const ignored: string[] = [];
  const fix = (key: string, read: unknown) => {
    const value = stored[key];
    if (value === undefined || sameValue(read, value)) return;
    if (read === undefined) {
      delete config[key];
      ignored.push(key);
    } else {
      config[key] = read;
    }
  };
  for (const field of valueFields(formOf(kind))) fix(field.key, readFor(field, stored[field.key]));
  fix("color", typeof stored.color === "string" ? stored.color : undefined);
  fix("tags", readTags(stored.tags));
  return { config, ignored };
}

export function seedForm(kind: string, stored: unknown): FormState {
  const { config } = readConfig(kind, stored);
  return { config, lists: { urls: listText(config.urls), texts: listText(config.texts) } };
}

export function withConfig(form: FormState, config: BlockConfig): FormState {
  return { ...form, config };
}

// The working copy after the user's input into one field.
export function editField(form: FormState, field: ValueFieldSpec, input: FieldInput): FormState {
  const set = (value: unknown) => withConfig(form, { ...form.config, [field.key]: value });
  switch (field.control) {
    case "list":
      return { ...form, lists: { ...form.lists, [field.key]: String(input) } };
    case "number":
      return set(numberStored(field, String(input)));
    case "switch":
      return set(input === true);
    case "json": {
      const parsed = jsonStored(field, String(input));
      return parsed.ok ? set(parsed.value) : form;
    }
    case "columns":
      return set(Array.isArray(input) ? [...input] : []);
    default:
      return set(String(input));
  }
}

function positive(value: unknown): boolean {
  return typeof value === "number" && value > 0;
}

function failure(rule: CheckRule, form: FormState): string | null {
  const c = form.config;
  switch (rule.rule) {
    case "notBlank":
      if (!isBlank(c[rule.key])) return null;
      if (rule.orList && listLines(form.lists[rule.orList]).length > 0) return null;
      return rule.message;
    case "positive":
      return rule.keys.every((k) => positive(c[k])) ? null : rule.message;
    case "inRange": {
      const v = c[rule.key];
      return typeof v === "number" && v >= rule.min && v <= rule.max ? null : rule.message;
    }
    case "nonEmptyList":
      return Array.isArray(c[rule.key]) && (c[rule.key] as unknown[]).length > 0 ? null : rule.message;
    case "columnsComplete": {
      const columns = Array.isArray(c[rule.key]) ? (c[rule.key] as ExportColumn[]) : [];
      for (let i = 0; i < columns.length; i++) {
        if (isBlank(columns[i].name)) return rule.nameMessage + (i + 1);
        if (isBlank(columns[i].selector)) return `${rule.selectorMessage}"${columns[i].name}"`;
      }
      return null;
    }
  }
}

// The alert text of the first check of the kind that fails, or null.
export function failedCheck(form: KindForm | undefined, state: FormState): string | null {
  for (const { check, onlyWhen } of form?.checks ?? []) {
    if (onlyWhen && !onlyWhen(state.config)) continue;
    const message = failure(check, state);
    if (message !== null) return message;
  }
  return null;
}

export type SaveResult = { ok: true; config: BlockConfig } | { ok: false; message: string };

// Save: the kind's checks, then the finished configuration (a new object).
export function saveForm(kind: string, state: FormState): SaveResult {
  const form = formOf(kind);
  const message = failedCheck(form, state);
  if (message !== null) return { ok: false, message };
  const config: BlockConfig = { ...state.config };
  for (const field of valueFields(form)) {
    if (field.control !== "list") continue;
    const lines = listLines(state.lists[field.key]);
    if (lines.length > 0) {
      config[field.key] = lines;
      const first = config[field.firstInto];
      if (first === undefined || first === null || first === "") config[field.firstInto] = lines[0];
    } else {
      delete config[field.key];
    }
  }
  return { ok: true, config };
}
