// Extraction: text, HTML and links.

import {
  cmd,
  extractHtml,
  htmlFilename,
  htmlSaveFolder,
  multipleField,
  needsSelector,
  or,
  Params,
  selectorCheck,
  switchField,
  text,
  type BlockKind,
} from "./kit";

export const EXTRACTION_KINDS: readonly BlockKind[] = [
  {
    kind: "extract-text",
    type: "process",
    title: "Extract Text",
    description: "Get element text content",
    group: "Extraction",
    icon: "extract-text.svg",
    color: "#08bdba",
    defaults: () => ({ selector: "h1, .title", multiple: false }),
    configured: needsSelector,
    form: {
      fields: [
        text("selector", "Element Selector *", ".title, h1, [data-product-name]"),
        multipleField(),
        text("attribute", "Attribute Name (optional)", "Leave empty for text content, or enter: href, src, data-id"),
      ],
      checks: [selectorCheck],
    },
    command: (c) =>
      cmd(
        "extract_text",
        new Params()
          .put("selector", or(c.selector, "body"))
          .put("multiple", or(c.multiple, false))
          .putIfSet("attribute", c.attribute),
      ),
  },
  {
    kind: "extract-html",
    type: "process",
    title: "Extract HTML",
    description: "Get element HTML",
    group: "Extraction",
    icon: "extract-html.svg",
    color: "#08bdba",
    defaults: () => ({ selector: ".content", multiple: false, innerHtml: true }),
    configured: needsSelector,
    form: {
      fields: [
        text("selector", "Element Selector *", ".content, article, .product-details"),
        multipleField(),
        switchField("innerHtml", "Inner HTML (unchecked for outer HTML)", true),
        htmlSaveFolder,
        htmlFilename,
      ],
      checks: [selectorCheck],
    },
    command: (c) => {
      const command = extractHtml(c);
      console.log("🔧 Generated extract-html command:", command.parameters);
      return command;
    },
  },
  {
    kind: "extract-links",
    type: "process",
    title: "Extract Links",
    description: "Get all links from page",
    group: "Extraction",
    icon: "extract-links.svg",
    color: "#08bdba",
    defaults: () => ({ selector: "a", absoluteUrls: true }),
    configured: needsSelector,
    form: {
      fields: [
        { control: "text", key: "selector", label: "Link Selector", shownWhenEmpty: "a" },
        switchField("absoluteUrls", "Convert to absolute URLs", true),
      ],
      checks: [],
    },
    command: (c) =>
      cmd("extract_links", new Params().put("selector", or(c.selector, "a")).put("absolute_urls", c.absoluteUrls !== false)),
  },
];
