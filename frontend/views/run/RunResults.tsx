// The results view of the shown project's last run.
import * as React from "react";
import { CircleCheck, CircleX } from "lucide-react";
import {
  commandsExecutedText,
  copyDataText,
  executionLogs,
  exportedFiles,
  resultDuration,
} from "../../flow/run/results";
import type { RunResultSummary } from "../../flow/run/state";
import { Button } from "../../theme/ui/button";
import { cn } from "../../theme/utils";
import { copyText, RunPanel } from "./runPanel";
import { useRunPart, type ProjectRuns } from "./useProjectRuns";

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div>
      <div className="text-sm text-muted-foreground">{label}</div>
      <div className="flex items-center gap-1.5 font-medium">{children}</div>
    </div>
  );
}

export function RunResults({ runs }: { runs: ProjectRuns }) {
  const summary = useRunPart(runs, (view) => view.shown.runResults);
  const open = useRunPart(runs, (view) => view.shown.showRunResults);
  return summary ? <ResultsPanel runs={runs} summary={summary} open={open} /> : null;
}

const ResultsPanel = React.memo(function ResultsPanel({ runs, summary, open }: { runs: ProjectRuns; summary: RunResultSummary; open: boolean }) {
  const close = () => runs.controller.closeResults();
  const ok = summary.success;
  const logs = executionLogs(summary);
  const files = exportedFiles(summary);
  const hasData = summary.data !== null && summary.data !== undefined;
  const StatusIcon = ok ? CircleCheck : CircleX;

  return (
    <RunPanel
      open={open}
      onClose={close}
      testId="run-results"
      icon={<StatusIcon className={cn("size-5", ok ? "text-[#42be65]" : "text-[#fa4d56]")} />}
      title={`Scraper Execution ${ok ? "Completed" : "Failed"}`}
      footer={
        <>
          <Button variant="outline" onClick={close}>
            Close
          </Button>
          {hasData && <Button onClick={() => void copyText(copyDataText(summary))}>Copy Data</Button>}
        </>
      }
    >
      <div className="grid grid-cols-2 gap-3 rounded bg-muted/50 p-3" data-testid="run-results-fields">
        <Field label="Status">
          <StatusIcon className={cn("size-4", ok ? "text-[#42be65]" : "text-[#fa4d56]")} />
          {ok ? "Success" : "Failed"}
        </Field>
        <Field label="Duration">{resultDuration(summary)}s</Field>
        <Field label="Commands Executed">{commandsExecutedText(summary)}</Field>
        <Field label="Timestamp">{summary.timestamp}</Field>
      </div>
      {summary.message !== "" && (
        <section>
          <h3 className="mb-2 font-medium">Message</h3>
          <div
            data-testid="run-results-message"
            className={cn(
              "border-l-4 p-3 text-sm",
              ok ? "border-[#42be65] bg-[#42be65]/10 text-[#42be65]" : "border-[#fa4d56] bg-[#fa4d56]/10 text-[#fa4d56]",
            )}
          >
            {summary.message}
          </div>
        </section>
      )}
      {files.length > 0 && (
        <section>
          <h3 className="mb-2 font-medium">File Output</h3>
          <div className="flex flex-col gap-2">
            {files.map((file, i) => (
              <div key={i} className="flex items-start gap-3 border border-[#4589ff]/30 bg-[#4589ff]/10 p-3 text-sm" data-testid="run-results-file">
                <div className="min-w-0 flex-1 flex flex-col gap-1">
                  <div>
                    📁 File: <code className="break-all">{file.path}</code>
                  </div>
                  {file.sizeKb !== null && <div>📊 Size: {file.sizeKb} KB</div>}
                  {file.rows !== null && <div>📈 Rows: {file.rows} extracted</div>}
                </div>
                <Button variant="outline" className="h-7 px-2 text-xs" onClick={() => void copyText(file.path)}>
                  Copy Path
                </Button>
              </div>
            ))}
          </div>
        </section>
      )}
      {logs && (
        <section>
          <h3 className="mb-2 font-medium">Execution Log</h3>
          <div className="max-h-60 overflow-y-auto border border-[#393939] bg-[#161616] p-3 font-mono text-xs" data-testid="run-results-log">
            {logs.map((line, i) => (
              <div key={i} className="whitespace-pre-wrap">
                {line}
              </div>
            ))}
          </div>
        </section>
      )}
    </RunPanel>
  );
});
