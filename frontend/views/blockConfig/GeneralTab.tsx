// The General tab, the same for every kind: block colour and tags.
import { Check, Palette, Plus, Tag, X } from "lucide-react";
import { Badge } from "../../theme/ui/badge";
import { Button } from "../../theme/ui/button";
import { Input } from "../../theme/ui/input";
import { Label } from "../../theme/ui/label";
import { BLOCK_COLORS, colorToken, tagToAdd, tagsOf, withColor, withTagAdded, withTagRemoved } from "../../flow/config";
import type { BlockConfig } from "../../flow/types";
import { cn } from "../../theme/utils";

export function GeneralTab({
  config,
  onChange,
  tagText,
  onTagTextChange,
}: {
  config: BlockConfig;
  onChange: (update: (config: BlockConfig) => BlockConfig) => void;
  tagText: string;
  onTagTextChange: (text: string) => void;
}) {
  const canAdd = tagToAdd(config, tagText) !== null;
  const addTag = () => {
    if (!canAdd) return;
    onChange((c) => withTagAdded(c, tagText));
    onTagTextChange("");
  };
  const hasColor = typeof config.color === "string" && config.color !== "";
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-2">
        <Label>
          <Palette className="size-4" />
          Block Color
        </Label>
        <div className="flex flex-wrap gap-2">
          {BLOCK_COLORS.map((hex) => {
            const token = colorToken(hex);
            const selected = config.color === token;
            return (
              <button
                key={hex}
                type="button"
                aria-label={`Select color [${hex}]`}
                aria-pressed={selected}
                onClick={() => onChange((c) => withColor(c, token))}
                className={cn(
                  "flex size-7 cursor-pointer items-center justify-center rounded-full border-2 border-white/20",
                  selected && "border-transparent ring-2 ring-primary ring-offset-2 ring-offset-background",
                )}
                style={{ backgroundColor: hex }}
              >
                {selected && <Check className="size-4 text-white" />}
              </button>
            );
          })}
        </div>
        {hasColor && (
          <button
            type="button"
            onClick={() => onChange((c) => withColor(c, undefined))}
            className="cursor-pointer text-xs text-muted-foreground hover:text-foreground"
          >
            Reset to default
          </button>
        )}
      </div>

      <div className="flex flex-col gap-2">
        <Label htmlFor="block-tag">
          <Tag className="size-4" />
          Tags
        </Label>
        <div className="flex items-center gap-2">
          <Input
            id="block-tag"
            value={tagText}
            placeholder="Add a tag..."
            className="flex-1"
            onChange={(e) => onTagTextChange(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              addTag();
            }}
          />
          <Button type="button" size="sm" variant="outline" disabled={!canAdd} onClick={addTag} aria-label="Add tag">
            <Plus className="size-4" />
          </Button>
        </div>
        {tagsOf(config).length > 0 && (
          <div className="flex flex-wrap gap-1.5">
            {tagsOf(config).map((tag) => (
              <Badge key={tag} variant="secondary">
                {tag}
                <button
                  type="button"
                  aria-label={`Remove tag ${tag}`}
                  className="cursor-pointer opacity-70 hover:opacity-100"
                  onClick={() => onChange((c) => withTagRemoved(c, tag))}
                >
                  <X className="size-3" />
                </button>
              </Badge>
            ))}
          </div>
        )}
        <p className="text-xs text-muted-foreground">Tags help organize and categorize your blocks</p>
      </div>
    </div>
  );
}
