import { describe, expect, it } from "vitest";
import { EMPTY_CANVAS, type EditorCanvas } from "./canvas";
import { detailsArrival, type ArrivalFacts, type DetailsArrival } from "./keepNewer";

const canvasOf = (projectId: string | null): EditorCanvas => ({ projectId, blocks: [], connections: [] });
const a1 = canvasOf("a");
const a2 = canvasOf("a");

// The shown canvas a1 of project a, a read of a begun at a1, nothing failed,
// nothing waiting: the details replace it.
const base: ArrivalFacts = { shown: a1, activeProjectId: "a", detailsProjectId: "a", atRead: a1, saveFailed: false, pendingMove: false };

describe("what arriving details do to the shown canvas", () => {
  it.each<[string, Partial<ArrivalFacts>, DetailsArrival]>([
    ["unchanged since the read began: replaced", {}, "replace"],
    ["changed since the read began: kept", { shown: a2 }, "keep"],
    ["a drag move waiting for its frame counts as a change", { pendingMove: true }, "keep"],
    ["a failed save keeps it and tells, changed or not", { saveFailed: true }, "keepAndTell"],
    ["a failed save with a change: kept and told", { saveFailed: true, shown: a2, pendingMove: true }, "keepAndTell"],
    ["no read begun (details brought without the flush): replaced", { atRead: null, shown: a2, pendingMove: true }, "replace"],
    ["the first details of the project: the empty canvas is replaced", { shown: EMPTY_CANVAS, atRead: null }, "replace"],
    ["another project's canvas is shown: replaced, whatever waits", { shown: canvasOf("b"), saveFailed: true, pendingMove: true }, "replace"],
    ["details of another project than the active one: replaced (by the empty canvas)", { detailsProjectId: "b", saveFailed: true }, "replace"],
    ["no details (the read failed): replaced", { detailsProjectId: null, shown: a2 }, "replace"],
    ["no active project: replaced", { activeProjectId: null, detailsProjectId: null, saveFailed: true }, "replace"],
  ])("%s", (_name, facts, expected) => {
    expect(detailsArrival({ ...base, ...facts })).toBe(expected);
  });
});
