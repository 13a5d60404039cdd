import * as React from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FlowBlock, FlowConnection } from "../../flow/types";
import { analyseLoops } from "../../flow/editor";
import { block, link } from "../../flow/run/testRuns";
import { installFakeShell, uninstallFakeShell, type FakeShell } from "../../testing/fakeShell";
import { PreviewCommandsButton, RunButtons, RunOverlays } from "./RunControls";
import { RunStatusPanel } from "./RunStatusPanel";
import { BlockRun, useProjectRuns } from "./useProjectRuns";
import { createManualFrameClock, type ManualFrameClock } from "../../flow/run/frameClock";
import { PROGRESS_FRAMES } from "../../flow/run/controller";
import { FrameClockContext } from "./frames";

const CHAIN = {
  blocks: [block("navigate-1", { url: "http://127.0.0.1:9/a" }), block("extract-text-2", { selector: "h1" })],
  connections: [link("navigate-1", "extract-text-2", "conn-1")],
};

// Commits in which the overlays (results, End confirmation, preview) drew.
let overlayCommits = 0;

// The page's frame clock, moved by the tests.
let clock: ManualFrameClock;

function Editor(props: { projectId: string | null; blocks: FlowBlock[]; connections: FlowConnection[] }) {
  return (
    <FrameClockContext.Provider value={clock}>
      <EditorBody {...props} />
    </FrameClockContext.Provider>
  );
}

function EditorBody({ projectId, blocks, connections }: { projectId: string | null; blocks: FlowBlock[]; connections: FlowConnection[] }) {
  const runs = useProjectRuns({
    projectId,
    canvas: () => ({ blocks, connections }),
    loopMode: analyseLoops(blocks, connections).loopConnections.size > 0,
  });
  return (
    <div>
      <RunButtons runs={runs} />
      <PreviewCommandsButton runs={runs} />
      <RunStatusPanel runs={runs} />
      <React.Profiler id="overlays" onRender={() => overlayCommits++}>
        <RunOverlays runs={runs} />
      </React.Profiler>
      <ul>
        {blocks.map((b) => (
          <BlockRun key={b.id} runs={runs} blockId={b.id}>
            {(status, iterations) => (
              <li data-testid={`status-${b.id}`} data-iterations={iterations}>
                {status}
              </li>
            )}
          </BlockRun>
        ))}
      </ul>
    </div>
  );
}

let fs: FakeShell;
const RESPONSE = {
  success: true,
  message: "Successfully executed 2 commands in 1.2s",
  data: { extracted_data: { title: "Hello" }, execution_logs: ["🔗 [1] navigate", "🔗 [2] extract_text"], total_duration: 1.234, commands_executed: 1 },
};

beforeEach(() => {
  clock = createManualFrameClock();
  fs = installFakeShell(
    {},
    {
      handlers: {
        create_run_record: () => ({ id: "run-7" }),
        update_run_record: () => null,
        store_run_scraped_data: () => null,
        get_available_commands: () => ({ navigate: { name: "navigate" }, click: { name: "click" }, sleep: { name: "sleep" } }),
        execute_scrapper_commands: ({ request }) => ({ ...RESPONSE, session_id: request.session_id }),
        cancel_scrapper_execution: () => null,
        close_scrapper_session: () => null,
        stop_chromedriver_service: () => "ChromeDriver stopped successfully",
      },
    },
  );
  window.localStorage.setItem("browser.headless", "true");
});

afterEach(() => {
  uninstallFakeShell();
  window.localStorage.clear();
  vi.restoreAllMocks();
});

const progressEvent = (sessionId: string, blockId: string, status: string, extra: Record<string, unknown> = {}) =>
  fs.emit("scrapper-progress", {
    session_id: sessionId,
    block_id: blockId,
    command_name: blockId.replace(/-\d+$/, "").replace("-", "_"),
    status,
    progress: 0,
    executed_commands: 0,
    total_commands: 2,
    message: `${status === "running" ? "Running" : "Completed"} ${blockId}`,
    loop_start_block_id: null,
    loop_index: null,
    loop_total: null,
    loop_value: null,
    ...extra,
  });

// One progress event, drawn when its frame comes.
const progress = (sessionId: string, blockId: string, status: string, extra: Record<string, unknown> = {}) =>
  act(() => {
    progressEvent(sessionId, blockId, status, extra);
    clock.advance(PROGRESS_FRAMES);
  });

