import * as React from "react";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, uninstallFakeShell } from "../../testing/fakeShell";
import { BrowserSettingsDialog } from "./BrowserSettingsDialog";

const path = "/home/u/.local/share/quenvart/browser_sessions/default_profile";

function setup(opts: { headless?: string; exists?: boolean } = {}) {
  if (opts.headless !== undefined) localStorage.setItem("browser.headless", opts.headless);
  let exists = opts.exists ?? false;
  const shell = installFakeShell(
    {},
    {
      handlers: {
        get_browser_session_info: () =>
          exists
            ? { user_data_path: path, profile_exists: "true", has_bookmarks: "false", has_cookies: "true", has_history: "false" }
            : { user_data_path: path, profile_exists: "false" },
        open_browser_session: () => {
          exists = true;
          return "Browser session opened with persistent profile";
        },
        clear_browser_session: () => "Browser session cleared successfully",
      },
    },
  );
  function Host() {
    const [open, setOpen] = React.useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Browser</button>
        <BrowserSettingsDialog isOpen={open} onOpenChange={setOpen} />
      </>
    );
  }
  const user = userEvent.setup();
  render(<Host />);
  const open = async () => {
    await user.click(screen.getByRole("button", { name: "Browser" }));
    return screen.findByRole("dialog");
  };
  return { shell, user, open };
}

const line = (dialog: HTMLElement, label: string) => within(dialog).getByText(label).closest("div")!;

afterEach(() => {
  vi.restoreAllMocks();
  uninstallFakeShell();
  localStorage.clear();
});

describe("BrowserSettingsDialog", () => {
  it("a first start: no profile, the location shown, Clear disabled; opening Chrome creates it", async () => {
    const { shell, user, open } = setup();
    const dialog = await open();
    expect(await within(dialog).findByText(path)).toBeInTheDocument();
    expect(line(dialog, "Profile Directory:")).toHaveTextContent("Not Created");
    expect(within(dialog).queryByText("Cookies:")).toBeNull();
    expect(within(dialog).getByRole("button", { name: "Clear Session Data" })).toBeDisabled();
    await user.click(within(dialog).getByRole("button", { name: "Open Browser Session" }));
    await waitFor(() => expect(line(dialog, "Profile Directory:")).toHaveTextContent("Exists"));
    expect(line(dialog, "Cookies:")).toHaveTextContent("Available");
    expect(line(dialog, "History:")).toHaveTextContent("None");
    expect(line(dialog, "Bookmarks:")).toHaveTextContent("None");
    expect(shell.callsOf("open_browser_session")).toEqual([{}]);
    expect(within(dialog).getByRole("button", { name: "Clear Session Data" })).toBeEnabled();
  });

  it("clearing asks first; a no sends nothing", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    const { shell, user, open } = setup({ exists: true });
    const dialog = await open();
    const clear = await within(dialog).findByRole("button", { name: "Clear Session Data" });
    await waitFor(() => expect(clear).toBeEnabled());
    await user.click(clear);
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(shell.callsOf("clear_browser_session")).toHaveLength(0);
    await user.click(clear);
    await waitFor(() => expect(shell.callsOf("clear_browser_session")).toHaveLength(1));
    await waitFor(() => expect(shell.callsOf("get_browser_session_info")).toHaveLength(2));
  });

  it("failures show in the error box; the next action clears it", async () => {
    const { shell, user, open } = setup();
    shell.failures.set("open_browser_session", "Chrome binary not found on system. Please install Google Chrome or Chromium.");
    const dialog = await open();
    await user.click(await within(dialog).findByRole("button", { name: "Open Browser Session" }));
    expect(await within(dialog).findByTestId("browser-settings-error")).toHaveTextContent(
      "Failed to open browser session: Chrome binary not found on system. Please install Google Chrome or Chromium.",
    );
    await user.click(within(dialog).getByRole("button", { name: "Refresh session status" }));
    await waitFor(() => expect(within(dialog).queryByTestId("browser-settings-error")).toBeNull());
  });

  it("a first load that fails: the error, Not Created, no location, Open enabled and Clear disabled", async () => {
    const { shell, open } = setup();
    shell.failures.set("get_browser_session_info", "boom");
    const dialog = await open();
    expect(await within(dialog).findByTestId("browser-settings-error")).toHaveTextContent("Failed to get browser session info: boom");
    expect(line(dialog, "Profile Directory:")).toHaveTextContent("Not Created");
    expect(within(dialog).queryByText("Session Location")).toBeNull();
    expect(within(dialog).getByRole("button", { name: "Open Browser Session" })).toBeEnabled();
    expect(within(dialog).getByRole("button", { name: "Clear Session Data" })).toBeDisabled();
  });

  it.each([
    [undefined, "false", "true"],
    ["TRUE", "false", "true"],
    ["1", "false", "true"],
    ["true", "true", "false"],
  ])("stored %j: the switch reads pressed=%s and one click stores %s", async (stored, pressed, after) => {
    const { user, open } = setup({ headless: stored });
    const dialog = await open();
    const toggle = within(dialog).getByRole("button", { name: "Headless mode" });
    expect(toggle).toHaveAttribute("aria-pressed", pressed);
    await user.click(toggle);
    expect(toggle).toHaveAttribute("aria-pressed", after);
    expect(localStorage.getItem("browser.headless")).toBe(after);
  });
});
