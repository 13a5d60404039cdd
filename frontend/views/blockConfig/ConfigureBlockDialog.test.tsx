import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { blockCatalog, blockKind, defaultBlockConfig } from "../../flow/catalog";
import { formOf, saveForm, seedForm, valueFields } from "../../flow/config";
import type { BlockConfig } from "../../flow/types";
import { installFakeShell, uninstallFakeShell, type FakeShell } from "../../testing/fakeShell";
import { ConfigureBlockDialog } from "./ConfigureBlockDialog";

let shell: FakeShell;
let alertSpy: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = installFakeShell();
  alertSpy = vi.spyOn(window, "alert").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  uninstallFakeShell();
});

// A host like the canvas editor: one dialog, opened and closed through isOpen,
// replacing the block's configuration on Save.
function Host({ kind, initial, onSave }: { kind: string; initial: unknown; onSave?: (id: string, c: BlockConfig) => void }) {
  const [open, setOpen] = useState(true);
  const [config, setConfig] = useState(initial as BlockConfig);
  const id = `${kind}-1718000000000`;
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <output data-testid="stored">{JSON.stringify(config)}</output>
      <ConfigureBlockDialog
        isOpen={open}
        onOpenChange={setOpen}
        blockId={id}
        blockType={blockKind(id)}
        blockTitle={blockCatalog[kind]?.title ?? kind}
        currentConfig={config}
        onSave={(blockId, next) => {
          onSave?.(blockId, next);
          setConfig(next);
        }}
      />
    </>
  );
}

function setup(kind: string, initial: unknown, onSave?: (id: string, c: BlockConfig) => void) {
  // No pause between keystrokes: typing stays quick on a loaded machine.
  const user = userEvent.setup({ delay: null });
  render(<Host kind={kind} initial={initial} onSave={onSave} />);
  const stored = () => JSON.parse(screen.getByTestId("stored").textContent ?? "null");
  return { user, stored };
}

const saveButton = () => screen.getByRole("button", { name: "Save Configuration" });
const dialog = () => screen.queryByRole("dialog");

