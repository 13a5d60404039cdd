// The forms of the kinds: their fields in display order and the checks Save
// makes, read from the kinds' records. What the keys become as engine
// parameters is the records' mapping; the tests hold the two together.

import { BLOCK_KINDS } from "../kinds";
import type { FieldSpec, KindForm, ValueFieldSpec } from "../fields/types";

export { usesProxy } from "../kinds";

// kind → form, in catalogue order; the forms are part of the kinds' records.
const FORMS: Record<string, KindForm> = Object.fromEntries(
  BLOCK_KINDS.flatMap((k) => (k.form ? [[k.kind, k.form]] : [])),
);

// No prototype: a kind such as "constructor" must find no form.
const kindForms: Readonly<Record<string, KindForm | undefined>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, KindForm>, FORMS),
);

// The form of a kind, or undefined for a kind without a form of its own
// (loop-continue, end, unknown kinds).
export function formOf(kind: string): KindForm | undefined {
  return kindForms[kind];
}

export const kindsWithForms: readonly string[] = Object.freeze(Object.keys(FORMS));

// The fields that hold values, rows opened up, in display order.
export function valueFields(form: KindForm | undefined): ValueFieldSpec[] {
  const out: ValueFieldSpec[] = [];
  const visit = (fields: readonly FieldSpec[]) => {
    for (const f of fields) {
      if (f.control === "row") visit(f.fields);
      else if (f.control !== "note") out.push(f);
    }
  };
  if (form) visit(form.fields);
  return out;
}

export function findField(kind: string, key: string): ValueFieldSpec | undefined {
  return valueFields(formOf(kind)).find((f) => f.key === key);
}

export const NO_FORM_TEXT = "No specific configuration options available for this block type.";
