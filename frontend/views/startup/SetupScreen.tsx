import { ChromeSetupDialog, type ChromeSetupDialogProps } from "./ChromeSetupDialog";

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

/** The setup page with the wizard over it (its own chunk: most starts never show it). */
export default function SetupScreen(props: ChromeSetupDialogProps) {
  return (
    <SetupPage>
      <ChromeSetupDialog {...props} />
    </SetupPage>
  );
}
