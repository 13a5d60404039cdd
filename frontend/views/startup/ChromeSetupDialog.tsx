import * as React from "react";
import { Chrome, CircleAlert, CircleCheckBig, Download } from "lucide-react";
import { ChromeService } from "../../services/chromeService";
import { SetupWizard, driverAction } from "../../flow/startup/wizard";
import { Alert, AlertDescription } from "../../theme/ui/alert";
import { Button } from "../../theme/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../theme/ui/dialog";
import { Progress } from "../../theme/ui/progress";

// Where "Download Google Chrome" sends the user (opened in the default browser).
export const CHROME_DOWNLOAD_URL = "https://www.google.com/chrome/";

export interface ChromeSetupDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSetupComplete: () => void;
}

const iconRow = "flex items-center gap-2";
const green = "size-5 text-[#42be65]";

export function ChromeSetupDialog({ open, onOpenChange, onSetupComplete }: ChromeSetupDialogProps) {
  const completeRef = React.useRef(onSetupComplete);
  completeRef.current = onSetupComplete;
  const [wizard] = React.useState(() => new SetupWizard(ChromeService, () => completeRef.current()));
  const state = React.useSyncExternalStore(wizard.subscribe, wizard.getState);

  React.useEffect(() => {
    if (open) void wizard.check();
  }, [open, wizard]);
  React.useEffect(() => () => wizard.dispose(), [wizard]);

  const action = driverAction(state);

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Chrome className="size-5" />
            Chrome Setup
          </DialogTitle>
          <DialogDescription>Quenvart requires Google Chrome and ChromeDriver to function properly.</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-4">
          {state.error && (
            <Alert variant="destructive" data-testid="setup-error">
              <CircleAlert />
              <AlertDescription>{state.error}</AlertDescription>
            </Alert>
          )}

          {state.step === "checking" && (
            <div className={iconRow}>
              <Chrome className="size-5 animate-spin" />
              <span>Checking Chrome installation...</span>
            </div>
          )}

          {state.step === "chrome-missing" && (
            <div className="flex flex-col gap-4">
              <Alert variant="destructive">
                <CircleAlert />
                <AlertDescription>
                  Google Chrome is not installed on your system. Quenvart requires Chrome to function properly.
                </AlertDescription>
              </Alert>
              <div className="flex flex-col gap-2">
                <p className="text-sm text-muted-foreground">Please download and install Google Chrome from the official website:</p>
                <Button variant="outline" className="w-full" onClick={() => window.open(CHROME_DOWNLOAD_URL, "_blank")}>
                  <Chrome />
                  Download Google Chrome
                </Button>
              </div>
              <div className="flex gap-2">
                <Button className="flex-1" onClick={() => void wizard.check()}>
                  Check Again
                </Button>
                <Button variant="outline" className="flex-1" onClick={() => onOpenChange(false)}>
                  Skip for Now
                </Button>
              </div>
            </div>
          )}

          {state.step === "chromedriver-setup" && (
            <div className="flex flex-col gap-4">
              <div className={iconRow}>
                <CircleCheckBig className={green} />
                <span>Chrome detected: {state.chromeInfo?.version}</span>
              </div>
              <Alert>
                <Download />
                <AlertDescription>{action.notice}</AlertDescription>
              </Alert>
              <div className="flex flex-col gap-2">
                <p className="text-sm text-muted-foreground">
                  Quenvart will automatically download the correct ChromeDriver version for your Chrome installation.
                </p>
                <Button className="w-full" disabled={state.downloading} onClick={() => void wizard.download()}>
                  <Download />
                  {action.button}
                </Button>
              </div>
            </div>
          )}

          {state.step === "downloading" && (
            <div className="flex flex-col gap-4">
              <div className={iconRow}>
                <Download className="size-5 animate-pulse" />
                <span>Downloading ChromeDriver...</span>
              </div>
              <div className="flex flex-col gap-2">
                <Progress value={state.progress} aria-label="Download progress" />
                <p className="text-center text-sm text-muted-foreground">{Math.round(state.progress)}% complete</p>
              </div>
            </div>
          )}

          {state.step === "complete" && (
            <div className="flex flex-col gap-4">
              <div className={iconRow}>
                <CircleCheckBig className={green} />
                <span>Setup complete!</span>
              </div>
              <Alert>
                <CircleCheckBig />
                <AlertDescription>Chrome and ChromeDriver are properly configured. Quenvart is ready to use.</AlertDescription>
              </Alert>
              <Button className="w-full" onClick={() => wizard.continueToApplication()}>
                Continue to Application
              </Button>
            </div>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
