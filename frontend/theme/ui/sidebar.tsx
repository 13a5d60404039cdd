import * as React from "react";
import { PanelLeft } from "lucide-react";
import { cn } from "../utils";
import { Button } from "./button";

// The sidebar frame: a row of the sidebar (16rem, sliding off-canvas to the
// left when collapsed) and the content area, which takes the freed width.
// The state is not kept across starts: every start is expanded.

interface SidebarState {
  open: boolean;
  setOpen: (open: boolean) => void;
  toggleSidebar: () => void;
}

const SidebarContext = React.createContext<SidebarState | null>(null);

export function useSidebar(): SidebarState {
  const ctx = React.useContext(SidebarContext);
  if (!ctx) throw new Error("useSidebar must be used within a SidebarProvider");
  return ctx;
}

export const SIDEBAR_WIDTH = "16rem";

export function SidebarProvider({ children, className }: { children: React.ReactNode; className?: string }) {
  const [open, setOpen] = React.useState(true);
  const toggleSidebar = React.useCallback(() => setOpen((o) => !o), []);

  // Cmd+B / Ctrl+B anywhere in the window, text fields included.
  React.useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.key === "b" || event.key === "B") && (event.metaKey || event.ctrlKey)) {
        event.preventDefault();
        toggleSidebar();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [toggleSidebar]);

  const value = React.useMemo(() => ({ open, setOpen, toggleSidebar }), [open, toggleSidebar]);
  return (
    <SidebarContext.Provider value={value}>
      <div
        data-slot="sidebar-wrapper"
        style={{ "--sidebar-width": SIDEBAR_WIDTH } as React.CSSProperties}
        className={cn("flex h-full w-full", className)}
      >
        {children}
      </div>
    </SidebarContext.Provider>
  );
}

export function Sidebar({ children, className }: { children: React.ReactNode; className?: string }) {
  const { open } = useSidebar();
  const state = open ? "expanded" : "collapsed";
  // (No `inert` on the collapsed panel: WebKitGTK's view snapshots stop
  // answering once the page has used it.)
  return (
    <div data-slot="sidebar" data-state={state} className="group peer relative h-full shrink-0 text-sidebar-foreground">
      {/* The gap that the fixed panel occupies in the row. */}
      <div
        className="h-full transition-[width] duration-200 ease-linear"
        style={{ width: open ? "var(--sidebar-width)" : "0px" }}
      />
      <aside
        className={cn(
          "absolute inset-y-0 z-10 flex h-full w-(--sidebar-width) flex-col border-r border-sidebar-border bg-sidebar transition-[left] duration-200 ease-linear",
          className,
        )}
        style={{ left: open ? "0px" : "calc(var(--sidebar-width) * -1)" }}
        aria-hidden={open ? undefined : true}
      >
        {children}
        <SidebarRail />
      </aside>
    </div>
  );
}

// A 16 px strip along the panel's right edge that toggles the sidebar.
export function SidebarRail() {
  const { toggleSidebar } = useSidebar();
  return (
    <button
      type="button"
      data-slot="sidebar-rail"
      aria-label="Toggle Sidebar"
      title="Toggle Sidebar"
      tabIndex={-1}
      onClick={toggleSidebar}
      className="absolute inset-y-0 -right-2 z-20 w-4 cursor-w-resize after:absolute after:inset-y-0 after:left-1/2 after:w-[2px] hover:after:bg-sidebar-border"
    />
  );
}

export function SidebarInset({ children, className }: { children: React.ReactNode; className?: string }) {
  return <main className={cn("relative flex h-full min-w-0 flex-1 flex-col bg-background", className)}>{children}</main>;
}

export function SidebarTrigger({ className }: { className?: string }) {
  const { toggleSidebar } = useSidebar();
  return (
    <Button variant="ghost" size="icon" className={cn("size-7", className)} onClick={toggleSidebar} data-slot="sidebar-trigger">
      <PanelLeft />
      <span className="sr-only">Toggle Sidebar</span>
    </Button>
  );
}

export function SidebarHeader({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex flex-col gap-2 p-3", className)} {...props} />;
}

export function SidebarContent({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex min-h-0 flex-1 flex-col gap-2 overflow-auto", className)} {...props} />;
}

export function SidebarGroup({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("relative flex w-full min-w-0 flex-col p-2", className)} {...props} />;
}

export function SidebarGroupLabel({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      className={cn("flex h-8 shrink-0 items-center px-2 text-xs font-medium text-sidebar-foreground/70", className)}
      {...props}
    />
  );
}

export function SidebarMenu({ className, ...props }: React.HTMLAttributes<HTMLUListElement>) {
  return <ul className={cn("flex w-full min-w-0 flex-col gap-1", className)} {...props} />;
}

export function SidebarMenuItem({ className, ...props }: React.LiHTMLAttributes<HTMLLIElement>) {
  return <li className={cn("group/menu-item relative", className)} {...props} />;
}

export function SidebarMenuButton({
  className,
  isActive,
  ...props
}: React.ButtonHTMLAttributes<HTMLButtonElement> & { isActive?: boolean }) {
  return (
    <button
      type="button"
      data-active={isActive ? "true" : undefined}
      className={cn(
        "flex w-full items-center gap-2 overflow-hidden p-2 pr-8 text-left text-sm outline-hidden transition-colors hover:bg-sidebar-accent hover:text-sidebar-accent-foreground focus-visible:ring-2 focus-visible:ring-sidebar-ring data-[active=true]:bg-sidebar-accent data-[active=true]:font-medium data-[active=true]:text-sidebar-accent-foreground cursor-pointer",
        className,
      )}
      {...props}
    />
  );
}

export const SidebarMenuAction = React.forwardRef<HTMLButtonElement, React.ButtonHTMLAttributes<HTMLButtonElement>>(
  ({ className, ...props }, ref) => (
    <button
      ref={ref}
      type="button"
      className={cn(
        "absolute top-1/2 right-1 flex size-6 -translate-y-1/2 items-center justify-center text-sidebar-foreground outline-hidden transition-colors hover:bg-[#4c4c4c] focus-visible:ring-2 focus-visible:ring-sidebar-ring [&>svg]:size-4 [&>svg]:shrink-0 cursor-pointer",
        className,
      )}
      {...props}
    />
  ),
);
SidebarMenuAction.displayName = "SidebarMenuAction";
