// Each kind's form: its fields in display order and the checks Save makes.
// What the keys become as engine parameters is blockToCommand's business;
// the tests hold the two together.

import { EXAMPLE_URL } from "../catalog";
import type { BlockConfig } from "../types";
import type {
  CheckRule,
  FieldSpec,
  FolderFieldSpec,
  GuardedCheck,
  KindForm,
  SelectFieldSpec,
  TextFieldSpec,
  ValueFieldSpec,
} from "./types";
import { selectShown } from "./values";

const SELECTOR_MESSAGE = "Please enter a CSS selector";
const SEARCH_TEXT_MESSAGE = "Please enter text to search for";
const NO_PARAMETERS = "This command doesn't require any configuration.";
const FOLDER_FAILURE = "Failed to open folder dialog:";

const always = (check: CheckRule): GuardedCheck => ({ check });
const selectorCheck = always({ rule: "notBlank", key: "selector", message: SELECTOR_MESSAGE });

const text = (key: string, label: string, placeholder?: string, help?: string): TextFieldSpec => ({
  control: "text",
  key,
  label,
  placeholder,
  help,
});

const switchField = (key: string, label: string, defaultOn: boolean): ValueFieldSpec => ({
  control: "switch",
  key,
  label,
  defaultOn,
});

const timeoutField = (placeholder = "30"): ValueFieldSpec => ({
  control: "number",
  key: "timeout",
  label: "Timeout (seconds)",
  placeholder,
});

const multipleField = (label = "Extract from multiple elements") => switchField("multiple", label, false);

const options = (...pairs: [string, string][]) => pairs.map(([value, label]) => ({ value, label }));

// The folder and file name of extracted HTML (extract-html, and data-extractor
// while it extracts HTML).
const htmlSaveFolder: FolderFieldSpec = {
  control: "folder",
  key: "saveFolder",
  label: "Save Folder (Optional)",
  placeholder: "Choose folder to save HTML files...",
  pickerTitle: "Select folder to save HTML files",
  variant: "icon",
  failureLog: FOLDER_FAILURE,
  help: "If specified, HTML content will be saved to files in this folder. Leave empty to only return data.",
};
const htmlFilename = text(
  "filename",
  "Filename (Optional)",
  "extracted-html",
  "Base filename for saved HTML files. Extension will be added automatically.",
);

const proxyType: SelectFieldSpec = {
  control: "select",
  key: "proxyType",
  label: "Proxy Type",
  defaultValue: "none",
  options: options(["none", "No Proxy"], ["http", "HTTP"], ["https", "HTTPS"], ["socks4", "SOCKS4"], ["socks5", "SOCKS5"]),
};
// A set-proxy block uses a proxy while its type is other than "none" (absent
// counts as "none").
export const usesProxy = (c: BlockConfig) => selectShown(proxyType, c.proxyType) !== "none";

const extractType: SelectFieldSpec = {
  control: "select",
  key: "extractType",
  label: "Extract Type",
  defaultValue: "text",
  options: options(["text", "Text Content"], ["html", "HTML Content"], ["attribute", "Attribute Value"], ["link", "Link URL"]),
};
const extractsAs = (type: string) => (c: BlockConfig) => selectShown(extractType, c.extractType) === type;

