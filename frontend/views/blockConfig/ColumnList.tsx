import { ChevronDown, ChevronRight, Plus, X } from "lucide-react";
import { Badge } from "../../theme/ui/badge";
import { Button } from "../../theme/ui/button";
import { Input } from "../../theme/ui/input";
import { Label } from "../../theme/ui/label";
import { Switch } from "../../theme/ui/switch";
import { Textarea } from "../../theme/ui/textarea";
import {
  COLUMN_ATTRIBUTES,
  COLUMN_SELECTOR_HINT,
  SCRIPT_COLUMN_HINT,
  addColumn,
  anyExpanded,
  columnTitle,
  removeColumn,
  toggleAll,
  toggleExpanded,
  updateColumn,
  type ColumnList as ColumnListState,
  type ExportColumn,
} from "../../flow/config";
import { cn } from "../../theme/utils";
import { ChoiceSelect } from "./ChoiceSelect";

// The columns of a structured export: one collapsible panel per column.
export function ColumnList({
  label,
  columns,
  expanded,
  onChange,
}: {
  label: string;
  columns: readonly ExportColumn[];
  expanded: ReadonlySet<number>;
  onChange: (next: ColumnListState) => void;
}) {
  const setColumns = (next: ExportColumn[]) => onChange({ columns: next, expanded });
  const someExpanded = anyExpanded(columns.length, expanded);
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <Label>{label}</Label>
        {columns.length > 0 && (
          <Badge variant="secondary" className="text-[10px]">
            {columns.length}
          </Badge>
        )}
        <div className="ml-auto flex items-center gap-1">
          {columns.length > 1 && (
            <Button
              type="button"
              variant="ghost"
              size="sm"
              className="h-7 text-xs text-muted-foreground"
              onClick={() => onChange({ columns, expanded: toggleAll(columns.length, expanded) })}
            >
              {someExpanded ? "Collapse all" : "Expand all"}
            </Button>
          )}
          <Button
            type="button"
            variant="outline"
            size="sm"
            className="h-7 text-xs"
            onClick={() => onChange(addColumn({ columns, expanded }))}
          >
            <Plus className="size-3" />
            Add Column
          </Button>
        </div>
      </div>

      {columns.length === 0 ? (
        <div className="rounded-md border border-dashed py-6 text-center text-sm text-muted-foreground">
          No columns defined. Click "Add Column" to start.
        </div>
      ) : (
        <div className="flex flex-col gap-1.5">
          {columns.map((column, index) => {
            const open = expanded.has(index);
            const title = columnTitle(column, index);
            return (
              <div
                key={index}
                data-testid={`column-${index}`}
                className={cn(
                  "rounded-md border",
                  open ? "border-[#4589ff]/40 bg-[#4589ff]/5" : "border-border hover:border-muted-foreground/40",
                )}
              >
                <div className="flex items-center gap-2 px-3 py-2">
                  <button
                    type="button"
                    aria-expanded={open}
                    onClick={() => onChange({ columns, expanded: toggleExpanded(expanded, index) })}
                    className="flex min-w-0 flex-1 cursor-pointer items-center gap-2 text-left"
                  >
                    {open ? (
                      <ChevronDown className="size-3.5 shrink-0 text-muted-foreground" />
                    ) : (
                      <ChevronRight className="size-3.5 shrink-0 text-muted-foreground" />
                    )}
                    <span data-testid="column-title" className="min-w-0 flex-1 truncate text-xs font-medium">
                      {title}
                    </span>
                    <span className="shrink-0 text-[10px] text-muted-foreground">{column.attribute}</span>
                    {column.selector !== "" && (
                      <code className="max-w-[120px] truncate bg-[#262626] px-1.5 py-0.5 font-mono text-[10px] text-muted-foreground">
                        {column.selector}
                      </code>
                    )}
                  </button>
                  <Button
                    type="button"
                    variant="ghost"
                    aria-label={`Remove ${title}`}
                    title="Remove column"
                    className="size-5 p-0 text-muted-foreground hover:text-destructive"
                    onClick={() => onChange(removeColumn({ columns, expanded }, index))}
                  >
                    <X className="size-3" />
                  </Button>
                </div>
                {open && (
                  <div className="flex flex-col gap-2 border-t border-border/50 px-3 pt-1 pb-3">
                    <div className="grid grid-cols-2 gap-2 pt-2">
                      <div className="flex flex-col gap-1">
                        <label htmlFor={`column-name-${index}`} className="text-[11px] text-muted-foreground">
                          Name
                        </label>
                        <Input
                          id={`column-name-${index}`}
                          value={column.name}
                          placeholder="Column name"
                          className="h-8 text-xs"
                          onChange={(e) => setColumns(updateColumn(columns, index, { name: e.target.value }))}
                        />
                      </div>
                      <div className="flex flex-col gap-1">
                        <label htmlFor={`column-attribute-${index}`} className="text-[11px] text-muted-foreground">
                          Extract
                        </label>
                        <ChoiceSelect
                          id={`column-attribute-${index}`}
                          value={column.attribute}
                          options={COLUMN_ATTRIBUTES}
                          className="h-8 text-xs"
                          itemClassName="text-xs"
                          onChange={(attribute) => setColumns(updateColumn(columns, index, { attribute }))}
                        />
                      </div>
                    </div>
                    <div className="flex items-center justify-between">
                      <label htmlFor={`column-selector-${index}`} className="text-[11px] text-muted-foreground">
                        Selector
                      </label>
                      <div className="flex items-center gap-1.5">
                        <Switch
                          id={`isJs-${index}`}
                          className="scale-75"
                          checked={column.isJs === true}
                          onCheckedChange={(isJs) => setColumns(updateColumn(columns, index, { isJs }))}
                        />
                        <label htmlFor={`isJs-${index}`} className="text-[11px] text-muted-foreground">
                          JS mode
                        </label>
                      </div>
                    </div>
                    <Textarea
                      id={`column-selector-${index}`}
                      rows={2}
                      value={column.selector}
                      placeholder={column.isJs ? SCRIPT_COLUMN_HINT : COLUMN_SELECTOR_HINT}
                      className={cn("min-h-0 text-xs", column.isJs && "font-mono")}
                      onChange={(e) => setColumns(updateColumn(columns, index, { selector: e.target.value }))}
                    />
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
