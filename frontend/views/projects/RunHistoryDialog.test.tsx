import { render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RunRecord } from "../../services/projectApi";
import { installFakeShell } from "../../testing/fakeShell";
import { formatDuration } from "../format";
import { RunHistoryDialog, successRate, toRow } from "./RunHistoryDialog";

const run = (id: string, status: string, extra: Partial<RunRecord> = {}): RunRecord => ({
  id,
  project_id: "p1",
  timestamp: "2026-01-10T12:00:00.123456+00:00",
  status,
  duration: 5,
  records_extracted: 0,
  trigger_type: "manual",
  schedule_name: null,
  error_message: null,
  output_files: "[]",
  metadata: "{}",
  created_at: "",
  ...extra,
});

afterEach(() => {
  delete (window as any).webkit;
  vi.restoreAllMocks();
});

describe("run history figures", () => {
  it.each([
    [null, "0s"],
    [59, "59s"],
    [60, "1m 0s"],
    [3725, "62m 5s"],
  ])("duration %s → %s", (d, text) => {
    expect(formatDuration(toRow(run("r", "success", { duration: d as number | null })).duration)).toBe(text);
  });

  it.each([
    [1, 8, 13],
    [2, 3, 67],
    [1, 3, 33],
    [1, 1, 100],
  ])("%d successes of %d → %d percent", (ok, total, rate) => {
    const rows = Array.from({ length: total }, (_, i) => toRow(run(`r${i}`, i < ok ? "success" : "running")));
    expect(successRate(rows)).toBe(rate);
  });
});

describe("RunHistoryDialog", () => {
  const open = (projectId = "p1", projectName = "Shop") =>
    render(<RunHistoryDialog isOpen onOpenChange={() => {}} projectId={projectId} projectName={projectName} />);

  it("shows the empty state for a project without runs", async () => {
    installFakeShell();
    open();
    expect(await screen.findByText("No runs found")).toBeInTheDocument();
    expect(screen.getByText("This project hasn't been run yet")).toBeInTheDocument();
    expect(screen.getByText("0 total runs")).toBeInTheDocument();
    expect(screen.queryByText(/Success rate/)).toBeNull();
    expect(screen.getByText("Run History - Shop")).toBeInTheDocument();
    expect(screen.getByRole("columnheader", { name: "Date & Time" })).toBeInTheDocument();
  });

  it("lists the runs newest first with status, trigger and rate", async () => {
    installFakeShell({
      runs: {
        p1: [
          run("r-1", "success"),
          run("r-2", "cancelled", { trigger_type: "api", schedule_name: "" }),
          run("r-3", "weird", { trigger_type: "scheduled", schedule_name: "Nightly" }),
        ],
      },
    });
    open();
    expect(await screen.findByText("3 total runs")).toBeInTheDocument();
    expect(screen.getByText("Success rate: 33%")).toBeInTheDocument();
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((r) => within(r).getAllByRole("cell")[1].textContent)).toEqual(["r-1", "r-2", "r-3"]);
    expect(within(rows[1]).getByText("Cancelled")).toBeInTheDocument();
    expect(within(rows[1]).getByTestId("status-icon-cancelled")).toBeInTheDocument();
    expect(within(rows[1]).getByText("Api")).toBeInTheDocument();
    // An unknown status: no icon, plain badge.
    expect(within(rows[2]).getByText("Weird")).toBeInTheDocument();
    expect(within(rows[2]).queryByTestId(/status-icon/)).toBeNull();
    expect(within(rows[2]).getByText("Nightly")).toBeInTheDocument();
    expect(screen.queryByText("No runs found")).toBeNull();
  });

  it("a failed load shows the empty view and logs the error", async () => {
    const fb = installFakeShell();
    fb.failures.set("get_project_run_history", "no such table: project_runs");
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    open();
    expect(await screen.findByText("No runs found")).toBeInTheDocument();
    expect(err).toHaveBeenCalledWith("Failed to load run history:", "no such table: project_runs");
  });

  it("a late answer for the previous project does not replace the active project's runs", async () => {
    const fb = installFakeShell({ runs: { p1: [run("old-run", "success")], p2: [run("new-run", "failed")] } });
    fb.hold.add("get_project_run_history");
    const view = open("p1", "One");
    view.rerender(<RunHistoryDialog isOpen onOpenChange={() => {}} projectId="p2" projectName="Two" />);
    expect(screen.getByText("Run History - Two")).toBeInTheDocument();
    fb.held.find((h) => h.args.projectId === "p2")!.release();
    expect(await screen.findByText("new-run")).toBeInTheDocument();
    fb.held.find((h) => h.args.projectId === "p1")!.release();
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText("old-run")).toBeNull();
    await waitFor(() => expect(screen.getByText("1 total runs")).toBeInTheDocument());
  });
});
