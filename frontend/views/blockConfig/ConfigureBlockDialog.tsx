// The modal form in which the user sets one block's configuration. It edits
// a private working copy, seeded from the block each time the dialog opens or
// closes and whenever the block's configuration object changes; Save runs the
// kind's checks and hands a new configuration to the host.
import { useState } from "react";
import { Settings, Wrench } from "lucide-react";
import { Badge } from "../../theme/ui/badge";
import { Button } from "../../theme/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../theme/ui/dialog";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../theme/ui/tabs";
import { blockKind } from "../../flow/catalog";
import { editField, formOf, saveForm, seedForm, withConfig, type FormState } from "../../flow/config";
import type { BlockConfig } from "../../flow/types";
import { ConfigForm } from "./ConfigForm";
import { GeneralTab } from "./GeneralTab";

export interface ConfigureBlockDialogProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
  blockId: string;
  // The kind, as the host derives it from the id; shown in the heading.
  blockType: string;
  blockTitle: string;
  currentConfig: BlockConfig;
  onSave: (blockId: string, config: BlockConfig) => void;
}

type Tab = "config" | "general";

interface Seeded {
  isOpen: boolean;
  blockId: string;
  currentConfig: unknown;
  // Counts the seedings: a folder answer for an earlier one is dropped.
  generation: number;
  form: FormState;
}

export function ConfigureBlockDialog({
  isOpen,
  onOpenChange,
  blockId,
  blockType,
  blockTitle,
  currentConfig,
  onSave,
}: ConfigureBlockDialogProps) {
  const kind = blockKind(blockId);
  const form = formOf(kind);
  const [seeded, setSeeded] = useState<Seeded>(() => ({
    isOpen,
    blockId,
    currentConfig,
    generation: 0,
    form: seedForm(kind, currentConfig),
  }));
  if (seeded.isOpen !== isOpen || seeded.blockId !== blockId || seeded.currentConfig !== currentConfig) {
    // Adjusting state to new props while rendering: the stale copy is never drawn.
    setSeeded({ isOpen, blockId, currentConfig, generation: seeded.generation + 1, form: seedForm(kind, currentConfig) });
  }
  // Not re-seeded: they belong to the dialog for as long as the host keeps it.
  const [tab, setTab] = useState<Tab>("config");
  const [tagText, setTagText] = useState("");
  const [expandedColumns, setExpandedColumns] = useState<ReadonlySet<number>>(() => new Set());
  const [codeOpen, setCodeOpen] = useState(true);

  const update = (change: (form: FormState) => FormState, generation?: number) =>
    setSeeded((s) => (generation !== undefined && s.generation !== generation ? s : { ...s, form: change(s.form) }));

  function save() {
    const result = saveForm(kind, seeded.form);
    if (!result.ok) {
      window.alert(result.message);
      return;
    }
    onSave(blockId, result.config);
    onOpenChange(false);
  }

  return (
    <Dialog open={isOpen} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[90vh] flex-col sm:max-w-[672px]">
        <DialogHeader className="text-left sm:text-left">
          <DialogTitle className="flex items-center text-left">
            Configure Block: {blockType}
            <Badge variant="secondary" className="ml-2 text-xs">
              {blockTitle}
            </Badge>
          </DialogTitle>
          <DialogDescription>Set up the parameters for this {blockType.replace("-", " ")} block.</DialogDescription>
        </DialogHeader>

        <Tabs value={tab} onValueChange={(v) => setTab(v as Tab)} className="flex min-h-0 flex-col">
          <TabsList>
            <TabsTrigger value="config">
              <Wrench className="size-3.5" />
              Configuration
            </TabsTrigger>
            <TabsTrigger value="general">
              <Settings className="size-3.5" />
              General
            </TabsTrigger>
          </TabsList>
          <TabsContent value="config" className="mt-4 max-h-[55vh] overflow-y-auto pr-1">
            <ConfigForm
              form={form}
              state={seeded.form}
              onEdit={(field, input) => update((f) => editField(f, field, input))}
              onFolderChosen={(field, path) => {
                const generation = seeded.generation;
                update((f) => editField(f, field, path), generation);
              }}
              expandedColumns={expandedColumns}
              onColumnsChange={(field, next) => {
                update((f) => editField(f, field, next.columns));
                setExpandedColumns(next.expanded);
              }}
              codeOpen={codeOpen}
              onCodeOpenChange={setCodeOpen}
            />
          </TabsContent>
          <TabsContent value="general" className="mt-4 max-h-[55vh] overflow-y-auto pr-1">
            <GeneralTab
              config={seeded.form.config}
              onChange={(change) => update((f) => withConfig(f, change(f.config)))}
              tagText={tagText}
              onTagTextChange={setTagText}
            />
          </TabsContent>
        </Tabs>

        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button onClick={save}>Save Configuration</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