const FORMS: Record<string, KindForm> = {
  navigate: {
    fields: [
      text("url", "Target URL *", EXAMPLE_URL),
      {
        control: "list",
        key: "urls",
        firstInto: "url",
        label: "Multiple URLs (one per line)",
        rows: 4,
        placeholder: `${EXAMPLE_URL}/page1\n${EXAMPLE_URL}/page2`,
        help: "If provided, the scraper will loop over these URLs sequentially.",
      },
    ],
    checks: [
      always({
        rule: "notBlank",
        key: "url",
        orList: "urls",
        message: "Please enter a URL or provide multiple URLs (one per line)",
      }),
    ],
  },
  "go-back": { fields: [], checks: [], notice: NO_PARAMETERS },
  "go-forward": { fields: [], checks: [], notice: NO_PARAMETERS },
  refresh: { fields: [], checks: [], notice: NO_PARAMETERS },
  click: {
    fields: [
      text(
        "selector",
        "Element Selector *",
        ".button, #submit, [data-testid='login']",
        "CSS selector or XPath to identify the element",
      ),
      timeoutField(),
    ],
    checks: [selectorCheck],
  },
  "type-text": {
    fields: [
      text("selector", "Input Element Selector *", "input[name='username'], #email"),
      text("text", "Text to Type *", "Hello World"),
      {
        control: "list",
        key: "texts",
        firstInto: "text",
        label: "Multiple Texts (one per line)",
        rows: 4,
        placeholder: "Search term 1\nSearch term 2",
        help: "If provided, the scraper will loop over these texts sequentially.",
      },
      switchField("clearFirst", "Clear existing text first", true),
    ],
    checks: [
      selectorCheck,
      always({
        rule: "notBlank",
        key: "text",
        orList: "texts",
        message: "Please enter text to type or provide multiple texts (one per line)",
      }),
    ],
  },
  "select-option": {
    fields: [
      text("selector", "Select Element Selector *", "select[name='country'], #dropdown"),
      text("optionValue", "Option Value", "US"),
      text("optionText", "Option Text (alternative to value)", "United States"),
    ],
    checks: [selectorCheck],
  },
  scroll: {
    fields: [
      {
        control: "select",
        key: "direction",
        label: "Scroll Direction",
        defaultValue: "down",
        options: options(["up", "Up"], ["down", "Down"], ["left", "Left"], ["right", "Right"]),
      },
      { control: "number", key: "amount", label: "Scroll Amount (pixels)", placeholder: "500" },
      text("selector", "Target Element (optional)", "Leave empty to scroll the page"),
    ],
    checks: [],
  },
  "extract-text": {
    fields: [
      text("selector", "Element Selector *", ".title, h1, [data-product-name]"),
      multipleField(),
      text("attribute", "Attribute Name (optional)", "Leave empty for text content, or enter: href, src, data-id"),
    ],
    checks: [selectorCheck],
  },
  "extract-html": {
    fields: [
      text("selector", "Element Selector *", ".content, article, .product-details"),
      multipleField(),
      switchField("innerHtml", "Inner HTML (unchecked for outer HTML)", true),
      htmlSaveFolder,
      htmlFilename,
    ],
    checks: [selectorCheck],
  },
  "extract-links": {
    fields: [
      { control: "text", key: "selector", label: "Link Selector", shownWhenEmpty: "a" },
      switchField("absoluteUrls", "Convert to absolute URLs", true),
    ],
    checks: [],
  },
  "wait-for-element": {
    fields: [
      text("selector", "Element Selector *", ".loading-complete, #content"),
      timeoutField(),
      switchField("visible", "Wait for element to be visible (not just present)", true),
    ],
    checks: [selectorCheck],
  },
  "wait-for-text": {
    fields: [
      text("text", "Text to Wait For *", "Loading complete, Welcome"),
      text("selector", "Search Within Element (optional)", "Leave empty to search entire page"),
      timeoutField(),
    ],
    checks: [always({ rule: "notBlank", key: "text", message: SEARCH_TEXT_MESSAGE })],
  },
  "wait-for-page-load": { fields: [timeoutField()], checks: [] },
  sleep: {
    fields: [{ control: "number", key: "duration", label: "Duration (seconds) *", placeholder: "2" }],
    checks: [always({ rule: "positive", keys: ["duration"], message: "Please enter a valid duration in seconds" })],
  },
  "element-exists": {
    fields: [text("selector", "Element Selector *", ".error-message, #success")],
    checks: [selectorCheck],
  },
  "element-visible": {
    fields: [text("selector", "Element Selector *", ".modal, #popup")],
    checks: [selectorCheck],
  },
  "text-contains": {
    fields: [
      text("text", "Text to Search For *", "Success, Error, Product not found"),
      text("selector", "Search Within Element (optional)", "Leave empty to search entire page"),
      switchField("caseSensitive", "Case sensitive search", false),
    ],
    checks: [always({ rule: "notBlank", key: "text", message: SEARCH_TEXT_MESSAGE })],
  },
  "set-proxy": {
    fields: [
      proxyType,
      { ...text("proxyHost", "Proxy Host *", "127.0.0.1 or proxy.example.com"), visibleWhen: usesProxy },
      {
        control: "number",
        key: "proxyPort",
        label: "Proxy Port *",
        placeholder: "8080",
        min: 1,
        max: 65535,
        visibleWhen: usesProxy,
      },
      {
        control: "note",
        lead: "Note:",
        text: " Only proxies with IP whitelisting are supported. Username/password authentication is not available in this version.",
        visibleWhen: usesProxy,
      },
    ],
    checks: [
      { check: { rule: "notBlank", key: "proxyHost", message: "Please enter proxy host" }, onlyWhen: usesProxy },
      {
        check: { rule: "inRange", key: "proxyPort", min: 1, max: 65535, message: "Please enter valid proxy port (1-65535)" },
        onlyWhen: usesProxy,
      },
    ],
  },
  "set-window-size": {
    fields: [
      { control: "number", key: "width", label: "Window Width (pixels) *", placeholder: "1920" },
      { control: "number", key: "height", label: "Window Height (pixels) *", placeholder: "1080" },
    ],
    checks: [always({ rule: "positive", keys: ["width", "height"], message: "Please enter valid window dimensions" })],
  },
  "take-screenshot": {
    fields: [
      text("filename", "Filename (optional)", "screenshot.png"),
      {
        control: "folder",
        key: "saveFolder",
        label: "Save Folder (optional)",
        placeholder: "Select folder to save screenshots",
        pickerTitle: "Select folder to save screenshots",
        variant: "browse",
        failureLog: "Error selecting folder:",
      },
      switchField("fullPage", "Full page screenshot", false),
    ],
    checks: [],
  },
  "inject-javascript": {
    fields: [
      {
        control: "code",
        key: "jsCode",
        label: "JavaScript Code *",
        rows: 10,
        placeholder:
          "// Your JavaScript code here\nconsole.log('Hello from injected script!');\ndocument.querySelector('.button').click();",
        help: "Executes in the browser context. Access DOM, modify elements, trigger events, etc.",
      },
      {
        control: "row",
        fields: [
          switchField("waitForCompletion", "Wait for completion", true),
          {
            control: "number",
            key: "timeout",
            label: "Timeout (seconds)",
            placeholder: "10",
            min: 1,
            max: 300,
            fallback: 10,
            compact: true,
          },
        ],
      },
    ],
    checks: [],
  },
  "structured-export": {
    fields: [
      text("fileName", "Output File Name", "exported-data.csv"),
      {
        control: "select",
        key: "fileMode",
        label: "File Mode",
        defaultValue: "create",
        options: options(["create", "Create (overwrite if exists)"], ["append", "Append (create if not exists)"]),
        help: (c) =>
          c.fileMode === "append"
            ? "Data will be appended to existing file or create new if file doesn't exist"
            : "File will be created or overwritten if it already exists",
      },
      {
        control: "folder",
        key: "saveLocation",
        label: "Save Location",
        placeholder: "Choose folder...",
        pickerTitle: "Select folder to save CSV file",
        variant: "icon",
        failureLog: FOLDER_FAILURE,
        help: (c) =>
          typeof c.saveLocation === "string" && c.saveLocation !== ""
            ? "File will be saved to selected folder"
            : "Leave empty to use default downloads folder",
      },
      text("rowSelector", "Row Selector *", "tr, .item, .product-card", "CSS selector for each row/item to extract"),
      switchField("includeHeaders", "Include column headers", true),
      { control: "columns", key: "columns", label: "Columns" },
    ],
    checks: [
      always({ rule: "notBlank", key: "rowSelector", message: "Please enter a row selector" }),
      always({ rule: "nonEmptyList", key: "columns", message: "Please add at least one column" }),
      always({
        rule: "columnsComplete",
        key: "columns",
        nameMessage: "Please enter a name for column ",
        selectorMessage: "Please enter a selector for column ",
      }),
    ],
  },

  // Kinds that arrive only with a stored or imported project.
  "url-input": {
    fields: [
      text("url", "Target URL *", EXAMPLE_URL),
      { control: "select", key: "method", label: "HTTP Method", defaultValue: "GET", options: options(["GET", "GET"], ["POST", "POST"]) },
      {
        control: "json",
        key: "headers",
        label: "Custom Headers (JSON format)",
        rows: 3,
        placeholder: '{"User-Agent": "MyBot/1.0", "Accept": "text/html"}',
      },
    ],
    checks: [],
  },
  "file-input": {
    fields: [
      text("filePath", "File Path *", "/path/to/file.html"),
      {
        control: "select",
        key: "encoding",
        label: "File Encoding",
        defaultValue: "utf-8",
        options: options(["utf-8", "UTF-8"], ["ascii", "ASCII"], ["latin1", "Latin-1"]),
      },
    ],
    checks: [],
  },
  "css-selector": {
    fields: [
      text("selector", "CSS Selector *", ".product-title, #main-content h1", "Examples: .class-name, #id, div > p, [data-attribute]"),
      multipleField("Select multiple elements"),
    ],
    checks: [],
  },
  "xpath-selector": {
    fields: [
      text(
        "selector",
        "XPath Expression *",
        "//div[@class='product-title']//text()",
        "Examples: //div[@class='title'], //a/@href, //text()",
      ),
      multipleField("Select multiple elements"),
    ],
    checks: [],
  },
  "data-extractor": {
    fields: [
      text("selector", "Element Selector *", ".title, h1, [data-product-name]", "CSS selector to identify the elements"),
      extractType,
      { ...text("attributeName", "Attribute Name *", "href, src, data-id, etc."), visibleWhen: extractsAs("attribute") },
      multipleField(),
      switchField("cleanText", "Clean extracted text (remove extra whitespace)", false),
      { ...htmlSaveFolder, visibleWhen: extractsAs("html") },
      { ...htmlFilename, visibleWhen: extractsAs("html") },
    ],
    checks: [],
  },
  "attribute-extractor": {
    fields: [
      text("selector", "Element Selector *", "a, img, .product-link", "CSS selector to identify the elements"),
      text("attributeName", "Attribute Name *", "href, src, data-id, class, etc."),
      multipleField(),
    ],
    checks: [],
  },
  "json-output": {
    fields: [
      text("fileName", "Output File Name", "scraped-data.json"),
      {
        control: "select",
        key: "format",
        label: "JSON Format",
        defaultValue: "json",
        options: options(["json", "Pretty JSON"], ["jsonl", "JSON Lines"]),
      },
    ],
    checks: [],
  },
  "csv-output": {
    fields: [
      text("fileName", "Output File Name", "scraped-data.csv"),
      {
        control: "select",
        key: "delimiter",
        label: "CSV Delimiter",
        defaultValue: ",",
        options: options([",", "Comma (,)"], [";", "Semicolon (;)"], ["\\t", "Tab"], ["|", "Pipe (|)"]),
      },
      switchField("includeHeaders", "Include column headers", true),
    ],
    checks: [],
  },
};

// No prototype: a kind such as "constructor" must find no form.
const kindForms: Readonly<Record<string, KindForm | undefined>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, KindForm>, FORMS),
);

// The form of a kind, or undefined for a kind without a form of its own
// (loop-continue, end, unknown kinds).
export function formOf(kind: string): KindForm | undefined {
  return kindForms[kind];
}

export const kindsWithForms: readonly string[] = Object.freeze(Object.keys(FORMS));

// The fields that hold values, rows opened up, in display order.
export function valueFields(form: KindForm | undefined): ValueFieldSpec[] {
  const out: ValueFieldSpec[] = [];
  const visit = (fields: readonly FieldSpec[]) => {
    for (const f of fields) {
      if (f.control === "row") visit(f.fields);
      else if (f.control !== "note") out.push(f);
    }
  };
  if (form) visit(form.fields);
  return out;
}

export function findField(kind: string, key: string): ValueFieldSpec | undefined {
  return valueFields(formOf(kind)).find((f) => f.key === key);
}

export const NO_FORM_TEXT = "No specific configuration options available for this block type.";
