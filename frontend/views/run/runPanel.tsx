// The overlay panel shared by the results view and the command preview.
import * as React from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Backdrop } from "../../theme/ui/dialog";
import { cn } from "../../theme/utils";

export function RunPanel({
  open,
  onClose,
  title,
  icon,
  footer,
  children,
  testId,
}: {
  open: boolean;
  onClose: () => void;
  title: React.ReactNode;
  icon?: React.ReactNode;
  footer: React.ReactNode;
  children: React.ReactNode;
  testId: string;
}) {
  return (
    <DialogPrimitive.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogPrimitive.Portal>
        <Backdrop open={open} className="data-[state=open]:animate-none data-[state=closed]:animate-none" />
        <DialogPrimitive.Content
          aria-describedby={undefined}
          data-testid={testId}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[80vh] w-[calc(100%-2rem)] max-w-[896px] -translate-x-1/2 -translate-y-1/2 flex-col border border-[#525252] bg-[#262626] outline-none"
        >
          <div className="flex items-center gap-2 border-b border-[#393939] p-4">
            {icon}
            <DialogPrimitive.Title className="flex-1 text-lg font-semibold text-[#f4f4f4]">{title}</DialogPrimitive.Title>
            <button type="button" className="px-2 text-lg text-[#c6c6c6] hover:text-[#f4f4f4]" onClick={onClose}>
              ×
            </button>
          </div>
          <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4">{children}</div>
          <div className={cn("flex justify-end gap-2 border-t border-[#393939] p-4")}>{footer}</div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

// Puts text on the clipboard; the web view's older copy command stands in
// where the clipboard interface is refused.
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall through
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand("copy");
  } finally {
    area.remove();
  }
}
