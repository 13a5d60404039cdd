// Wait & Timing.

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
  timeoutField,
  type BlockKind,
} from "./kit";

export const WAITING_KINDS: readonly BlockKind[] = [
  {
    kind: "wait-for-element",
    type: "process",
    title: "Wait for Element",
    description: "Wait until element appears",
    group: "Wait & Timing",
    icon: "wait-element.svg",
    color: "#f1c21b",
    defaults: () => ({ selector: ".loading", timeout: 30, visible: true }),
    configured: needsSelector,
    form: {
      fields: [
        text("selector", "Element Selector *", ".loading-complete, #content"),
        timeoutField(),
        switchField("visible", "Wait for element to be visible (not just present)", true),
      ],
      checks: [selectorCheck],
    },
    command: (c) =>
      cmd(
        "wait_for_element",
        new Params()
          .put("selector", or(c.selector, "body"))
          .put("visible", c.visible !== false)
          .putIfSet("timeout", c.timeout),
      ),
  },
  {
    kind: "wait-for-text",
    type: "process",
    title: "Wait for Text",
    description: "Wait for specific text",
    group: "Wait & Timing",
    icon: "wait-text.svg",
    color: "#f1c21b",
    defaults: () => ({ text: "Loading complete", timeout: 30 }),
    configured: (c) => isPresent(c.text),
    form: {
      fields: [
        text("text", "Text to Wait For *", "Loading complete, Welcome"),
        text("selector", "Search Within Element (optional)", "Leave empty to search entire page"),
        timeoutField(),
      ],
      checks: [always({ rule: "notBlank", key: "text", message: SEARCH_TEXT_MESSAGE })],
    },
    command: (c) =>
      cmd(
        "wait_for_text",
        new Params().put("text", or(c.text, "")).putIfSet("selector", c.selector).putIfSet("timeout", c.timeout),
      ),
  },
  {
    kind: "wait-for-page-load",
    type: "process",
    title: "Wait for Page Load",
    description: "Wait for page to finish loading",
    group: "Wait & Timing",
    icon: "wait-page-load.svg",
    color: "#f1c21b",
    form: { fields: [timeoutField()], checks: [] },
    command: (c) => cmd("wait_for_page_load", new Params().putIfSet("timeout", c.timeout)),
  },
  {
    kind: "sleep",
    type: "process",
    title: "Sleep",
    description: "Wait for specified time",
    group: "Wait & Timing",
    icon: "sleep.svg",
    color: "#f1c21b",
    defaults: () => ({ duration: 2 }),
    configured: (c) => isPresent(c.duration),
    form: {
      fields: [{ control: "number", key: "duration", label: "Duration (seconds) *", placeholder: "2" }],
      checks: [always({ rule: "positive", keys: ["duration"], message: "Please enter a valid duration in seconds" })],
    },
    command: (c) => cmd("sleep", new Params().put("duration", or(c.duration, 1))),
  },
];
