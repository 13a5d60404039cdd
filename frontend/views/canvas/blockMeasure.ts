// Each drawn block measures its own card and reports the size into the
// editor session, where the connections are drawn from: once when it is laid
// out, and again whenever its size changes (one ResizeObserver serves every
// block of an editor).
import * as React from "react";
import type { EditorSession } from "../../flow/editor";
import type { BlockRef } from "../../flow/types";

export interface BlockMeasurer {
  observe(blockId: string, el: HTMLElement): void;
  unobserve(blockId: string): void;
  disconnect(): void;
}

export function createBlockMeasurer(session: Pick<EditorSession, "reportSize" | "forgetSize">): BlockMeasurer {
  const observed = new Map<string, HTMLElement>();
  const report = (blockId: string, el: HTMLElement) => session.reportSize(blockId, { width: el.offsetWidth, height: el.offsetHeight });
  const observer =
    typeof ResizeObserver === "undefined"
      ? null
      : new ResizeObserver((entries) => {
          for (const entry of entries) {
            const el = entry.target as HTMLElement;
            const id = el.dataset.blockId;
            if (id && observed.get(id) === el) report(id, el);
          }
        });
  return {
    observe(blockId, el) {
      const old = observed.get(blockId);
      if (old === el) return;
      if (old) observer?.unobserve(old);
      observed.set(blockId, el);
      observer?.observe(el);
      report(blockId, el);
    },
    unobserve(blockId) {
      const el = observed.get(blockId);
      if (!el) return;
      observer?.unobserve(el);
      observed.delete(blockId);
      session.forgetSize(blockId);
    },
    disconnect() {
      observer?.disconnect();
      observed.clear();
    },
  };
}

// The block's drawn element, measured after every drawing in which it
// changed; forgotten when the block goes.
export function useBlockMeasure(measurer: BlockMeasurer, blockId: string, blockRef: BlockRef) {
  React.useLayoutEffect(() => {
    const el = blockRef.current;
    if (el) measurer.observe(blockId, el);
  });
  React.useLayoutEffect(() => () => measurer.unobserve(blockId), [measurer, blockId]);
}
