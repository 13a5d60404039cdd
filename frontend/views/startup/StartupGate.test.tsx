import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, uninstallFakeShell, type FakeShell } from "../../testing/fakeShell";
import { StartupGate } from "./StartupGate";
import { CHROME_DOWNLOAD_URL } from "./ChromeSetupDialog";

const chromeFound = { is_installed: true, version: "120.0.6099.109", path: "/usr/bin/chromium" };
const noChrome = { is_installed: false, version: "", path: "" };
const driver = (is_installed: boolean, needs_update: boolean) => ({
  is_installed,
  needs_update,
  chromedriver_version: is_installed ? "120.0.6099.109" : null,
  chrome_version: "120.0.6099.109",
});
const started = "✅ ChromeDriver started successfully on port 9515";

function setup(chrome: object, driverInfo: object, extra: Record<string, () => unknown> = {}) {
  const shell = installFakeShell(
    {},
    {
      handlers: {
        detect_chrome_installation: () => chrome,
        get_chromedriver_installation_info: () => driverInfo,
        download_chromedriver_for_chrome: () => true,
        debug_app_data_paths: () => "Wkshell app data dir: /d",
        get_chromedriver_installation_path: () => "ChromeDriver path: /d/chromedriver/chromedriver, exists: true",
        ensure_chromedriver_running: () => started,
        ...extra,
      },
    },
  );
  const user = userEvent.setup();
  render(
    <StartupGate>
      <p>main view</p>
    </StartupGate>,
  );
  return { shell, user };
}

const completionCommands = ["debug_app_data_paths", "get_chromedriver_installation_path", "ensure_chromedriver_running"];
const commandsOf = (shell: FakeShell) => shell.calls.map((c) => c.cmd);

afterEach(() => {
  vi.restoreAllMocks();
  uninstallFakeShell();
});