async function startHeldRun() {
  fs.hold.add("execute_scrapper_commands");
  render(<Editor projectId="p1" {...CHAIN} />);
  await waitFor(() => expect(fs.listeners).toHaveLength(1));
  fireEvent.click(screen.getByRole("button", { name: "Run" }));
  await waitFor(() => expect(fs.held).toHaveLength(1));
  return fs.held[0].args.request.session_id as string;
}

describe("a run drawn from the window's services", () => {
  it("redraws no overlay on progress events while their parts stay the same", async () => {
    const sessionId = await startHeldRun();
    const before = overlayCommits;
    progress(sessionId, "navigate-1", "running", { progress: 5 });
    progress(sessionId, "navigate-1", "completed", { progress: 50 });
    expect(screen.getByTestId("run-steps-button")).toHaveTextContent("1steps");
    expect(overlayCommits).toBe(before);
    fireEvent.click(screen.getAllByRole("button", { name: "End" })[0]);
    expect(await screen.findByRole("alertdialog")).toBeInTheDocument();
    expect(overlayCommits).toBeGreaterThan(before);
    act(() => fs.releaseAll());
  });


  it("draws the progress events that came meanwhile together, when their frame comes", async () => {
    const sessionId = await startHeldRun();
    act(() => {
      progressEvent(sessionId, "navigate-1", "running", { progress: 5 });
      progressEvent(sessionId, "navigate-1", "completed", { progress: 50 });
      progressEvent(sessionId, "extract-text-2", "running", { progress: 60 });
    });
    expect(screen.getByTestId("run-status-line")).toHaveTextContent("Executing commands...");
    expect(screen.getByTestId("status-navigate-1")).toHaveTextContent("idle");
    act(() => clock.advance(PROGRESS_FRAMES - 1));
    expect(screen.getByTestId("run-status-line")).toHaveTextContent("Executing commands...");
    act(() => clock.advance());
    expect(screen.getByTestId("run-status-line")).toHaveTextContent("Running extract-text-2");
    expect(screen.getByTestId("run-progress-ring")).toHaveAttribute("title", "60% complete");
    expect(screen.getByTestId("status-navigate-1")).toHaveTextContent("success");
    expect(screen.getByTestId("status-extract-text-2")).toHaveTextContent("running");
    expect(screen.getByTestId("run-steps-button")).toHaveTextContent("2steps");
    // The run's outcome is drawn at once.
    act(() => fs.releaseAll());
    expect(await screen.findByText(/^✅ Completed in/)).toBeInTheDocument();
  });

  it("shows the run live, then the results view, and records it", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const sessionId = await startHeldRun();
    expect(fs.held[0].args.request.browser_config).toEqual({ headless: true, window_size: [1920, 1080], timeout: 1800, proxy: null });
    expect(screen.getByTestId("run-status-line")).toHaveTextContent("Executing commands...");
    expect(screen.getByRole("button", { name: /Running/ })).toBeDisabled();
    expect(screen.getByText("Preparing first step")).toBeInTheDocument();

    progress(sessionId, "navigate-1", "running", { progress: 5 });
    const ring = screen.getByTestId("run-progress-ring");
    expect(ring).toHaveAttribute("title", "5% complete");
    expect(ring).toHaveAttribute("data-filled", "12");
    expect(screen.getByTestId("status-navigate-1")).toHaveTextContent("running");
    progress(sessionId, "navigate-1", "completed", { progress: 50 });
    progress(sessionId, "extract-text-2", "running", { progress: 50 });
    progress("another-window", "navigate-1", "running");
    expect(screen.getByTestId("run-steps-button")).toHaveTextContent("2steps");
    expect(screen.getAllByTestId("run-step-tag").map((t) => t.textContent)).toEqual(["Running extract-text-2"]);
    fireEvent.click(screen.getByRole("button", { name: "Previous steps" }));
    expect(screen.getAllByTestId("run-step-tag").map((t) => t.textContent)).toEqual(["Running navigate-1", "Completed navigate-1"]);
    expect(screen.getByRole("button", { name: "Previous steps" })).toBeDisabled();

    act(() => fs.releaseAll());
    const results = await screen.findByTestId("run-results", {}, { timeout: 5000 });
    expect(within(results).getByText("Scraper Execution Completed")).toBeInTheDocument();
    expect(within(results).getByText("1.23s")).toBeInTheDocument();
    expect(within(results).getByText("1")).toBeInTheDocument();
    expect(within(results).getByText("🔗 [2] extract_text")).toBeInTheDocument();
    fireEvent.click(within(results).getByRole("button", { name: "Copy Data" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(JSON.stringify({ title: "Hello" }, null, 2)));
    fireEvent.click(within(results).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByTestId("run-results")).toBeNull());
    expect(screen.getByTestId("run-status-line").textContent).toMatch(/^✅ Completed in \d+\.\ds$/);

    const [update] = fs.callsOf("update_run_record");
    expect(update).toMatchObject({ runId: "run-7", status: "success", recordsExtracted: 1, metadata: { blocks_used: 2, connections_used: 1 } });
    expect(update).not.toHaveProperty("errorMessage");
    expect(fs.callsOf("store_run_scraped_data")).toEqual([{ runId: "run-7", data: { title: "Hello" } }]);
    expect(fs.callsOf("close_scrapper_session")).toEqual([{ sessionId }]);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByTestId("run-status-panel")).toBeNull();
  });

  it("ends a run after the confirmation; the late answer changes nothing", async () => {
    const sessionId = await startHeldRun();
    progress(sessionId, "navigate-1", "running");
    fireEvent.click(within(screen.getByTestId("run-status-panel")).getByRole("button", { name: "End" }));
    const confirm = await screen.findByRole("alertdialog");
    expect(within(confirm).getByText("End running project?")).toBeInTheDocument();
    fireEvent.click(within(confirm).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(fs.callsOf("cancel_scrapper_execution")).toEqual([]);

    fireEvent.click(screen.getAllByRole("button", { name: "End" })[0]);
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "End run" }));
    await waitFor(() => expect(screen.getByTestId("run-status-line")).toHaveTextContent("Run ended"));
    expect(fs.callsOf("cancel_scrapper_execution")).toEqual([{ sessionId }]);
    expect(fs.callsOf("close_scrapper_session")).toEqual([{ sessionId }]);
    expect(fs.callsOf("stop_chromedriver_service")).toHaveLength(1);
    expect(screen.getByTestId("status-navigate-1")).toHaveTextContent("error");
    expect(screen.getByRole("button", { name: "Run" })).toBeEnabled();

    progress(sessionId, "navigate-1", "completed");
    act(() => fs.releaseAll());
    await waitFor(() => expect(fs.callsOf("update_run_record")).toHaveLength(1));
    expect(fs.callsOf("update_run_record")[0]).toMatchObject({ status: "cancelled" });
    expect(screen.getByTestId("run-status-line")).toHaveTextContent("Run ended");
    expect(screen.getByTestId("status-navigate-1")).toHaveTextContent("error");
    expect(screen.queryByTestId("run-results")).toBeNull();
  });

  it("previews the commands, runs from the preview, and shows loop mode for a loop", async () => {
    const loop = {
      blocks: [...CHAIN.blocks, block("loop-continue-3", {})],
      connections: [...CHAIN.connections, link("extract-text-2", "loop-continue-3", "conn-2"), link("loop-continue-3", "extract-text-2", "conn-3")],
    };
    fs.hold.add("execute_scrapper_commands");
    render(<Editor projectId="p1" {...loop} />);
    fireEvent.click(screen.getByRole("button", { name: /Preview Commands/ }));
    const preview = await screen.findByTestId("command-preview");
    expect(within(preview).getByText("Commands to Execute (3)")).toBeInTheDocument();
    await waitFor(() => expect(within(preview).getByText("Available Commands (3)")).toBeInTheDocument());
    expect(within(preview).getByTestId("command-preview-json").textContent).toContain('"__block_id": "loop-continue-3"');

    fireEvent.click(within(preview).getByRole("button", { name: "Execute Commands" }));
    await waitFor(() => expect(within(preview).getByRole("button", { name: "Execute Commands" })).toBeDisabled());
    expect(screen.getByTestId("command-preview")).toBeInTheDocument();
    expect(screen.getByText("Loop mode")).toBeInTheDocument();
    expect(screen.getByTestId("run-progress-ring")).toHaveAttribute("title", "Loop run in progress. Use the step count and tags for progress.");
    await waitFor(() => expect(fs.held).toHaveLength(1));
    expect(fs.callsOf("create_run_record")).toEqual([{ request: { project_id: "p1", trigger_type: "manual" } }]);
  });

  it("asks for a project when none is active", async () => {
    render(<Editor projectId={null} {...CHAIN} />);
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    expect(await screen.findByText("Select a project before running")).toBeInTheDocument();
    expect(fs.callsOf("create_run_record")).toEqual([]);
  });
});
