import * as React from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { cn } from "../utils";

// Whether the dialog around a part is open: the backdrop follows it.
const DialogOpenContext = React.createContext(false);

interface OpenProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
}

// The open state of a dialog root, controlled or not, shared with its backdrop.
export function useDialogOpen({ open, defaultOpen, onOpenChange }: OpenProps) {
  const [own, setOwn] = React.useState(defaultOpen ?? false);
  const shown = open ?? own;
  const change = React.useCallback(
    (next: boolean) => {
      if (open === undefined) setOwn(next);
      onOpenChange?.(next);
    },
    [open, onOpenChange],
  );
  return { shown, change, Provider: DialogOpenContext.Provider };
}

export function Dialog({ open, defaultOpen, onOpenChange, ...props }: React.ComponentProps<typeof DialogPrimitive.Root>) {
  const { shown, change, Provider } = useDialogOpen({ open, defaultOpen, onOpenChange });
  return (
    <Provider value={shown}>
      <DialogPrimitive.Root {...props} open={shown} onOpenChange={change} />
    </Provider>
  );
}
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogClose = DialogPrimitive.Close;
export const DialogPortal = DialogPrimitive.Portal;

// The dimmed backdrop behind a modal panel, in place of the primitives' own
// overlay. That one also locks the page's scrolling by inserting a style
// sheet on every open and removing it on every close, and in this web view a
// style sheet coming or going restyles and lays out the whole page (about a
// tenth of a second with a canvas of fifty blocks). This page never scrolls,
// so the lock bought nothing. The panel's own layer still keeps the pointer
// and the focus inside it; a press here counts as a press outside the panel.
export const Backdrop = React.forwardRef<HTMLDivElement, React.HTMLAttributes<HTMLDivElement> & { open?: boolean }>(
  ({ className, open, style, ...props }, ref) => {
    const inDialog = React.useContext(DialogOpenContext);
    React.useLayoutEffect(holdPagePointerEvents, []);
    return (
      <div
        ref={ref}
        aria-hidden="true"
        data-state={(open ?? inDialog) ? "open" : "closed"}
        className={cn(
          "fixed inset-0 z-50 bg-black/50 data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0",
          className,
        )}
        style={{ pointerEvents: "auto", ...style }}
        {...props}
      />
    );
  },
);

// A modal panel turns the pointer off on the whole page (the body's
// pointer-events "none") while it is open. That value is inherited, so the
// web view restyles every element of the page each time it is set and
// cleared, some forty milliseconds each way with the canvas loaded. While a
// backdrop covers the page, the page's root keeps its own value instead
// (`body[data-backdrop] > #root` in the theme) and nothing below it changes;
// the backdrop takes every press outside the panel as before. The mark stays
// until the body has its pointer back, which the panel's layer gives back
// when its closing animation ends, possibly after the backdrop's.
let backdrops = 0;
function holdPagePointerEvents(): () => void {
  const body = document.body;
  backdrops += 1;
  body.dataset.backdrop = "";
  return () => {
    const release = () => {
      backdrops -= 1;
      if (backdrops === 0) delete body.dataset.backdrop;
    };
    if (body.style.pointerEvents !== "none") return release();
    const watch = new MutationObserver(() => {
      if (body.style.pointerEvents === "none") return;
      watch.disconnect();
      release();
    });
    watch.observe(body, { attributes: true, attributeFilter: ["style"] });
  };
}
Backdrop.displayName = "Backdrop";

export const dialogContentClass =
  "fixed top-[50%] left-[50%] z-50 grid w-full max-w-[calc(100%-2rem)] translate-x-[-50%] translate-y-[-50%] gap-4 border border-[#393939] bg-[#161616] p-6 shadow-lg duration-200 sm:max-w-lg data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0 data-[state=closed]:zoom-out-95 data-[state=open]:zoom-in-95";

export const DialogContent = React.forwardRef<
  React.ElementRef<typeof DialogPrimitive.Content>,
  React.ComponentPropsWithoutRef<typeof DialogPrimitive.Content> & { showCloseButton?: boolean }
>(({ className, children, showCloseButton = true, ...props }, ref) => (
  <DialogPortal>
    <Backdrop />
    <DialogPrimitive.Content ref={ref} className={cn(dialogContentClass, className)} {...props}>
      {children}
      {showCloseButton && (
        <DialogPrimitive.Close className="absolute top-4 right-4 opacity-70 transition-opacity hover:opacity-100 focus:outline-hidden disabled:pointer-events-none [&_svg]:pointer-events-none [&_svg]:size-4 cursor-pointer">
          <X />
          <span className="sr-only">Close</span>
        </DialogPrimitive.Close>
      )}
    </DialogPrimitive.Content>
  </DialogPortal>
));
DialogContent.displayName = "DialogContent";

export function DialogHeader({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex flex-col gap-2 text-center sm:text-left", className)} {...props} />;
}

export function DialogFooter({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex flex-col-reverse gap-2 sm:flex-row sm:justify-end", className)} {...props} />;
}

export const DialogTitle = React.forwardRef<
  React.ElementRef<typeof DialogPrimitive.Title>,
  React.ComponentPropsWithoutRef<typeof DialogPrimitive.Title>
>(({ className, ...props }, ref) => (
  <DialogPrimitive.Title ref={ref} className={cn("text-lg leading-none font-semibold", className)} {...props} />
));
DialogTitle.displayName = "DialogTitle";

export const DialogDescription = React.forwardRef<
  React.ElementRef<typeof DialogPrimitive.Description>,
  React.ComponentPropsWithoutRef<typeof DialogPrimitive.Description>
>(({ className, ...props }, ref) => (
  <DialogPrimitive.Description ref={ref} className={cn("text-sm text-[#c6c6c6]", className)} {...props} />
));
DialogDescription.displayName = "DialogDescription";
