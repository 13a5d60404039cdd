// The block configuration forms as data: which controls a kind's form shows,
// in which order, bound to which configuration keys, and which checks Save
// makes. One generic dialog reads these records; nothing here knows React.

import type { BlockConfig } from "../types";

// A text that may depend on the values being edited (help texts that change
// with a choice or a chosen folder).
export type ConfigText = string | ((config: BlockConfig) => string);

export interface SelectOption {
  value: string;
  label: string;
}

interface FieldBase {
  key: string;
  label: string;
  // The field is shown only while this holds for the working copy.
  visibleWhen?: (config: BlockConfig) => boolean;
  help?: ConfigText;
}

export interface TextFieldSpec extends FieldBase {
  control: "text";
  placeholder?: string;
  // Shown in place of an empty or absent value (the key keeps what it holds).
  shownWhenEmpty?: string;
}

export interface NumberFieldSpec extends FieldBase {
  control: "number";
  placeholder?: string;
  min?: number;
  max?: number;
  // When set, the field shows and stores this number in place of an empty
  // field or 0; otherwise an empty field leaves the key without a value.
  fallback?: number;
  // Drawn smaller, with a small label (the fields of a two-column row).
  compact?: boolean;
}

export interface SwitchFieldSpec extends FieldBase {
  control: "switch";
  // On unless the key is false (true), or on only when the key is true (false).
  defaultOn: boolean;
}

export interface SelectFieldSpec extends FieldBase {
  control: "select";
  options: readonly SelectOption[];
  // Shown while the key is absent; stored only once the user picks an entry.
  defaultValue: string;
}

// A multi-line box for a list of inputs (one per line). It edits a text of
// its own, not the configuration; Save turns its lines into the list and,
// when `firstInto` is empty or absent, puts the first line there.
export interface ListFieldSpec extends FieldBase {
  control: "list";
  key: ListKey;
  firstInto: string;
  rows: number;
  placeholder?: string;
}

export type ListKey = "urls" | "texts";

// A text area holding a JSON value; only text that parses is stored.
export interface JsonFieldSpec extends FieldBase {
  control: "json";
  rows: number;
  placeholder?: string;
}

// A folder path chosen through the shell's folder panel.
export interface FolderFieldSpec extends FieldBase {
  control: "folder";
  placeholder: string;
  pickerTitle: string;
  // "icon": a folder button and a clear button; "browse": a "Browse" button
  // and no clear button.
  variant: "icon" | "browse";
  // The console text that precedes a failure of the folder panel.
  failureLog: string;
}

// The structured-export column list.
export interface ColumnsFieldSpec extends FieldBase {
  control: "columns";
}

// The collapsible code section of inject-javascript.
export interface CodeFieldSpec extends FieldBase {
  control: "code";
  rows: number;
  placeholder: string;
}

// A highlighted note without a key of its own.
export interface NoteSpec {
  control: "note";
  key?: undefined;
  lead: string;
  text: string;
  visibleWhen?: (config: BlockConfig) => boolean;
}

// Fields side by side in equal columns.
export interface RowSpec {
  control: "row";
  key?: undefined;
  fields: readonly ValueFieldSpec[];
  visibleWhen?: (config: BlockConfig) => boolean;
}

export type ValueFieldSpec =
  | TextFieldSpec
  | NumberFieldSpec
  | SwitchFieldSpec
  | SelectFieldSpec
  | ListFieldSpec
  | JsonFieldSpec
  | FolderFieldSpec
  | ColumnsFieldSpec
  | CodeFieldSpec;

export type FieldSpec = ValueFieldSpec | NoteSpec | RowSpec;

// Save checks, run in order; the first that fails gives the alert text.
// "Blank" is empty or only white space after trimming.
export type CheckRule =
  // The text is not blank, or (with `orList`) the list box has a line.
  | { rule: "notBlank"; key: string; orList?: ListKey; message: string }
  // Every key holds a number greater than 0.
  | { rule: "positive"; keys: readonly string[]; message: string }
  // The key holds a number from min to max.
  | { rule: "inRange"; key: string; min: number; max: number; message: string }
  // The key holds a list with at least one entry.
  | { rule: "nonEmptyList"; key: string; message: string }
  // Each column in order: its name, then its selector, not blank. The name
  // message is followed by the column's position from 1, the selector message
  // by the column's name in double quotes.
  | { rule: "columnsComplete"; key: string; nameMessage: string; selectorMessage: string };

export interface GuardedCheck {
  check: CheckRule;
  // The check is made only while this holds for the working copy.
  onlyWhen?: (config: BlockConfig) => boolean;
}

export interface KindForm {
  fields: readonly FieldSpec[];
  checks: readonly GuardedCheck[];
  // A line shown instead of fields (kinds that take no parameters).
  notice?: string;
}
