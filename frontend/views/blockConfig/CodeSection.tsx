import { ChevronDown, ChevronRight, Code } from "lucide-react";
import { Textarea } from "../../theme/ui/textarea";
import type { CodeFieldSpec } from "../../flow/config";
import { cn } from "../../theme/utils";

// The collapsible code section of inject-javascript. Whether it is open
// belongs to the dialog and survives reopening it.
export function CodeSection({
  field,
  value,
  onChange,
  open,
  onOpenChange,
}: {
  field: CodeFieldSpec;
  value: unknown;
  onChange: (code: string) => void;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const code = typeof value === "string" ? value : "";
  const firstLine = code.split("\n")[0];
  return (
    <div
      className={cn(
        "rounded-md border",
        open ? "border-[#4589ff]/40" : "border-border hover:border-muted-foreground/40",
      )}
    >
      <button
        type="button"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
        className="flex w-full cursor-pointer items-center gap-2 px-3 py-2.5 text-left"
      >
        {open ? (
          <ChevronDown className="size-3.5 shrink-0 text-muted-foreground" />
        ) : (
          <ChevronRight className="size-3.5 shrink-0 text-muted-foreground" />
        )}
        <Code className="size-3.5 shrink-0 text-muted-foreground" />
        <span className="text-xs font-medium">{field.label}</span>
        {!open && code !== "" && (
          <code className="max-w-[300px] truncate bg-[#262626] px-1.5 py-0.5 font-mono text-[10px] text-muted-foreground">
            {firstLine}
          </code>
        )}
      </button>
      {open && (
        <div className="border-t border-border/50 px-3 pb-3">
          <Textarea
            id={field.key}
            aria-label={field.label}
            rows={field.rows}
            value={code}
            placeholder={field.placeholder}
            onChange={(e) => onChange(e.target.value)}
            className="mt-2 font-mono text-sm"
          />
          {typeof field.help === "string" && <p className="mt-2 text-xs text-muted-foreground">{field.help}</p>}
        </div>
      )}
    </div>
  );
}
