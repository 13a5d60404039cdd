import type { Workspace } from "../../services/projectApi";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../theme/ui/select";

// The no-workspace entry of the location selects; it becomes null before anything is sent.
export const STANDALONE = "__standalone__";

// Where a new or imported project goes: "Standalone Project" or a workspace.
export function LocationSelect({
  value,
  onChange,
  workspaces,
  disabled,
}: {
  value: string;
  onChange: (value: string) => void;
  workspaces: Workspace[];
  disabled?: boolean;
}) {
  return (
    <Select value={value} onValueChange={onChange} disabled={disabled}>
      <SelectTrigger aria-label="Project Location">
        <SelectValue placeholder="Select project location" />
      </SelectTrigger>
      <SelectContent>
        <SelectItem value={STANDALONE}>Standalone Project</SelectItem>
        {workspaces.map((w) => (
          <SelectItem key={w.id} value={w.id}>
            {w.name}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