describe("ConfigureBlockDialog", () => {
  it("opens with the heading, the title badge and the block's values", () => {
    setup("wait-for-element", { selector: "#ready", timeout: 0, visible: false });
    expect(screen.getByRole("heading")).toHaveTextContent("Configure Block: wait-for-element");
    expect(within(screen.getByRole("heading")).getByText("Wait for Element")).toBeInTheDocument();
    expect(screen.getByText("Set up the parameters for this wait for-element block.")).toBeInTheDocument();
    expect(screen.getByLabelText("Element Selector *")).toHaveValue("#ready");
    expect(screen.getByLabelText("Timeout (seconds)")).toHaveValue(null);
    expect(screen.getByLabelText("Wait for element to be visible (not just present)")).not.toBeChecked();
    expect(screen.getByRole("tab", { name: "Configuration" })).toHaveAttribute("data-state", "active");
  });

  it("refuses Save with the check's message and changes nothing", async () => {
    const onSave = vi.fn();
    const { user, stored } = setup("navigate", { url: "https://a.test" }, onSave);
    await user.clear(screen.getByLabelText("Target URL *"));
    await user.type(screen.getByLabelText("Target URL *"), "   ");
    await user.click(saveButton());
    expect(alertSpy).toHaveBeenCalledWith("Please enter a URL or provide multiple URLs (one per line)");
    expect(onSave).not.toHaveBeenCalled();
    expect(dialog()).toBeInTheDocument();
    expect(screen.getByLabelText("Target URL *")).toHaveValue("   ");
    expect(stored()).toEqual({ url: "https://a.test" });
  });

  it("saves a new object, then closes; the block's own object is left alone", async () => {
    const initial = { selector: "#q", text: "", texts: [], clearFirst: true };
    const calls: string[] = [];
    const onSave = vi.fn(() => calls.push("save"));
    const { user, stored } = setup("type-text", initial, onSave);
    await user.type(screen.getByLabelText("Multiple Texts (one per line)"), " red {enter}{enter}blue");
    await user.click(screen.getByLabelText("Clear existing text first"));
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave).toHaveBeenCalledWith("type-text-1718000000000", { selector: "#q", text: "red", texts: ["red", "blue"], clearFirst: false });
    expect(initial).toEqual({ selector: "#q", text: "", texts: [], clearFirst: true });
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    expect(stored().texts).toEqual(["red", "blue"]);
    expect(calls).toEqual(["save"]);
  });

  it("Cancel discards the working copy; reopening shows the stored values on the tab last used", async () => {
    const { user, stored } = setup("click", { selector: ".buy", timeout: 30 });
    await user.type(screen.getByLabelText("Element Selector *"), "-now");
    await user.click(screen.getByRole("tab", { name: "General" }));
    await user.click(screen.getByRole("button", { name: "Select color [#fa4d56]" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    expect(stored()).toEqual({ selector: ".buy", timeout: 30 });

    await user.click(screen.getByRole("button", { name: "reopen" }));
    expect(screen.getByRole("tab", { name: "General" })).toHaveAttribute("data-state", "active");
    expect(screen.getByRole("button", { name: "Select color [#fa4d56]" })).toHaveAttribute("aria-pressed", "false");
    await user.click(screen.getByRole("tab", { name: "Configuration" }));
    expect(screen.getByLabelText("Element Selector *")).toHaveValue(".buy");

    // Escape discards as well.
    await user.clear(screen.getByLabelText("Element Selector *"));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    await user.click(screen.getByRole("button", { name: "reopen" }));
    expect(screen.getByLabelText("Element Selector *")).toHaveValue(".buy");
  });

  it("General tab: colour, reset, and tags added once each", async () => {
    const onSave = vi.fn();
    const { user } = setup("loop-continue", { color: "bg-[#525252]" }, onSave);
    expect(screen.getByText("No specific configuration options available for this block type.")).toBeInTheDocument();
    await user.click(screen.getByRole("tab", { name: "General" }));
    expect(screen.getByRole("button", { name: "Select color [#525252]" })).toHaveAttribute("aria-pressed", "true");
    await user.click(screen.getByRole("button", { name: "Reset to default" }));
    expect(screen.queryByRole("button", { name: "Reset to default" })).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Select color [#33b1ff]" }));

    const tag = screen.getByPlaceholderText("Add a tag...");
    await user.type(tag, "  news {enter}");
    expect(tag).toHaveValue("");
    await user.type(tag, "news");
    expect(screen.getByRole("button", { name: "Add tag" })).toBeDisabled();
    await user.type(tag, "{enter}");
    await user.clear(tag);
    await user.type(tag, "daily");
    await user.click(screen.getByRole("button", { name: "Add tag" }));
    await user.click(screen.getByRole("button", { name: "Remove tag news" }));
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith("loop-continue-1718000000000", { color: "bg-[#33b1ff]", tags: ["daily"] });
  });

  it("a set-proxy block shows host and port only with a proxy type, and checks them only then", async () => {
    const onSave = vi.fn();
    const { user } = setup("set-proxy", { proxyType: "none", proxyHost: "", proxyPort: 8080 }, onSave);
    expect(screen.getByLabelText("Proxy Type")).toHaveTextContent("No Proxy");
    expect(screen.queryByLabelText("Proxy Host *")).not.toBeInTheDocument();
    await user.click(screen.getByLabelText("Proxy Type"));
    await user.click(await screen.findByRole("option", { name: "HTTP" }));
    expect(screen.getByText(/Only proxies with IP whitelisting are supported/)).toBeInTheDocument();
    await user.click(saveButton());
    expect(alertSpy).toHaveBeenLastCalledWith("Please enter proxy host");
    await user.type(screen.getByLabelText("Proxy Host *"), "127.0.0.1");
    await user.clear(screen.getByLabelText("Proxy Port *"));
    await user.type(screen.getByLabelText("Proxy Port *"), "70000");
    await user.click(saveButton());
    expect(alertSpy).toHaveBeenLastCalledWith("Please enter valid proxy port (1-65535)");
    expect(onSave).not.toHaveBeenCalled();
    await user.clear(screen.getByLabelText("Proxy Port *"));
    await user.type(screen.getByLabelText("Proxy Port *"), "3128");
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith("set-proxy-1718000000000", { proxyType: "http", proxyHost: "127.0.0.1", proxyPort: 3128 });
  });

  it("inject-javascript: the code section folds, keeps its state across openings, and the timeout falls back to 10", async () => {
    const onSave = vi.fn();
    const { user } = setup("inject-javascript", { jsCode: "return 1;\nreturn 2;", timeout: 30 }, onSave);
    await user.click(screen.getByRole("button", { name: /JavaScript Code \*/ }));
    expect(screen.queryByLabelText("JavaScript Code *")).not.toBeInTheDocument();
    expect(screen.getByText("return 1;")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await user.click(screen.getByRole("button", { name: "reopen" }));
    expect(screen.queryByLabelText("JavaScript Code *")).not.toBeInTheDocument();
    await user.clear(screen.getByLabelText("Timeout (seconds)"));
    expect(screen.getByLabelText("Timeout (seconds)")).toHaveValue(10);
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith(expect.any(String), { jsCode: "return 1;\nreturn 2;", timeout: 10 });
  });
});

describe("structured-export column list", () => {
  it("adds, edits, switches to JS mode, collapses and removes columns", async () => {
    const onSave = vi.fn();
    const { user } = setup("structured-export", { rowSelector: ".item", columns: [{ name: "Title", selector: "h2", attribute: "text" }] }, onSave);
    expect(screen.queryByRole("button", { name: /all$/ })).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Add Column" }));
    await user.click(screen.getByRole("button", { name: "Add Column" }));
    // New columns come expanded; the first was left collapsed.
    expect(screen.getByRole("button", { name: /^Column 2/ })).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByRole("button", { name: /^Title/ })).toHaveAttribute("aria-expanded", "false");
    expect(screen.getByRole("button", { name: "Collapse all" })).toBeInTheDocument();

    await user.click(saveButton());
    expect(alertSpy).toHaveBeenLastCalledWith('Please enter a selector for column "Column 2"');

    await user.clear(screen.getByLabelText("Name", { selector: "#column-name-1" }));
    await user.click(saveButton());
    expect(alertSpy).toHaveBeenLastCalledWith("Please enter a name for column 2");
    expect(screen.getByRole("button", { name: /^Column 2/ })).toBeInTheDocument();

    await user.type(screen.getByLabelText("Name", { selector: "#column-name-1" }), "Price");
    await user.click(screen.getByLabelText("JS mode", { selector: "#isJs-1" }));
    const code = screen.getByLabelText("Selector", { selector: "#column-selector-1" });
    expect(code).toHaveAttribute("placeholder", "ROW.querySelector('.price')?.textContent");
    await user.type(code, "return 1");
    await user.click(screen.getByLabelText("Extract", { selector: "#column-attribute-2" }));
    await user.click(await screen.findByRole("option", { name: "Link (href)" }));
    await user.type(screen.getByLabelText("Selector", { selector: "#column-selector-2" }), "a");

    await user.click(screen.getByRole("button", { name: "Remove Title" }));
    // The expanded columns moved down with their columns.
    expect(screen.getByRole("button", { name: /^Price/ })).toHaveAttribute("aria-expanded", "true");
    await user.click(screen.getByRole("button", { name: "Collapse all" }));
    expect(screen.getByRole("button", { name: "Expand all" })).toBeInTheDocument();

    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith(expect.any(String), {
      rowSelector: ".item",
      columns: [
        { name: "Price", selector: "return 1", attribute: "text", isJs: true },
        { name: "Column 3", selector: "a", attribute: "href" },
      ],
    });

    await user.click(screen.getByRole("button", { name: "reopen" }));
    await user.click(screen.getByRole("button", { name: "Remove Price" }));
    await user.click(screen.getByRole("button", { name: "Remove Column 3" }));
    expect(screen.getByText('No columns defined. Click "Add Column" to start.')).toBeInTheDocument();
    await user.click(saveButton());
    expect(alertSpy).toHaveBeenLastCalledWith("Please add at least one column");
  });
});

describe("folder field", () => {
  it("asks the shell for a folder, shows and saves it, and clears it", async () => {
    shell.handlers["plugin:dialog|open"] = () => "/home/me/exports";
    const onSave = vi.fn();
    const { user } = setup("structured-export", { rowSelector: "tr", columns: [{ name: "A", selector: "a", attribute: "text" }] }, onSave);
    expect(screen.getByText("Leave empty to use default downloads folder")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(screen.getByLabelText("Save Location")).toHaveValue("/home/me/exports"));
    expect(shell.callsOf("plugin:dialog|open")).toEqual([{ options: { directory: true, multiple: false, title: "Select folder to save CSV file" } }]);
    expect(screen.getByText("File will be saved to selected folder")).toBeInTheDocument();

    shell.handlers["plugin:dialog|open"] = () => null;
    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(shell.callsOf("plugin:dialog|open")).toHaveLength(2));
    expect(screen.getByLabelText("Save Location")).toHaveValue("/home/me/exports");
    await user.click(saveButton());
    expect(onSave.mock.calls[0][1].saveLocation).toBe("/home/me/exports");

    await user.click(screen.getByRole("button", { name: "reopen" }));
    await user.click(screen.getByRole("button", { name: "Clear folder" }));
    expect(screen.queryByRole("button", { name: "Clear folder" })).not.toBeInTheDocument();
    await user.click(saveButton());
    expect(onSave.mock.calls[1][1].saveLocation).toBe("");
  });

  it("a failing panel is only logged; the screenshot form logs its own text", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    shell.failures.set("plugin:dialog|open", "no display");
    const { user } = setup("extract-html", { selector: "main" });
    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to open folder dialog:", "no display"));
    expect(screen.getByLabelText("Save Folder (Optional)")).toHaveValue("");
  });

  it("take-screenshot browses with its own button and failure text", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    shell.failures.set("plugin:dialog|open", "no display");
    const { user } = setup("take-screenshot", { saveFolder: "/tmp/shots" });
    expect(screen.queryByRole("button", { name: "Clear folder" })).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Browse" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Error selecting folder:", "no display"));
    expect(shell.callsOf("plugin:dialog|open")[0].options.title).toBe("Select folder to save screenshots");
  });

  it("an answer that arrives after the dialog closed is lost", async () => {
    shell.handlers["plugin:dialog|open"] = () => "/late";
    shell.hold.add("plugin:dialog|open");
    const { user } = setup("extract-html", { selector: "main" });
    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await user.click(screen.getByRole("button", { name: "reopen" }));
    await act(async () => shell.releaseAll());
    expect(screen.getByLabelText("Save Folder (Optional)")).toHaveValue("");
  });
});

