// The column list of structured-export: its columns and which of them are
// expanded (the expansion belongs to the dialog, not to the block).

import { readBoolean, readText, isPlainObject } from "../fields/values";
import type { SelectOption } from "../fields/types";
import hints from "./columnHints.json";

export interface ExportColumn {
  name: string;
  // A CSS selector relative to the row, or JavaScript code in JS mode.
  selector: string;
  attribute: string;
  // Present only once the column's JS-mode switch has been used.
  isJs?: boolean;
  [other: string]: unknown;
}

// The hints of a column's selector field. In JS mode the field holds the
// code the engine runs for each row as an expression, with the row element
// as `ROW`; the engine's tests run this very example on rows holding a
// price, so it has to stay in that form.
export const COLUMN_SELECTOR_HINT: string = hints.selector;
export const SCRIPT_COLUMN_HINT: string = hints.script;

export const COLUMN_ATTRIBUTES: readonly SelectOption[] = Object.freeze([
  { value: "text", label: "Text Content" },
  { value: "html", label: "HTML Content" },
  { value: "value", label: "Value Attribute" },
  { value: "href", label: "Link (href)" },
  { value: "src", label: "Source (src)" },
  { value: "title", label: "Title Attribute" },
  { value: "alt", label: "Alt Text" },
  { value: "data-*", label: "Custom Data Attribute" },
]);

export function newColumn(existing: number): ExportColumn {
  return { name: `Column ${existing + 1}`, selector: "", attribute: "text" };
}

// The header of a column: its name, or "Column n" while the name is empty.
export function columnTitle(column: ExportColumn, index: number): string {
  return column.name === "" ? `Column ${index + 1}` : column.name;
}

export interface ColumnList {
  columns: readonly ExportColumn[];
  expanded: ReadonlySet<number>;
}

// Appends a new column and expands it; the others keep their expansion.
export function addColumn({ columns, expanded }: ColumnList): ColumnList {
  const next = new Set(expanded);
  next.add(columns.length);
  return { columns: [...columns, newColumn(columns.length)], expanded: next };
}

// Removes column i: the columns before it keep their expansion, those after
// it move down by one position with theirs, and i's own is dropped.
export function removeColumn({ columns, expanded }: ColumnList, index: number): ColumnList {
  const next = new Set<number>();
  for (const i of expanded) {
    if (i < index) next.add(i);
    else if (i > index) next.add(i - 1);
  }
  return { columns: columns.filter((_, i) => i !== index), expanded: next };
}

export function updateColumn(
  columns: readonly ExportColumn[],
  index: number,
  patch: Partial<ExportColumn>,
): ExportColumn[] {
  return columns.map((c, i) => (i === index ? { ...c, ...patch } : c));
}

export function toggleExpanded(expanded: ReadonlySet<number>, index: number): Set<number> {
  const next = new Set(expanded);
  if (next.has(index)) next.delete(index);
  else next.add(index);
  return next;
}

// "Expand all" / "Collapse all": collapses when any column is expanded.
export function toggleAll(columnCount: number, expanded: ReadonlySet<number>): Set<number> {
  return anyExpanded(columnCount, expanded) ? new Set() : new Set(Array.from({ length: columnCount }, (_, i) => i));
}

export function anyExpanded(columnCount: number, expanded: ReadonlySet<number>): boolean {
  for (const i of expanded) if (i < columnCount) return true;
  return false;
}

// Stored columns as the list can show them: entries that are not objects are
// left out; a missing or unreadable name or selector reads as empty, a
// missing attribute as "text", an `isJs` that is not a boolean as unset.
// Other keys of a column are kept as they are.
export function readColumns(value: unknown): ExportColumn[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const columns: ExportColumn[] = [];
  for (const entry of value) {
    if (!isPlainObject(entry)) continue;
    const column: ExportColumn = { ...entry } as ExportColumn;
    column.name = readText(entry.name) ?? "";
    column.selector = readText(entry.selector) ?? "";
    const attribute = readText(entry.attribute);
    column.attribute = attribute === undefined || attribute === "" ? "text" : attribute;
    if ("isJs" in entry && readBoolean(entry.isJs) === undefined) delete column.isJs;
    columns.push(column);
  }
  return columns;
}
