// The page's markup carries the first screen (the start-up gate's checking
// screen) as the app renders it, so the window shows it before the app's code
// has run; the app then hydrates it. A change to that screen must show here.
import { act } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import React from "react";
import { hydrateRoot, type Root } from "react-dom/client";
import { renderToString } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, uninstallFakeShell } from "./testing/fakeShell";
import App from "./App";

function rootMarkup(): string {
  const html = readFileSync(join(__dirname, "index.html"), "utf8");
  const match = /<div id="root">([\s\S]*?)<\/div>\s*<\/body>/.exec(html);
  if (!match) throw new Error('index.html has no <div id="root"> as the last element of its body');
  return match[1];
}

const app = (
  <React.StrictMode>
    <App />
  </React.StrictMode>
);

describe("the page's first screen", () => {
  let root: Root | undefined;
  afterEach(() => {
    act(() => root?.unmount());
    root = undefined;
    document.body.innerHTML = "";
    uninstallFakeShell();
    vi.restoreAllMocks();
  });

  it("is the markup the app renders first", () => {
    const rendered = renderToString(app);
    expect(rendered).toContain("Checking Chrome setup...");
    expect(rootMarkup()).toBe(rendered);
  });

  it("is taken over by the app as it stands: no element replaced, nothing reported", async () => {
    const shell = installFakeShell();
    shell.hold.add("detect_chrome_installation");
    const errors = vi.spyOn(console, "error");
    const container = document.createElement("div");
    container.innerHTML = rootMarkup();
    document.body.append(container);
    const spinner = container.querySelector('[role="status"]');
    await act(async () => {
      root = hydrateRoot(container, app);
    });
    expect(container.querySelector('[role="status"]')).toBe(spinner);
    expect(container.textContent).toBe("Checking Chrome setup...");
    expect(errors).not.toHaveBeenCalled();
  });
});
