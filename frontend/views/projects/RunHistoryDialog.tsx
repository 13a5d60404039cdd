import * as React from "react";
import { CircleAlert, CircleCheckBig, CircleX, Clock, History, type LucideIcon } from "lucide-react";
import { ProjectApi, type RunRecord } from "../../services/projectApi";
import { Badge } from "../../theme/ui/badge";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../theme/ui/dialog";
import { ScrollArea } from "../../theme/ui/scroll-area";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "../../theme/ui/table";
import { capitalize, formatDuration } from "../format";

export interface RunHistoryRow {
  id: string;
  timestamp: string;
  status: string;
  duration: number;
  triggerType: string;
  scheduleName: string | null;
}

export function toRow(record: RunRecord): RunHistoryRow {
  return {
    id: record.id,
    timestamp: record.timestamp,
    status: record.status,
    duration: record.duration ?? 0,
    triggerType: record.trigger_type,
    scheduleName: record.schedule_name ?? null,
  };
}

// Share of runs whose status is exactly "success", rounded half up.
export function successRate(rows: RunHistoryRow[]): number {
  const successes = rows.filter((r) => r.status === "success").length;
  return Math.floor((successes / rows.length) * 100 + 0.5);
}

const STATUS_LOOK: Record<string, { icon: LucideIcon; color: string }> = {
  success: { icon: CircleCheckBig, color: "#42be65" },
  failed: { icon: CircleX, color: "#fa4d56" },
  running: { icon: Clock, color: "#4589ff" },
  cancelled: { icon: CircleAlert, color: "#f1c21b" },
};

const TRIGGER_LOOK: Record<string, { base: string; text: string }> = {
  manual: { base: "#525252", text: "#c6c6c6" },
  scheduled: { base: "#a56eff", text: "#a56eff" },
  api: { base: "#4589ff", text: "#4589ff" },
};

const tint = (base: string, text: string): React.CSSProperties => ({
  backgroundColor: `${base}33`,
  color: text,
  borderColor: `${base}4d`,
});

function StatusCell({ status }: { status: string }) {
  const look = STATUS_LOOK[status];
  if (!look) return <Badge variant="secondary">{capitalize(status)}</Badge>;
  const Icon = look.icon;
  return (
    <div className="flex items-center gap-2">
      <Icon className="size-4" style={{ color: look.color }} data-testid={`status-icon-${status}`} />
      <Badge variant="secondary" style={tint(look.color, look.color)}>
        {capitalize(status)}
      </Badge>
    </div>
  );
}

function TriggerBadge({ trigger }: { trigger: string }) {
  const look = TRIGGER_LOOK[trigger];
  return (
    <Badge variant="outline" style={look ? tint(look.base, look.text) : undefined}>
      {capitalize(trigger)}
    </Badge>
  );
}

export interface RunHistoryDialogProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
  projectName: string;
  projectId: string;
}

export function RunHistoryDialog({ isOpen, onOpenChange, projectName, projectId }: RunHistoryDialogProps) {
  const [rows, setRows] = React.useState<RunHistoryRow[]>([]);
  const request = React.useRef(0);

  React.useEffect(() => {
    if (!isOpen || !projectId) return;
    const mine = ++request.current;
    ProjectApi.getProjectRunHistory(projectId).then(
      (records) => {
        // A late answer for another project or an earlier opening is dropped.
        if (mine === request.current) setRows(records.map(toRow));
      },
      (error) => {
        console.error("Failed to load run history:", error);
        if (mine === request.current) setRows([]);
      },
    );
  }, [isOpen, projectId]);

  return (
    <Dialog open={isOpen} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[90vh] flex-col overflow-hidden sm:max-w-6xl">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <History className="size-5" />
            Run History - {projectName}
          </DialogTitle>
          <DialogDescription>
            View and manage all previous scraper runs for this project. Download results or rerun with the same
            configuration.
          </DialogDescription>
        </DialogHeader>
        <div className="flex items-center gap-4 text-sm text-muted-foreground">
          <span>{rows.length} total runs</span>
          {rows.length > 0 && (
            <>
              <div className="h-4 w-px bg-border" />
              <span>Success rate: {successRate(rows)}%</span>
            </>
          )}
        </div>
        <ScrollArea className="h-[50vh] border">
          <Table>
            <TableHeader>
              <TableRow>
                <TableHead className="w-[100px]">Status</TableHead>
                <TableHead>Run ID</TableHead>
                <TableHead>Date &amp; Time</TableHead>
                <TableHead>Trigger</TableHead>
                <TableHead>Duration</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {rows.map((row) => {
                const when = new Date(row.timestamp);
                return (
                  <TableRow key={row.id}>
                    <TableCell>
                      <StatusCell status={row.status} />
                    </TableCell>
                    <TableCell className="font-mono text-sm">{row.id}</TableCell>
                    <TableCell>
                      <div className="text-sm">{when.toLocaleDateString()}</div>
                      <div className="text-xs text-muted-foreground">
                        {when.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}
                      </div>
                    </TableCell>
                    <TableCell>
                      <div className="flex flex-col items-start gap-1">
                        <TriggerBadge trigger={row.triggerType} />
                        {row.scheduleName && <span className="text-xs text-muted-foreground">{row.scheduleName}</span>}
                      </div>
                    </TableCell>
                    <TableCell>{formatDuration(row.duration)}</TableCell>
                  </TableRow>
                );
              })}
            </TableBody>
          </Table>
          {rows.length === 0 && (
            <div className="flex flex-col items-center py-12 text-center">
              <History className="size-12 text-muted-foreground/50" />
              <h3 className="mt-4 text-lg font-semibold">No runs found</h3>
              <p className="text-sm text-muted-foreground">This project hasn't been run yet</p>
            </div>
          )}
        </ScrollArea>
      </DialogContent>
    </Dialog>
  );
}
