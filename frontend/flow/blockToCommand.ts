// One canvas block → one engine command (name and visible parameters).
// The defaults here make every command pass the engine's check of required
// parameters even when a block's configuration is incomplete.

import { EXAMPLE_URL, blockKind } from "./catalog";
import { unreadableConfigText } from "./canvasRows";
import type { CommandParameters } from "./engineTypes";
import type { FlowBlock } from "./types";

export interface MappedCommand {
  command_name: string;
  parameters: CommandParameters;
}

// A value counts as set unless it is absent, null, "", 0, false (or NaN).
function isSet(v: unknown): boolean {
  return Boolean(v);
}

function or(v: unknown, fallback: unknown): unknown {
  return isSet(v) ? v : fallback;
}

function nonEmptyList(v: unknown): v is unknown[] {
  return Array.isArray(v) && v.length > 0;
}

// Builds a parameter object in insertion order, leaving out unset optionals.
class Params {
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

function cmd(command_name: string, p: Params = new Params()): MappedCommand {
  return { command_name, parameters: p.out };
}

// Kinds that are recognised but deliberately have no command (no warning).
const SILENT_KINDS = new Set(["css-selector", "xpath-selector", "json-output", "csv-output"]);

export function blockToCommand(block: FlowBlock): MappedCommand | null {
  const kind = blockKind(block.id);
  const c = block.config as Record<string, unknown> | null | undefined;
  if (typeof c !== "object" || c === null) {
    throw new Error(`Block ${block.id} has no configuration and cannot be turned into a command`);
  }
  if (unreadableConfigText(c) !== undefined) {
    throw new Error(
      `Block ${block.id} has a stored configuration that is not valid JSON; configure the block again before running`,
    );
  }

  switch (kind) {
    case "navigate": {
      const p = new Params();
      if (nonEmptyList(c.urls)) p.put("urls", c.urls).put("url", c.urls[0]);
      else p.put("url", or(c.url, EXAMPLE_URL));
      return cmd("navigate", p);
    }
    case "go-back":
      return cmd("go_back");
    case "go-forward":
      return cmd("go_forward");
    case "refresh":
      return cmd("refresh");
    case "click":
      return cmd("click", new Params().put("selector", or(c.selector, "body")).putIfSet("timeout", c.timeout));
    case "type-text": {
      const p = new Params();
      const texts = nonEmptyList(c.texts) ? c.texts : undefined;
      if (texts) p.put("texts", texts);
      p.put("selector", or(c.selector, "input"));
      p.put("text", texts ? texts[0] : or(c.text, ""));
      p.put("clear_first", c.clearFirst !== false);
      return cmd("type_text", p);
    }
    case "select-option":
      return cmd(
        "select_option",
        new Params()
          .put("selector", or(c.selector, "select"))
          .putIfSet("value", c.optionValue)
          .putIfSet("text", c.optionText),
      );
    case "scroll":
      return cmd(
        "scroll",
        new Params()
          .put("direction", or(c.direction, "down"))
          .put("amount", or(c.amount, 500))
          .putIfSet("selector", c.selector),
      );
    case "extract-text":
      return cmd(
        "extract_text",
        new Params()
          .put("selector", or(c.selector, "body"))
          .put("multiple", or(c.multiple, false))
          .putIfSet("attribute", c.attribute),
      );
    case "extract-html": {
      const command = extractHtml(c);
      console.log("🔧 Generated extract-html command:", command.parameters);
      return command;
    }
    case "extract-links":
      return cmd(
        "extract_links",
        new Params().put("selector", or(c.selector, "a")).put("absolute_urls", c.absoluteUrls !== false),
      );
    case "wait-for-element":
      return cmd(
        "wait_for_element",
        new Params()
          .put("selector", or(c.selector, "body"))
          .put("visible", c.visible !== false)
          .putIfSet("timeout", c.timeout),
      );
    case "wait-for-text":
      return cmd(
        "wait_for_text",
        new Params().put("text", or(c.text, "")).putIfSet("selector", c.selector).putIfSet("timeout", c.timeout),
      );
    case "wait-for-page-load":
      return cmd("wait_for_page_load", new Params().putIfSet("timeout", c.timeout));
    case "sleep":
      return cmd("sleep", new Params().put("duration", or(c.duration, 1)));
    case "element-exists":
      return cmd("element_exists", new Params().put("selector", or(c.selector, "body")));
    case "element-visible":
      return cmd("element_visible", new Params().put("selector", or(c.selector, "body")));
    case "text-contains":
      return cmd(
        "text_contains",
        new Params()
          .put("text", or(c.text, ""))
          .put("case_sensitive", or(c.caseSensitive, false))
          .putIfSet("selector", c.selector),
      );
    case "set-window-size":
      return cmd("set_window_size", new Params().put("width", or(c.width, 1920)).put("height", or(c.height, 1080)));
    case "take-screenshot":
      return cmd(
        "take_screenshot",
        new Params()
          .put("full_page", or(c.fullPage, false))
          .putIfSet("filename", c.filename)
          .putIfSet("save_folder", c.saveFolder),
      );
    case "structured-export":
      return cmd(
        "structured_extract",
        new Params()
          .put("row_selector", or(c.rowSelector, "tr"))
          .put("columns", JSON.stringify(isSet(c.columns) ? c.columns : []))
          .put("output_file", or(c.fileName, "exported-data.csv"))
          .put("save_location", or(c.saveLocation, ""))
          .put("include_headers", c.includeHeaders !== false)
          .put("file_mode", or(c.fileMode, "create")),
      );
    case "inject-javascript":
      return cmd(
        "inject_javascript",
        new Params()
          .put("js_code", or(c.jsCode, ""))
          .put("wait_for_completion", c.waitForCompletion !== false)
          .put("timeout", or(c.timeout, 10)),
      );
    case "loop-continue":
      return cmd("loop_continue");
    case "end":
      return cmd("end_execution");

    // Kinds that arrive only with stored or imported projects.
    case "url-input":
      return cmd("navigate", new Params().put("url", or(c.url, EXAMPLE_URL)));
    case "data-extractor":
      return dataExtractor(c);
    case "attribute-extractor":
      return cmd(
        "extract_text",
        new Params()
          .put("selector", or(c.selector, "body"))
          .put("attribute", or(c.attributeName, "href"))
          .put("multiple", or(c.multiple, false)),
      );
    default:
      // set-proxy never reaches here through the compiler, which takes it out
      // first; called directly it has no command of its own either.
      if (kind === "set-proxy" || SILENT_KINDS.has(kind)) return null;
      console.warn("Unknown block type: " + kind);
      return null;
  }
}

function extractHtml(c: Record<string, unknown>): MappedCommand {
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

function dataExtractor(c: Record<string, unknown>): MappedCommand {
  const type = isSet(c.extractType) ? c.extractType : "text";
  switch (type) {
    case "text":
      return cmd(
        "extract_text",
        new Params()
          .put("selector", or(c.selector, "body"))
          .put("multiple", or(c.multiple, false))
          .putIfSet("attribute", c.attributeName),
      );
    case "html": {
      const command = extractHtml(c);
      console.log("🔧 Generated HTML extraction command:", command.parameters);
      return command;
    }
    case "attribute":
      return cmd(
        "extract_text",
        new Params()
          .put("selector", or(c.selector, "body"))
          .put("attribute", or(c.attributeName, "href"))
          .put("multiple", or(c.multiple, false)),
      );
    case "link":
      return cmd("extract_links", new Params().put("selector", or(c.selector, "a")).put("absolute_urls", true));
    default:
      return cmd("extract_text", new Params().put("selector", or(c.selector, "body")).put("multiple", or(c.multiple, false)));
  }
}