describe("every kind", () => {
  const kinds = [...Object.keys(blockCatalog), "some-future-kind"];

  it.each(kinds)("%s: draws its form from a new block and saves what the form holds", async (kind) => {
    const onSave = vi.fn();
    const initial = defaultBlockConfig(kind, blockCatalog[kind]?.type ?? "process");
    const { user } = setup(kind, initial, onSave);
    for (const field of valueFields(formOf(kind))) {
      if (field.visibleWhen && !field.visibleWhen(initial)) continue;
      expect(screen.getAllByText(field.label, { exact: true }).length).toBeGreaterThan(0);
    }
    await user.click(saveButton());
    const expected = saveForm(kind, seedForm(kind, initial));
    if (expected.ok) expect(onSave).toHaveBeenCalledWith(`${kind}-1718000000000`, expected.config);
    else expect(alertSpy).toHaveBeenCalledWith(expected.message);
  });

  it.each([
    ["navigate", null],
    ["click", "not an object"],
    ["structured-export", { columns: "oops", includeHeaders: "yes", fileMode: 7 }],
    ["url-input", { headers: 5, method: ["GET"] }],
    ["set-proxy", { proxyType: "ftp", proxyPort: "8080" }],
  ])("%s opens with a stored configuration of the wrong shape %j", async (kind, stored) => {
    const error = vi.spyOn(console, "error");
    const { user } = setup(kind, stored);
    expect(dialog()).toBeInTheDocument();
    await user.click(screen.getByRole("tab", { name: "General" }));
    await user.click(screen.getByRole("tab", { name: "Configuration" }));
    expect(error).not.toHaveBeenCalled();
  });
});
