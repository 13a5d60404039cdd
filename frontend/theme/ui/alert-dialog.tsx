import * as React from "react";
import * as AlertDialogPrimitive from "@radix-ui/react-alert-dialog";
import { cn } from "../utils";
import { buttonVariants } from "./button";
import { Backdrop, dialogContentClass, useDialogOpen } from "./dialog";

export function AlertDialog({ open, defaultOpen, onOpenChange, ...props }: React.ComponentProps<typeof AlertDialogPrimitive.Root>) {
  const { shown, change, Provider } = useDialogOpen({ open, defaultOpen, onOpenChange });
  return (
    <Provider value={shown}>
      <AlertDialogPrimitive.Root {...props} open={shown} onOpenChange={change} />
    </Provider>
  );
}
export const AlertDialogTrigger = AlertDialogPrimitive.Trigger;

// A press on the backdrop reaches `onOverlayClick`: confirmations close on it
// unless their owner ignores it (for example while the confirmed work runs).
export const AlertDialogContent = React.forwardRef<
  React.ElementRef<typeof AlertDialogPrimitive.Content>,
  React.ComponentPropsWithoutRef<typeof AlertDialogPrimitive.Content> & { onOverlayClick?: () => void }
>(({ className, onOverlayClick, ...props }, ref) => (
  <AlertDialogPrimitive.Portal>
    <Backdrop onClick={onOverlayClick} />
    <AlertDialogPrimitive.Content ref={ref} className={cn(dialogContentClass, className)} {...props} />
  </AlertDialogPrimitive.Portal>
));
AlertDialogContent.displayName = "AlertDialogContent";

export function AlertDialogHeader({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex flex-col gap-2 text-center sm:text-left", className)} {...props} />;
}

export function AlertDialogFooter({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex flex-col-reverse gap-2 sm:flex-row sm:justify-end", className)} {...props} />;
}

export const AlertDialogTitle = React.forwardRef<
  React.ElementRef<typeof AlertDialogPrimitive.Title>,
  React.ComponentPropsWithoutRef<typeof AlertDialogPrimitive.Title>
>(({ className, ...props }, ref) => (
  <AlertDialogPrimitive.Title ref={ref} className={cn("text-lg font-semibold", className)} {...props} />
));
AlertDialogTitle.displayName = "AlertDialogTitle";

export const AlertDialogDescription = React.forwardRef<
  React.ElementRef<typeof AlertDialogPrimitive.Description>,
  React.ComponentPropsWithoutRef<typeof AlertDialogPrimitive.Description>
>(({ className, ...props }, ref) => (
  <AlertDialogPrimitive.Description ref={ref} className={cn("text-sm text-[#c6c6c6]", className)} {...props} />
));
AlertDialogDescription.displayName = "AlertDialogDescription";

// Plain buttons: the owner decides when the confirmation closes.
export function AlertDialogButton({
  className,
  variant = "outline",
  ...props
}: React.ButtonHTMLAttributes<HTMLButtonElement> & { variant?: "outline" | "destructive" | "default" }) {
  return <button type="button" className={cn(buttonVariants({ variant }), className)} {...props} />;
}
