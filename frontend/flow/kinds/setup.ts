// Setup & Actions.

import {
  always,
  cmd,
  isPresent,
  noCommand,
  or,
  Params,
  proxyType,
  switchField,
  text,
  usesProxy,
  type BlockKind,
} from "./kit";

export const SETUP_KINDS: readonly BlockKind[] = [
  {
    kind: "set-proxy",
    type: "input",
    title: "Set Proxy",
    description: "Configure proxy settings",
    group: "Setup & Actions",
    icon: "set-proxy.svg",
    setsProxy: true,
    defaults: () => ({ proxyType: "none", proxyHost: "", proxyPort: 8080 }),
    configured: (c) => c.proxyType === "none" || (isPresent(c.proxyHost) && isPresent(c.proxyPort)),
    form: {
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
    command: noCommand,
  },
  {
    kind: "set-window-size",
    type: "process",
    title: "Set Window Size",
    description: "Resize browser window",
    group: "Setup & Actions",
    icon: "set-window-size.svg",
    color: "#a56eff",
    defaults: () => ({ width: 1920, height: 1080 }),
    configured: (c) => isPresent(c.width) && isPresent(c.height),
    form: {
      fields: [
        { control: "number", key: "width", label: "Window Width (pixels) *", placeholder: "1920" },
        { control: "number", key: "height", label: "Window Height (pixels) *", placeholder: "1080" },
      ],
      checks: [always({ rule: "positive", keys: ["width", "height"], message: "Please enter valid window dimensions" })],
    },
    command: (c) => cmd("set_window_size", new Params().put("width", or(c.width, 1920)).put("height", or(c.height, 1080))),
  },
  {
    kind: "take-screenshot",
    type: "output",
    title: "Take Screenshot",
    description: "Capture page screenshot",
    group: "Setup & Actions",
    icon: "screenshot.svg",
    defaults: () => ({ filename: "screenshot.png", fullPage: false, saveFolder: "" }),
    form: {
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
    command: (c) =>
      cmd(
        "take_screenshot",
        new Params()
          .put("full_page", or(c.fullPage, false))
          .putIfSet("filename", c.filename)
          .putIfSet("save_folder", c.saveFolder),
      ),
  },
  {
    kind: "inject-javascript",
    type: "process",
    title: "Inject JavaScript",
    description: "Execute custom JavaScript code",
    group: "Setup & Actions",
    icon: "inject-js.svg",
    defaults: () => ({
      jsCode: "// Your JavaScript code here\nconsole.log('Hello from injected script!');",
      waitForCompletion: true,
      timeout: 10,
    }),
    form: {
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
    command: (c) =>
      cmd(
        "inject_javascript",
        new Params()
          .put("js_code", or(c.jsCode, ""))
          .put("wait_for_completion", c.waitForCompletion !== false)
          .put("timeout", or(c.timeout, 10)),
      ),
  },
  {
    kind: "loop-continue",
    type: "process",
    title: "Loop Continue",
    description: "Continue multi-input loop",
    group: "Setup & Actions",
    icon: "loop-continue.svg",
    command: () => cmd("loop_continue"),
  },
  {
    kind: "end",
    type: "output",
    title: "End",
    description: "Terminate execution flow",
    group: "Setup & Actions",
    icon: "end.svg",
    endsFlow: true,
    command: () => cmd("end_execution"),
  },
];
