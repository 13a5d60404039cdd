import { Check } from "lucide-react";
import { cn } from "../../theme/utils";

// Colours of projects and workspaces, stored as "bg-[#rrggbb]".
export const COLOR_HEXES = ["#fa4d56", "#ff832b", "#f1c21b", "#42be65", "#4589ff", "#a56eff", "#ee5396", "#525252"] as const;
export const colorClass = (hex: string) => `bg-[${hex.toLowerCase()}]`;
export const DEFAULT_COLOR = colorClass("#4589ff");
export const COLOR_CLASSES = COLOR_HEXES.map(colorClass);

// The hex colour inside a stored colour text, for inline styles; unknown texts fall back to the default.
export function colorHex(stored: string | null | undefined): string {
  const match = /#[0-9a-fA-F]{6}/.exec(stored ?? "");
  return match ? match[0] : "#4589ff";
}

export function Swatches({
  value,
  onChange,
  label,
  withCheck,
}: {
  value: string;
  onChange: (color: string) => void;
  label: (color: string) => string;
  withCheck: boolean;
}) {
  return (
    <div className="flex flex-wrap gap-2">
      {COLOR_CLASSES.map((color) => {
        const selected = color === value;
        return (
          <button
            key={color}
            type="button"
            aria-label={label(color)}
            aria-pressed={selected}
            onClick={() => onChange(color)}
            style={{ backgroundColor: colorHex(color) }}
            className={cn(
              "flex size-7 cursor-pointer items-center justify-center rounded-full border-2 border-[#393939] transition-all",
              selected && "border-transparent ring-2 ring-primary ring-offset-2 ring-offset-background",
            )}
          >
            {selected && withCheck && <Check className="size-4 text-white" />}
          </button>
        );
      })}
    </div>
  );
}
