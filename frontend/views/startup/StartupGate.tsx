import * as React from "react";
import { ChromeService } from "../../services/chromeService";
import { checkStartup, finishSetup } from "../../flow/startup/gate";
import { ChromeSetupDialog } from "./ChromeSetupDialog";

function CheckingScreen() {
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-4 bg-background">
      <div
        className="size-8 animate-spin rounded-full border-2 border-primary border-t-transparent"
        role="status"
        aria-label="Checking"
      />
      <p className="text-muted-foreground">Checking Chrome setup...</p>
    </div>
  );
}

/** The page behind the wizard; it has no controls of its own. */
export function SetupPage({ children }: { children?: React.ReactNode }) {
  return (
    <div className="flex h-screen flex-col items-center justify-center bg-background">
      <h1 className="text-2xl font-bold">Chrome Setup Required</h1>
      <p className="text-muted-foreground">Setting up Chrome and ChromeDriver...</p>
      {children}
    </div>
  );
}

/**
 * Shows its children (the main view) only once Chrome and a matching
 * ChromeDriver are in order; until then the setup page with the wizard.
 */
export function StartupGate({ children }: { children: React.ReactNode }) {
  const [checking, setChecking] = React.useState(true);
  const [ready, setReady] = React.useState(false);
  const [wizardOpen, setWizardOpen] = React.useState(false);
  const started = React.useRef(false);
  const completed = React.useRef(false);

  React.useEffect(() => {
    if (started.current) return;
    started.current = true;
    void checkStartup(ChromeService).then((outcome) => {
      if (outcome === "ready") setReady(true);
      else setWizardOpen(true);
      setChecking(false);
    });
  }, []);

  const handleSetupComplete = React.useCallback(() => {
    // The wizard may report twice (its own report after a download, and the
    // button); the service is started once.
    if (completed.current) return;
    completed.current = true;
    setWizardOpen(false);
    setReady(true);
    void finishSetup(ChromeService, (message) => window.alert(message));
  }, []);

  if (checking) return <CheckingScreen />;
  if (!ready) {
    return (
      <SetupPage>
        <ChromeSetupDialog open={wizardOpen} onOpenChange={setWizardOpen} onSetupComplete={handleSetupComplete} />
      </SetupPage>
    );
  }
  return <>{children}</>;
}
