// Display-frame pacing for reports that come faster than the screen draws.

// Coalesces many reports per display frame into one: only the latest value
// is applied when the frame comes.
export interface FrameCoalescer<T> {
  push(value: T): void;
  // Whether a value waits for its frame.
  pending(): boolean;
  flush(): void;
  cancel(): void;
}

export function createFrameCoalescer<T>(
  apply: (value: T) => void,
  frames: { request: (fn: () => void) => unknown; cancel: (handle: unknown) => void },
): FrameCoalescer<T> {
  let pending: { value: T } | null = null;
  let handle: unknown = null;
  const run = () => {
    handle = null;
    const p = pending;
    pending = null;
    if (p) apply(p.value);
  };
  return {
    push(value) {
      pending = { value };
      if (handle === null) handle = frames.request(run);
    },
    pending: () => pending !== null,
    flush() {
      if (handle !== null) frames.cancel(handle);
      run();
    },
    cancel() {
      if (handle !== null) frames.cancel(handle);
      handle = null;
      pending = null;
    },
  };
}
