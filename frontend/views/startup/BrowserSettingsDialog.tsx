import * as React from "react";
import { Bookmark, Chrome, Cookie, Folder, History, RefreshCw, Trash2, type LucideIcon } from "lucide-react";
import { BrowserService } from "../../services/browserService";
import { BrowserSettings, profileStatus, type ProfileLine } from "../../flow/startup/browserSettings";
import { Badge } from "../../theme/ui/badge";
import { Button } from "../../theme/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../theme/ui/dialog";
import { Separator } from "../../theme/ui/separator";
import { cn } from "../../theme/utils";

export interface BrowserSettingsDialogProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
}

const lineIcons: Record<ProfileLine["key"], LucideIcon> = { cookies: Cookie, history: History, bookmarks: Bookmark };

function StatusLine({ label, icon: Icon, children }: { label: string; icon?: LucideIcon; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between">
      <span className="flex items-center gap-1.5 text-sm text-muted-foreground">
        {Icon && <Icon className="size-3.5" />}
        {label}
      </span>
      {children}
    </div>
  );
}

export function BrowserSettingsDialog({ isOpen, onOpenChange }: BrowserSettingsDialogProps) {
  const [settings] = React.useState(() => new BrowserSettings(BrowserService, (q) => window.confirm(q)));
  const { info, busy, error, headless } = React.useSyncExternalStore(settings.subscribe, settings.getState);

  React.useEffect(() => {
    if (isOpen) void settings.load();
  }, [isOpen, settings]);

  const status = profileStatus(info);

  return (
    <Dialog open={isOpen} onOpenChange={onOpenChange}>
      {/* Taller than small windows: it scrolls inside rather than run off the screen. */}
      <DialogContent className="max-h-[calc(100vh-2rem)] overflow-y-auto sm:max-w-md">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Chrome className="size-5" />
            Browser Settings
          </DialogTitle>
          <DialogDescription>
            Manage your persistent browser session for web scraping projects. Login to websites once and maintain
            session across all scraping runs.
          </DialogDescription>
        </DialogHeader>

        <div className="flex flex-col gap-4 py-4">
          {error && (
            <div className="border border-[#fa4d56]/30 bg-[#fa4d56]/10 p-3" data-testid="browser-settings-error">
              <p className="text-sm text-[#fa4d56]">{error}</p>
            </div>
          )}

          <div className="flex flex-col gap-3">
            <div className="flex items-center justify-between">
              <h4 className="text-sm font-medium">Session Status</h4>
              <Button
                variant="ghost"
                size="sm"
                className="h-7"
                disabled={busy}
                onClick={() => void settings.refresh()}
                aria-label="Refresh session status"
              >
                <RefreshCw className={cn("size-3.5", busy && "animate-spin")} />
              </Button>
            </div>
            <div className="flex flex-col gap-2">
              <StatusLine label="Profile Directory:">
                {status.exists ? <Badge>Exists</Badge> : <Badge variant="secondary">Not Created</Badge>}
              </StatusLine>
              {status.lines.map((line) => (
                <StatusLine key={line.key} label={line.label} icon={lineIcons[line.key]}>
                  {line.available ? <Badge>Available</Badge> : <Badge variant="outline">None</Badge>}
                </StatusLine>
              ))}
            </div>
          </div>

          <Separator />

          <div className="flex flex-col gap-3">
            <h4 className="text-sm font-medium">Behavior</h4>
            <div className="flex items-center justify-between">
              <span className="text-sm text-muted-foreground">Headless mode</span>
              <button
                type="button"
                aria-pressed={headless}
                aria-label="Headless mode"
                onClick={() => settings.toggleHeadless()}
                className={cn(
                  "relative inline-flex h-6 w-11 shrink-0 cursor-pointer items-center rounded-full transition-colors duration-150 ease-in-out",
                  headless ? "bg-[#42be65]" : "bg-[#525252]",
                )}
              >
                <span
                  className={cn(
                    "absolute top-0.5 size-5 rounded-full bg-[#f4f4f4] transition-all duration-150 ease-in-out",
                    headless ? "left-5" : "left-1",
                  )}
                />
              </button>
            </div>
            <p className="text-xs text-muted-foreground">When enabled, runs will not show a browser window.</p>
          </div>

          <Separator />

          {info && (
            <div className="flex flex-col gap-2">
              <h4 className="text-sm font-medium">Session Location</h4>
              <div className="flex items-start gap-2 bg-muted p-2">
                <Folder className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
                <span className="text-xs break-all text-muted-foreground" data-testid="session-location">
                  {info.user_data_path}
                </span>
              </div>
            </div>
          )}

          <Separator />

          <div className="flex flex-col gap-3">
            <h4 className="text-sm font-medium">Actions</h4>
            <div className="flex flex-col gap-2">
              <Button className="w-full justify-start" disabled={busy} onClick={() => void settings.openSession()}>
                <Chrome />
                Open Browser Session
              </Button>
              <Button
                variant="destructive"
                className="w-full justify-start"
                disabled={busy || !status.exists}
                onClick={() => void settings.clearSession()}
              >
                <Trash2 />
                Clear Session Data
              </Button>
            </div>
          </div>

          <div className="border border-[#4589ff]/30 bg-[#4589ff]/10 p-3 text-sm text-[#78a9ff]">
            <strong>Tip:</strong> Open the browser session to login to websites manually. All your logins will be saved and
            reused automatically in scraping projects.
          </div>
        </div>

        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
