// Kinds that the palette does not offer: they arrive only with a stored or
// imported project.

import {
  cmd,
  EXAMPLE_URL,
  extractAttribute,
  extractHtml,
  extractsAs,
  extractType,
  htmlFilename,
  htmlSaveFolder,
  isPresent,
  isSet,
  multipleField,
  needsSelector,
  noCommand,
  options,
  or,
  Params,
  switchField,
  text,
  type BlockKind,
  type MappedCommand,
} from "./kit";

export const STORED_KINDS: readonly BlockKind[] = [
  {
    kind: "url-input",
    type: "input",
    title: "URL Input",
    description: "Enter target URL",
    fallbackIcon: "globe",
    configured: (c) => isPresent(c.url),
    form: {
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
    command: (c) => cmd("navigate", new Params().put("url", or(c.url, EXAMPLE_URL))),
  },
  {
    kind: "file-input",
    type: "input",
    title: "File Input",
    description: "Upload HTML file",
    fallbackIcon: "file-text",
    configured: (c) => isPresent(c.filePath),
    form: {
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
  },
  {
    kind: "css-selector",
    type: "process",
    title: "CSS Selector",
    description: "Select elements by CSS",
    fallbackIcon: "list-filter",
    configured: needsSelector,
    form: {
      fields: [
        text("selector", "CSS Selector *", ".product-title, #main-content h1", "Examples: .class-name, #id, div > p, [data-attribute]"),
        multipleField("Select multiple elements"),
      ],
      checks: [],
    },
    command: noCommand,
  },
  {
    kind: "xpath-selector",
    type: "process",
    title: "XPath Selector",
    description: "Select elements by XPath",
    fallbackIcon: "file-code",
    configured: needsSelector,
    form: {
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
    command: noCommand,
  },
  {
    kind: "data-extractor",
    type: "process",
    title: "Extract Text",
    description: "Extract text content",
    fallbackIcon: "pickaxe",
    configured: (c) => isPresent(c.extractType),
    form: {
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
    command: dataExtractor,
  },
  {
    kind: "attribute-extractor",
    type: "process",
    title: "Extract Attribute",
    description: "Extract element attributes",
    fallbackIcon: "workflow",
    configured: (c) => isPresent(c.attributeName),
    form: {
      fields: [
        text("selector", "Element Selector *", "a, img, .product-link", "CSS selector to identify the elements"),
        text("attributeName", "Attribute Name *", "href, src, data-id, class, etc."),
        multipleField(),
      ],
      checks: [],
    },
    command: extractAttribute,
  },
  {
    kind: "json-output",
    type: "output",
    title: "JSON Output",
    description: "Export as JSON",
    fallbackIcon: "download",
    form: {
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
    command: noCommand,
  },
  {
    kind: "csv-output",
    type: "output",
    title: "CSV Output",
    description: "Export as CSV",
    fallbackIcon: "download",
    form: {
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
    command: noCommand,
  },
];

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
      return extractAttribute(c);
    case "link":
      return cmd("extract_links", new Params().put("selector", or(c.selector, "a")).put("absolute_urls", true));
    default:
      return cmd("extract_text", new Params().put("selector", or(c.selector, "body")).put("multiple", or(c.multiple, false)));
  }
}
