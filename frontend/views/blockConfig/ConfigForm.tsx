// The Configuration tab: draws a kind's form from its field records.
import type { ReactNode } from "react";
import { Input } from "../../theme/ui/input";
import { Label } from "../../theme/ui/label";
import { Switch } from "../../theme/ui/switch";
import { Textarea } from "../../theme/ui/textarea";
import {
  NO_FORM_TEXT,
  jsonShown,
  numberShown,
  readColumns,
  resolveText,
  selectShown,
  switchShown,
  textShown,
  type ColumnList as ColumnListState,
  type FieldInput,
  type FieldSpec,
  type FormState,
  type KindForm,
  type ValueFieldSpec,
} from "../../flow/config";
import type { BlockConfig } from "../../flow/types";
import { cn } from "../../theme/utils";
import { ChoiceSelect } from "./ChoiceSelect";
import { CodeSection } from "./CodeSection";
import { ColumnList } from "./ColumnList";
import { FolderField } from "./FolderField";

export interface ConfigFormProps {
  form: KindForm | undefined;
  state: FormState;
  onEdit: (field: ValueFieldSpec, input: FieldInput) => void;
  // A folder chosen in the shell's panel (it may arrive after the dialog closed).
  onFolderChosen: (field: ValueFieldSpec, path: string) => void;
  expandedColumns: ReadonlySet<number>;
  onColumnsChange: (field: ValueFieldSpec, next: ColumnListState) => void;
  codeOpen: boolean;
  onCodeOpenChange: (open: boolean) => void;
}

function Help({ text, config }: { text: ValueFieldSpec["help"]; config: BlockConfig }) {
  const shown = resolveText(text, config);
  return shown ? <p className="text-xs text-muted-foreground">{shown}</p> : null;
}

function Field(props: ConfigFormProps & { field: ValueFieldSpec }) {
  const { field, state, onEdit } = props;
  const config = state.config;
  const value = config[field.key];
  const labelled = (control: ReactNode, compact = false) => (
    <div className="flex flex-col gap-2">
      <Label htmlFor={field.key} className={cn(compact && "text-xs")}>
        {field.label}
      </Label>
      {control}
      <Help text={field.help} config={config} />
    </div>
  );

  switch (field.control) {
    case "text":
      return labelled(
        <Input
          id={field.key}
          value={textShown(field, value)}
          placeholder={field.placeholder}
          onChange={(e) => onEdit(field, e.target.value)}
        />,
      );
    case "number":
      return labelled(
        <Input
          id={field.key}
          type="number"
          value={numberShown(field, value)}
          placeholder={field.placeholder}
          min={field.min}
          max={field.max}
          className={cn(field.compact && "h-8")}
          onChange={(e) => onEdit(field, e.target.value)}
        />,
        field.compact,
      );
    case "switch":
      return (
        <div className="flex flex-col gap-2">
          <div className="flex items-center gap-2">
            <Switch id={field.key} checked={switchShown(field, value)} onCheckedChange={(on) => onEdit(field, on)} />
            <Label htmlFor={field.key}>{field.label}</Label>
          </div>
          <Help text={field.help} config={config} />
        </div>
      );
    case "select":
      return labelled(
        <ChoiceSelect
          id={field.key}
          value={selectShown(field, value)}
          options={field.options}
          onChange={(choice) => onEdit(field, choice)}
        />,
      );
    case "list":
      return labelled(
        <Textarea
          id={field.key}
          rows={field.rows}
          value={state.lists[field.key]}
          placeholder={field.placeholder}
          onChange={(e) => onEdit(field, e.target.value)}
        />,
      );
    case "json":
      return labelled(
        <Textarea
          id={field.key}
          rows={field.rows}
          value={jsonShown(value)}
          placeholder={field.placeholder}
          className="font-mono"
          onChange={(e) => onEdit(field, e.target.value)}
        />,
      );
    case "folder":
      return labelled(
        <FolderField
          field={field}
          value={value}
          onChoose={(path) => props.onFolderChosen(field, path)}
          onClear={() => onEdit(field, "")}
        />,
      );
    case "columns":
      return (
        <ColumnList
          label={field.label}
          columns={readColumns(value) ?? []}
          expanded={props.expandedColumns}
          onChange={(next) => props.onColumnsChange(field, next)}
        />
      );
    case "code":
      return (
        <CodeSection
          field={field}
          value={value}
          onChange={(code) => onEdit(field, code)}
          open={props.codeOpen}
          onOpenChange={props.onCodeOpenChange}
        />
      );
  }
}

function Fields(props: ConfigFormProps & { fields: readonly FieldSpec[] }) {
  const config = props.state.config;
  return (
    <>
      {props.fields.map((field, i) => {
        if (field.visibleWhen && !field.visibleWhen(config)) return null;
        switch (field.control) {
          case "note":
            return (
              <div key={`note-${i}`} className="border border-[#f1c21b]/30 bg-[#f1c21b]/10 p-3 text-sm text-[#f1c21b]">
                <strong>{field.lead}</strong>
                {field.text}
              </div>
            );
          case "row":
            return (
              <div key={`row-${i}`} className="grid grid-cols-2 items-end gap-4">
                <Fields {...props} fields={field.fields} />
              </div>
            );
          default:
            return <Field key={field.key} {...props} field={field} />;
        }
      })}
    </>
  );
}

export function ConfigForm(props: ConfigFormProps) {
  const { form } = props;
  if (!form) return <p className="py-6 text-center text-sm text-muted-foreground">{NO_FORM_TEXT}</p>;
  if (form.notice) return <p className="text-sm text-muted-foreground">{form.notice}</p>;
  return (
    <div className="flex flex-col gap-4">
      <Fields {...props} fields={form.fields} />
    </div>
  );
}
