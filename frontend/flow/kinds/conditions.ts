// Conditions: blocks with a "true" and a "false" way on.

import {
  always,
  cmd,
  isPresent,
  needsSelector,
  or,
  Params,
  SEARCH_TEXT_MESSAGE,
  selectorCheck,
  switchField,
  text,
  type BlockKind,
} from "./kit";

export const CONDITIONS_KINDS: readonly BlockKind[] = [
  {
    kind: "element-exists",
    type: "process",
    title: "Element Exists",
    description: "Check if element exists",
    group: "Conditions",
    icon: "element-exists.svg",
    color: "#ee5396",
    condition: true,
    configured: needsSelector,
    form: {
      fields: [text("selector", "Element Selector *", ".error-message, #success")],
      checks: [selectorCheck],
    },
    command: (c) => cmd("element_exists", new Params().put("selector", or(c.selector, "body"))),
  },
  {
    kind: "element-visible",
    type: "process",
    title: "Element Visible",
    description: "Check if element is visible",
    group: "Conditions",
    icon: "element-visible.svg",
    color: "#ee5396",
    condition: true,
    configured: needsSelector,
    form: {
      fields: [text("selector", "Element Selector *", ".modal, #popup")],
      checks: [selectorCheck],
    },
    command: (c) => cmd("element_visible", new Params().put("selector", or(c.selector, "body"))),
  },
  {
    kind: "text-contains",
    type: "process",
    title: "Text Contains",
    description: "Check if text exists",
    group: "Conditions",
    icon: "text-contains.svg",
    color: "#ee5396",
    condition: true,
    configured: (c) => isPresent(c.text),
    form: {
      fields: [
        text("text", "Text to Search For *", "Success, Error, Product not found"),
        text("selector", "Search Within Element (optional)", "Leave empty to search entire page"),
        switchField("caseSensitive", "Case sensitive search", false),
      ],
      checks: [always({ rule: "notBlank", key: "text", message: SEARCH_TEXT_MESSAGE })],
    },
    command: (c) =>
      cmd(
        "text_contains",
        new Params()
          .put("text", or(c.text, ""))
          .put("case_sensitive", or(c.caseSensitive, false))
          .putIfSet("selector", c.selector),
      ),
  },
];
