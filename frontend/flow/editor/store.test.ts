import { describe, expect, it, vi } from "vitest";
import type { FlowBlock } from "../types";
import { createCanvasStore } from "./store";

const block = (id: string, x = 0): FlowBlock => ({ id, type: "process", title: id, description: "", position: { x, y: 0 }, config: {} });
const loaded = () => {
  const store = createCanvasStore();
  store.dispatch({
    type: "load",
    projectId: "p1",
    canvas: { blocks: [block("click-1"), block("click-2"), block("click-3")], connections: [{ id: "c1", fromBlockId: "click-1", fromConnectorId: "right", toBlockId: "click-2", toConnectorId: "left" }] },
  });
  return store;
};
// A listener on each block and one on the whole store.
const listen = (store: ReturnType<typeof createCanvasStore>) => {
  const told = { all: vi.fn(), "click-1": vi.fn(), "click-2": vi.fn(), "click-3": vi.fn() };
  store.subscribe(told.all);
  for (const id of ["click-1", "click-2", "click-3"] as const) store.subscribeBlock(id, told[id]);
  return told;
};

describe("the canvas store", () => {
  it("a move tells the moved block's listeners alone and keeps the shape", () => {
    const store = loaded();
    const shape = store.shape();
    const told = listen(store);
    store.dispatch({ type: "move", blockId: "click-2", position: { x: 40, y: 5 } });
    expect(store.block("click-2")!.position).toEqual({ x: 40, y: 5 });
    expect(store.get().blocks[1]).toBe(store.block("click-2"));
    expect(store.shape()).toBe(shape);
    expect([told.all, told["click-1"], told["click-2"], told["click-3"]].map((f) => f.mock.calls.length)).toEqual([1, 0, 1, 0]);
    // A move to where the block already is changes nothing and tells nobody.
    store.dispatch({ type: "move", blockId: "click-2", position: { x: 40, y: 5 } });
    expect(told.all).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["configure", { type: "configure", blockId: "click-1", config: { selector: "#a" } }, ["click-1"], ["click-1", "click-2", "click-3"]],
    ["connect", { type: "connect", connection: { id: "c2", fromBlockId: "click-2", fromConnectorId: "right", toBlockId: "click-3", toConnectorId: "left" } }, [], ["click-1", "click-2", "click-3"]],
    ["remove", { type: "remove", blockId: "click-1" }, ["click-1", "click-2", "click-3"], ["click-2", "click-3"]],
    ["add", { type: "add", block: block("click-4") }, ["click-1", "click-2", "click-3"], ["click-1", "click-2", "click-3", "click-4"]],
    ["clear", { type: "clear" }, ["click-1", "click-2", "click-3"], []],
  ] as const)("%s gives a new shape and tells the blocks it touches", (_name, edit, toldBlocks, ids) => {
    const store = loaded();
    const shape = store.shape();
    const told = listen(store);
    store.dispatch(edit as never);
    expect(store.shape()).not.toBe(shape);
    expect(store.shape().blockIds).toEqual(ids);
    expect(store.shape().connections).toBe(store.get().connections);
    expect((["click-1", "click-2", "click-3"] as const).filter((id) => told[id].mock.calls.length > 0)).toEqual(toldBlocks);
    expect(told.all).toHaveBeenCalledTimes(1);
    for (const id of ids) expect(store.block(id)?.id).toBe(id);
    expect(store.block("click-1") === undefined).toBe(!ids.includes("click-1" as never));
  });

  it("keeps the ids the same list while only records change, and stops telling a listener that left", () => {
    const store = loaded();
    const ids = store.shape().blockIds;
    const l = vi.fn();
    const leave = store.subscribeBlock("click-3", l);
    store.dispatch({ type: "configure", blockId: "click-3", config: { a: 1 } });
    expect(store.shape().blockIds).toBe(ids);
    leave();
    store.dispatch({ type: "configure", blockId: "click-3", config: { a: 2 } });
    expect(l).toHaveBeenCalledTimes(1);
  });
});
