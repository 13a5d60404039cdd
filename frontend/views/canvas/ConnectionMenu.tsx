// The small menu that deletes a connection, and the hint about it.
import * as React from "react";
import { Info, Trash2 } from "lucide-react";
import type { Position } from "../../flow/types";

export interface ConnectionMenuProps {
  position: Position;
  onDelete: () => void;
  onClose: () => void;
}

// The small menu of one connection; its bottom centre stands 8 pixels above
// the click. A press anywhere outside it closes it.
export function ConnectionMenu({ position, onDelete, onClose }: ConnectionMenuProps) {
  const box = React.useRef<HTMLDivElement>(null);
  React.useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", outside, true);
    return () => document.removeEventListener("mousedown", outside, true);
  }, [onClose]);
  return (
    <div
      ref={box}
      role="menu"
      data-testid="connection-menu"
      className="fixed z-50 -translate-x-1/2 -translate-y-full border border-[#525252] bg-[#262626] p-2"
      style={{ left: position.x, top: position.y - 8 }}
    >
      <button
        type="button"
        role="menuitem"
        className="flex items-center gap-2 whitespace-nowrap px-2 py-1 text-xs text-[#fa4d56] hover:bg-[#393939]"
        onClick={onDelete}
      >
        <Trash2 className="size-3.5" aria-hidden="true" />
        Delete Connection
      </button>
    </div>
  );
}

export function ConnectionHint() {
  return (
    <div className="pointer-events-none absolute bottom-4 right-4 flex items-center gap-2 border border-[#4589ff4d] bg-[#4589ff1a] px-3 py-2 text-xs text-[#78a9ff]">
      <Info className="size-3.5" aria-hidden="true" />
      💡 Click on any connection line to delete it
    </div>
  );
}
