// What a block kind's record is made of, and the pieces its records share:
// form field builders, Save checks, the "configured" test and the builder of
// engine parameters.

import type {
  CheckRule,
  FolderFieldSpec,
  GuardedCheck,
  KindForm,
  SelectFieldSpec,
  TextFieldSpec,
  ValueFieldSpec,
} from "../fields/types";
import { selectShown } from "../fields/values";
import type { CommandParameters } from "../../services/engineTypes";
import type { BlockCategory, BlockConfig } from "../types";

// The address a new navigate block starts with, and the navigate command's
// fallback when a block names none.
export const EXAMPLE_URL = "https://example.com";

export type PaletteGroup =
  | "Navigation"
  | "Interaction"
  | "Extraction"
  | "Wait & Timing"
  | "Conditions"
  | "Setup & Actions"
  | "Export";

export interface MappedCommand {
  command_name: string;
  parameters: CommandParameters;
}

// Everything the front end knows of one block kind.
export interface BlockKind {
  kind: string;
  type: BlockCategory;
  title: string;
  description: string;
  // Palette kinds only: the palette heading and the file under "/blocks/".
  group?: PaletteGroup;
  icon?: string;
  // Kinds the palette does not offer: the lucide icon they are drawn with.
  fallbackIcon?: string;
  // A process block's initial colour (without one: grey).
  color?: string;
  // The kind's own initial keys (fresh objects and lists on every call).
  defaults?: () => BlockConfig;
  // A condition block: its connectors are "true" and "false".
  condition?: true;
  // A block that runs once for each of several inputs: the configuration key
  // of its list of inputs (more than one opens a loop).
  loopsOver?: string;
  // The first block of the kind on the canvas gives the run its proxy; it
  // never becomes a command.
  setsProxy?: true;
  // A block that ends the flow: it has an entry connector only.
  endsFlow?: true;
  // Whether the required settings are present (without a test: always).
  configured?: (config: BlockConfig) => boolean;
  // The configuration form and its Save checks (none for kinds without one).
  form?: KindForm;
  // The engine command of a block; null for a kind that has deliberately
  // none. Without a mapping the block is reported as of an unknown type.
  command?: (config: Record<string, unknown>) => MappedCommand | null;
}

// ------------------------------------------------------------ "configured"

// Present: a non-empty text (spaces count), a number other than 0, true, or
// any list or object.
export function isPresent(value: unknown): boolean {
  if (typeof value === "string") return value.length > 0;
  if (typeof value === "number") return value !== 0;
  if (typeof value === "boolean") return value;
  return typeof value === "object" && value !== null;
}

export const needsSelector = (c: BlockConfig) => isPresent(c.selector);

// ------------------------------------------------------------ form fields

export const SELECTOR_MESSAGE = "Please enter a CSS selector";
export const SEARCH_TEXT_MESSAGE = "Please enter text to search for";
export const NO_PARAMETERS = "This command doesn't require any configuration.";
export const FOLDER_FAILURE = "Failed to open folder dialog:";

export const always = (check: CheckRule): GuardedCheck => ({ check });
export const selectorCheck = always({ rule: "notBlank", key: "selector", message: SELECTOR_MESSAGE });

export const text = (key: string, label: string, placeholder?: string, help?: string): TextFieldSpec => ({
  control: "text",
  key,
  label,
  placeholder,
  help,
});

export const switchField = (key: string, label: string, defaultOn: boolean): ValueFieldSpec => ({
  control: "switch",
  key,
  label,
  defaultOn,
});

export const timeoutField = (placeholder = "30"): ValueFieldSpec => ({
  control: "number",
  key: "timeout",
  label: "Timeout (seconds)",
  placeholder,
});

export const multipleField = (label = "Extract from multiple elements") => switchField("multiple", label, false);

export const options = (...pairs: [string, string][]) => pairs.map(([value, label]) => ({ value, label }));

// The folder and file name of extracted HTML (extract-html, and data-extractor
// while it extracts HTML).
export const htmlSaveFolder: FolderFieldSpec = {
  control: "folder",
  key: "saveFolder",
  label: "Save Folder (Optional)",
  placeholder: "Choose folder to save HTML files...",
  pickerTitle: "Select folder to save HTML files",
  variant: "icon",
  failureLog: FOLDER_FAILURE,
  help: "If specified, HTML content will be saved to files in this folder. Leave empty to only return data.",
};
export const htmlFilename = text(
  "filename",
  "Filename (Optional)",
  "extracted-html",
  "Base filename for saved HTML files. Extension will be added automatically.",
);

export const proxyType: SelectFieldSpec = {
  control: "select",
  key: "proxyType",
  label: "Proxy Type",
  defaultValue: "none",
  options: options(["none", "No Proxy"], ["http", "HTTP"], ["https", "HTTPS"], ["socks4", "SOCKS4"], ["socks5", "SOCKS5"]),
};
// A set-proxy block uses a proxy while its type is other than "none" (absent
// counts as "none").
export const usesProxy = (c: BlockConfig) => selectShown(proxyType, c.proxyType) !== "none";

export const extractType: SelectFieldSpec = {
  control: "select",
  key: "extractType",
  label: "Extract Type",
  defaultValue: "text",
  options: options(["text", "Text Content"], ["html", "HTML Content"], ["attribute", "Attribute Value"], ["link", "Link URL"]),
};
export const extractsAs = (type: string) => (c: BlockConfig) => selectShown(extractType, c.extractType) === type;

// ------------------------------------------------------------ commands
//
// The defaults given here make every command pass the engine's check of
// required parameters even when a block's configuration is incomplete.

// A value counts as set unless it is absent, null, "", 0, false (or NaN).
export function isSet(v: unknown): boolean {
  return Boolean(v);
}

export function or(v: unknown, fallback: unknown): unknown {
  return isSet(v) ? v : fallback;
}

export function nonEmptyList(v: unknown): v is unknown[] {
  return Array.isArray(v) && v.length > 0;
}

// Builds a parameter object in insertion order, leaving out unset optionals.
export class Params {
  readonly out: CommandParameters = {};
  put(key: string, value: unknown): this {
    this.out[key] = value;
    return this;
  }
  putIfSet(key: string, value: unknown): this {
    if (isSet(value)) this.out[key] = value;
    return this;
  }
}

export function cmd(command_name: string, p: Params = new Params()): MappedCommand {
  return { command_name, parameters: p.out };
}

// A kind that is recognised but deliberately has no command (no warning).
export const noCommand = (): MappedCommand | null => null;

export function extractHtml(c: Record<string, unknown>): MappedCommand {
  return cmd(
    "extract_html",
    new Params()
      .put("selector", or(c.selector, "body"))
      .put("multiple", or(c.multiple, false))
      .put("inner_html", c.innerHtml !== false)
      .putIfSet("save_location", c.saveFolder)
      .putIfSet("filename", c.filename),
  );
}

// extract_text of an attribute (attribute-extractor, and data-extractor while
// it extracts an attribute).
export function extractAttribute(c: Record<string, unknown>): MappedCommand {
  return cmd(
    "extract_text",
    new Params()
      .put("selector", or(c.selector, "body"))
      .put("attribute", or(c.attributeName, "href"))
      .put("multiple", or(c.multiple, false)),
  );
}
