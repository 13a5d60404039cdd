import { FolderOpen, X } from "lucide-react";
import { Button } from "../../theme/ui/button";
import { Input } from "../../theme/ui/input";
import type { FolderFieldSpec } from "../../flow/config";
import { openFolderDialog } from "../../services/shell";

// A folder path chosen through the shell's folder panel. `onChoose` receives
// the chosen path (never a cancelled panel's null); the clear button stores
// an empty text.
export function FolderField({
  field,
  value,
  onChoose,
  onClear,
}: {
  field: FolderFieldSpec;
  value: unknown;
  onChoose: (path: string) => void;
  onClear: () => void;
}) {
  const path = typeof value === "string" ? value : "";

  async function browse() {
    try {
      const chosen = await openFolderDialog(field.pickerTitle);
      if (typeof chosen === "string" && chosen !== "") onChoose(chosen);
    } catch (error) {
      console.error(field.failureLog, error);
    }
  }

  return (
    <div className="flex items-center gap-2">
      <Input id={field.key} readOnly value={path} placeholder={field.placeholder} className="flex-1" />
      {field.variant === "browse" ? (
        <Button type="button" variant="outline" onClick={browse}>
          Browse
        </Button>
      ) : (
        <>
          <Button type="button" variant="outline" size="sm" onClick={browse} aria-label="Choose folder" title="Choose folder">
            <FolderOpen className="size-4" />
          </Button>
          {path !== "" && (
            <Button type="button" variant="ghost" size="sm" onClick={onClear} aria-label="Clear folder" title="Clear folder">
              <X className="size-4" />
            </Button>
          )}
        </>
      )}
    </div>
  );
}
