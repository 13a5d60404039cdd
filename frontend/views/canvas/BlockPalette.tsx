// The panel of block kinds at the left of the canvas, in seven groups, with a
// handle on its right edge that widens or narrows it.
import * as React from "react";
import { CircleCheck, Clock, Download, Globe, GripVertical, MousePointerClick, Pickaxe, Settings, type LucideIcon } from "lucide-react";
import { BlockIcon } from "./BlockIcon";
import { blockCatalog, paletteGroups, type PaletteGroup } from "../../flow/catalog";
import { PALETTE_WIDTH, paletteWidth } from "../../flow/editor";

const GROUP_ICONS: Readonly<Record<PaletteGroup, LucideIcon>> = {
  Navigation: Globe,
  Interaction: MousePointerClick,
  Extraction: Pickaxe,
  "Wait & Timing": Clock,
  Conditions: CircleCheck,
  "Setup & Actions": Settings,
  Export: Download,
};

export interface BlockPaletteProps {
  onAddBlock: (kind: string) => void;
}

export function BlockPalette({ onAddBlock }: BlockPaletteProps) {
  const [width, setWidth] = React.useState(PALETTE_WIDTH);
  const [resizing, setResizing] = React.useState(false);
  const panel = React.useRef<HTMLDivElement>(null);

  // Window-wide listeners only while a resize is in progress.
  React.useEffect(() => {
    if (!resizing) return;
    const move = (e: MouseEvent) => {
      const left = panel.current?.getBoundingClientRect().left ?? 0;
      setWidth((w) => paletteWidth(w, e.clientX, left));
    };
    const up = () => setResizing(false);
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [resizing]);

  return (
    <div
      ref={panel}
      data-testid="block-palette"
      className="relative h-full shrink-0 border-r border-[#393939] bg-[#262626]"
      style={{ width }}
    >
      <div className="block-palette-scrollable flex h-full flex-col gap-4 overflow-y-auto p-3 pr-6">
        <h2 className="px-1 text-sm font-semibold text-[#f4f4f4]">Block Palette</h2>
        {paletteGroups.map(({ group, kinds }) => {
          const Icon = GROUP_ICONS[group];
          return (
            <section key={group}>
              <h3 className="mb-1.5 flex items-center px-1 text-xs font-semibold uppercase tracking-wide text-[#c6c6c6]">
                <Icon className="mr-1.5 size-3.5" aria-hidden="true" />
                {group}
              </h3>
              <div className="flex flex-col gap-1.5">
                {kinds.map((kind) => {
                  const entry = blockCatalog[kind]!;
                  return (
                    <button
                      key={kind}
                      type="button"
                      data-palette-kind={kind}
                      className="flex w-full items-center overflow-hidden p-2 text-left hover:bg-[#353535]"
                      onClick={() => onAddBlock(kind)}
                    >
                      <BlockIcon blockType={kind} className="mr-4 size-4 text-white" />
                      <span className="min-w-0">
                        <span className="block whitespace-nowrap text-xs font-medium text-[#f4f4f4]">{entry.title}</span>
                        <span className="block whitespace-nowrap text-xs leading-tight text-[#a8a8a8]">{entry.description}</span>
                      </span>
                    </button>
                  );
                })}
              </div>
            </section>
          );
        })}
      </div>
      <div
        data-testid="palette-resize-handle"
        className="group absolute -right-0.5 top-0 h-full w-1 cursor-col-resize bg-transparent hover:bg-[#393939]"
        onMouseDown={(e) => {
          e.preventDefault();
          setResizing(true);
        }}
      >
        <GripVertical
          className="pointer-events-none absolute left-1/2 top-1/2 size-3 -translate-x-1/2 -translate-y-1/2 text-[#c6c6c6] opacity-0 transition-opacity duration-150 group-hover:opacity-100"
          aria-hidden="true"
        />
      </div>
    </div>
  );
}
