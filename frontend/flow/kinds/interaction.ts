// Interaction: clicking, typing, choosing and scrolling.

import {
  always,
  cmd,
  isPresent,
  needsSelector,
  nonEmptyList,
  options,
  or,
  Params,
  selectorCheck,
  switchField,
  text,
  timeoutField,
  type BlockKind,
} from "./kit";

export const INTERACTION_KINDS: readonly BlockKind[] = [
  {
    kind: "click",
    type: "process",
    title: "Click",
    description: "Click on element",
    group: "Interaction",
    icon: "click.svg",
    color: "#ff832b",
    defaults: () => ({ selector: ".button", timeout: 30 }),
    configured: needsSelector,
    form: {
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
    command: (c) => cmd("click", new Params().put("selector", or(c.selector, "body")).putIfSet("timeout", c.timeout)),
  },
  {
    kind: "type-text",
    type: "process",
    title: "Type Text",
    description: "Enter text in input",
    group: "Interaction",
    icon: "type-text.svg",
    color: "#ff832b",
    loopsOver: "texts",
    defaults: () => ({ selector: "input[type='text']", text: "", texts: [], clearFirst: true }),
    configured: (c) => isPresent(c.selector) && (isPresent(c.text) || (Array.isArray(c.texts) && c.texts.length > 0)),
    form: {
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
    command: (c) => {
      const p = new Params();
      const texts = nonEmptyList(c.texts) ? c.texts : undefined;
      if (texts) p.put("texts", texts);
      p.put("selector", or(c.selector, "input"));
      p.put("text", texts ? texts[0] : or(c.text, ""));
      p.put("clear_first", c.clearFirst !== false);
      return cmd("type_text", p);
    },
  },
  {
    kind: "select-option",
    type: "process",
    title: "Select Option",
    description: "Choose from dropdown",
    group: "Interaction",
    icon: "select-option.svg",
    color: "#ff832b",
    configured: needsSelector,
    form: {
      fields: [
        text("selector", "Select Element Selector *", "select[name='country'], #dropdown"),
        text("optionValue", "Option Value", "US"),
        text("optionText", "Option Text (alternative to value)", "United States"),
      ],
      checks: [selectorCheck],
    },
    command: (c) =>
      cmd(
        "select_option",
        new Params()
          .put("selector", or(c.selector, "select"))
          .putIfSet("value", c.optionValue)
          .putIfSet("text", c.optionText),
      ),
  },
  {
    kind: "scroll",
    type: "process",
    title: "Scroll",
    description: "Scroll page or element",
    group: "Interaction",
    icon: "scroll.svg",
    color: "#ff832b",
    form: {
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
    command: (c) =>
      cmd(
        "scroll",
        new Params()
          .put("direction", or(c.direction, "down"))
          .put("amount", or(c.amount, 500))
          .putIfSet("selector", c.selector),
      ),
  },
];
