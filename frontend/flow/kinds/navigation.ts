// Navigation: going to pages and through the history.

import {
  always,
  cmd,
  EXAMPLE_URL,
  isPresent,
  NO_PARAMETERS,
  nonEmptyList,
  or,
  Params,
  text,
  type BlockKind,
} from "./kit";

export const NAVIGATION_KINDS: readonly BlockKind[] = [
  {
    kind: "navigate",
    type: "process",
    title: "Navigate",
    description: "Go to a URL",
    group: "Navigation",
    icon: "navigate.svg",
    color: "#4589ff",
    defaults: () => ({ url: EXAMPLE_URL }),
    loopsOver: "urls",
    configured: (c) => isPresent(c.url),
    form: {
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
    command: (c) => {
      const p = new Params();
      if (nonEmptyList(c.urls)) p.put("urls", c.urls).put("url", c.urls[0]);
      else p.put("url", or(c.url, EXAMPLE_URL));
      return cmd("navigate", p);
    },
  },
  {
    kind: "go-back",
    type: "process",
    title: "Go Back",
    description: "Browser back button",
    group: "Navigation",
    icon: "go-back.svg",
    color: "#4589ff",
    form: { fields: [], checks: [], notice: NO_PARAMETERS },
    command: () => cmd("go_back"),
  },
  {
    kind: "go-forward",
    type: "process",
    title: "Go Forward",
    description: "Browser forward button",
    group: "Navigation",
    icon: "go-forward.svg",
    color: "#4589ff",
    form: { fields: [], checks: [], notice: NO_PARAMETERS },
    command: () => cmd("go_forward"),
  },
  {
    kind: "refresh",
    type: "process",
    title: "Refresh",
    description: "Reload current page",
    group: "Navigation",
    icon: "refresh.svg",
    color: "#4589ff",
    form: { fields: [], checks: [], notice: NO_PARAMETERS },
    command: () => cmd("refresh"),
  },
];
