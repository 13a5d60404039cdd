import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// findBy/waitFor give up after this long; renders are slow on a busy machine.
configure({ asyncUtilTimeout: 10_000 });

// Unmount what a test rendered (the test globals are off, so this is not automatic).
afterEach(() => cleanup());

// Browser facilities that jsdom lacks and the Radix primitives use.
class ResizeObserverStub {
  observe() {}
  unobserve() {}
  disconnect() {}
}
const g = globalThis as any;
if (!g.ResizeObserver) g.ResizeObserver = ResizeObserverStub;
if (typeof Element !== "undefined") {
  const proto = Element.prototype as any;
  if (!proto.hasPointerCapture) proto.hasPointerCapture = () => false;
  if (!proto.setPointerCapture) proto.setPointerCapture = () => {};
  if (!proto.releasePointerCapture) proto.releasePointerCapture = () => {};
  if (!proto.scrollIntoView) proto.scrollIntoView = () => {};
}
