import * as React from "react";
import { ChromeService } from "../../services/chromeService";
import { checkStartup, finishSetup } from "../../flow/startup/gate";

// The setup page and its wizard are a chunk of their own, fetched only when
// the check finds that setup is needed.
const SetupScreen = React.lazy(() => import("./SetupScreen"));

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
      // A transition: the checking screen stays until the next screen's code
      // has arrived (each screen past this one is a chunk of its own).
      React.startTransition(() => {
        if (outcome === "ready") setReady(true);
        else setWizardOpen(true);
        setChecking(false);
      });
    });
  }, []);

  const handleSetupComplete = React.useCallback(() => {
    // The wizard may report twice (its own report after a download, and the
    // button); the service is started once.
    if (completed.current) return;
    completed.current = true;
    React.startTransition(() => {
      setWizardOpen(false);
      setReady(true);
    });
    void finishSetup(ChromeService, (message) => window.alert(message));
  }, []);

  let screen: React.ReactNode = children;
  if (checking) screen = <CheckingScreen />;
  else if (!ready)
    screen = <SetupScreen open={wizardOpen} onOpenChange={setWizardOpen} onSetupComplete={handleSetupComplete} />;
  return <React.Suspense fallback={<CheckingScreen />}>{screen}</React.Suspense>;
}
