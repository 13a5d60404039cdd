import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../theme/ui/select";
import type { SelectOption } from "../../flow/config";
import { cn } from "../../theme/utils";

// A select over a fixed set of choices. A stored value outside the set (an
// imported project, say) is offered as one more entry, so it stays visible.
export function ChoiceSelect({
  id,
  value,
  options,
  onChange,
  className,
  itemClassName,
}: {
  id?: string;
  value: string;
  options: readonly SelectOption[];
  onChange: (value: string) => void;
  className?: string;
  itemClassName?: string;
}) {
  const entries = options.some((o) => o.value === value) ? options : [...options, { value, label: value }];
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger id={id} className={cn(className)}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {entries.map((o) => (
          <SelectItem key={o.value} value={o.value} className={itemClassName}>
            {o.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