describe("StartupGate", () => {
  it("opens the main view straight away when Chrome and its driver are in order, starting nothing", async () => {
    const { shell } = setup(chromeFound, driver(true, false));
    expect(screen.getByText("Checking Chrome setup...")).toBeInTheDocument();
    expect(await screen.findByText("main view")).toBeInTheDocument();
    expect(commandsOf(shell)).toEqual(["detect_chrome_installation", "get_chromedriver_installation_info"]);
  });

  it("without Chrome: the setup page with the wizard's missing-Chrome step; the download page opens in a new window", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { shell, user } = setup(noChrome, driver(false, true));
    expect(await screen.findByText("Chrome Setup Required")).toBeInTheDocument();
    const dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByText(/Google Chrome is not installed on your system/)).toBeInTheDocument();
    expect(within(dialog).queryByTestId("setup-error")).toBeNull();
    expect(shell.callsOf("get_chromedriver_installation_info")).toHaveLength(0);
    await user.click(within(dialog).getByRole("button", { name: "Download Google Chrome" }));
    expect(open).toHaveBeenCalledWith(CHROME_DOWNLOAD_URL, "_blank");
    expect(screen.queryByText("main view")).toBeNull();

    // Chrome installed meanwhile: "Check Again" moves on to the driver.
    shell.handlers.detect_chrome_installation = () => chromeFound;
    await user.click(within(dialog).getByRole("button", { name: "Check Again" }));
    expect(await within(dialog).findByText("Chrome detected: 120.0.6099.109")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Download ChromeDriver" })).toBeEnabled();
  });

  it("a failing detection is logged and shows the wizard's missing-Chrome step with the check's error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    const text = "Failed to get app data directory: no home folder or data folder is set";
    setup(chromeFound, driver(true, false), {
      detect_chrome_installation: () => {
        throw text;
      },
    });
    const dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByTestId("setup-error")).toHaveTextContent("Failed to check Chrome installation");
    expect(within(dialog).getByText(/Google Chrome is not installed/)).toBeInTheDocument();
    expect(within(dialog).queryByText(text)).toBeNull();
    expect(error).toHaveBeenCalledWith("Error checking Chrome setup:", text);
  });

  it("a failing driver check at the wizard: the driver step with its error and the download button", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    setup(chromeFound, driver(true, false), {
      get_chromedriver_installation_info: () => {
        throw "Failed to create chromedriver directory: Not a directory";
      },
    });
    const dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByTestId("setup-error")).toHaveTextContent("ChromeDriver check failed: Unknown error");
    expect(within(dialog).getByText("ChromeDriver needs to be downloaded to match your Chrome version.")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Download ChromeDriver" })).toBeEnabled();
  });

  it.each([
    ["a missing driver", driver(false, true), "ChromeDriver needs to be downloaded to match your Chrome version.", "Download ChromeDriver"],
    ["an out-of-date driver", driver(true, true), "ChromeDriver needs to be updated to match your Chrome version.", "Update ChromeDriver"],
  ])("with %s: the download, completion and the driver service", async (_n, info, notice, button) => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { shell, user } = setup(chromeFound, info);
    const dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByText(notice)).toBeInTheDocument();
    shell.hold.add("download_chromedriver_for_chrome");
    await user.click(within(dialog).getByRole("button", { name: button }));
    expect(await within(dialog).findByText("Downloading ChromeDriver...")).toBeInTheDocument();
    expect(within(dialog).getByText(/% complete$/)).toBeInTheDocument();
    shell.releaseAll("download_chromedriver_for_chrome");
    expect(await within(dialog).findByText("Setup complete!")).toBeInTheDocument();
    // Reported by itself a second later.
    expect(await screen.findByText("main view")).toBeInTheDocument();
    await waitFor(() => expect(shell.callsOf("ensure_chromedriver_running")).toHaveLength(1));
    expect(commandsOf(shell).filter((c) => completionCommands.includes(c))).toEqual(completionCommands);
    expect(console.log).toHaveBeenCalledWith("ChromeDriver service result: " + started);
    expect(alert).not.toHaveBeenCalled();
  });

  it("a failed download shows the error and the button again; the retry installs", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell, user } = setup(chromeFound, driver(false, true));
    shell.failures.set("download_chromedriver_for_chrome", "Invalid versions format");
    const dialog = await screen.findByRole("dialog");
    await user.click(await within(dialog).findByRole("button", { name: "Download ChromeDriver" }));
    expect(await within(dialog).findByTestId("setup-error")).toHaveTextContent("Failed to download ChromeDriver");
    expect(within(dialog).queryByText("Invalid versions format")).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to download ChromeDriver:", "Invalid versions format");
    shell.failures.delete("download_chromedriver_for_chrome");
    await user.click(within(dialog).getByRole("button", { name: "Download ChromeDriver" }));
    expect(await screen.findByText("main view")).toBeInTheDocument();
  });

  it("everything in order at the wizard's own check: complete, and only the button reports it, once", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    let detections = 0;
    const { shell, user } = setup(chromeFound, driver(true, false), {
      detect_chrome_installation: () => {
        if (++detections === 1) throw "Failed to get app data directory: busy";
        return chromeFound;
      },
    });
    const dialog = await screen.findByRole("dialog");
    expect(console.error).toHaveBeenCalledWith("Error checking Chrome setup:", "Failed to get app data directory: busy");
    expect(await within(dialog).findByText("Setup complete!")).toBeInTheDocument();
    await new Promise((r) => setTimeout(r, 1200));
    expect(screen.queryByText("main view")).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: "Continue to Application" }));
    expect(await screen.findByText("main view")).toBeInTheDocument();
    await waitFor(() => expect(shell.callsOf("ensure_chromedriver_running")).toHaveLength(1));
  });

  it("a driver service that does not start is alerted; the main view stays", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { shell, user } = setup(chromeFound, driver(false, true));
    shell.failures.set("ensure_chromedriver_running", "ChromeDriver exited immediately with status: exit status: 1");
    const dialog = await screen.findByRole("dialog");
    await user.click(await within(dialog).findByRole("button", { name: "Download ChromeDriver" }));
    expect(await screen.findByText("main view")).toBeInTheDocument();
    await waitFor(() =>
      expect(alert).toHaveBeenCalledWith("Failed to start ChromeDriver: ChromeDriver exited immediately with status: exit status: 1"),
    );
    expect(screen.getByText("main view")).toBeInTheDocument();
  });

  it("closing the wizard leaves the bare setup page; a download under way still opens the main view", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { shell, user } = setup(chromeFound, driver(false, true));
    const dialog = await screen.findByRole("dialog");
    shell.hold.add("download_chromedriver_for_chrome");
    await user.click(await within(dialog).findByRole("button", { name: "Download ChromeDriver" }));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText("Chrome Setup Required")).toBeInTheDocument();
    expect(screen.queryAllByRole("button")).toEqual([]);
    shell.releaseAll("download_chromedriver_for_chrome");
    expect(await screen.findByText("main view")).toBeInTheDocument();
  });

  it("Skip for Now closes the wizard for good", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { user } = setup(noChrome, driver(false, true));
    const dialog = await screen.findByRole("dialog");
    await user.click(await within(dialog).findByRole("button", { name: "Skip for Now" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText("Setting up Chrome and ChromeDriver...")).toBeInTheDocument();
  });
});
