// The beat of everything a run moves on the screen: the status line and the
// step tags, the blocks' run glow and its fades, the running block's pulsing
// dot and the spinners. They change only on this clock's frames, about
// seven a second, all together.
//
// The web view draws each frame of a page on its main thread and hands it to
// the window through shared memory: a frame costs a few milliseconds however
// little changed. Spinners, pulses and glow transitions running at the
// display's rate, plus a redraw for each of the engine's progress events,
// kept the machine busy enough to slow the engine's own run in the browser
// beside it. On one beat they share a frame, and each frame less is work the
// engine's machine keeps: at 150 ms a frame, a 300 ms fade takes two steps
// and a spinner turns by 54 degrees.

export const FRAME_MS = 150;

export interface FrameTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface FrameClock {
  // The number of the current frame.
  frame(): number;
  // Calls the listener at every frame from the next one on, until the
  // returned function is called.
  subscribe(listener: (frame: number) => void): () => void;
  // Calls the listener once, at the next frame (or the given number of
  // frames from now).
  next(listener: (frame: number) => void, frames?: number): () => void;
}

function once(subscribe: FrameClock["subscribe"], listener: (frame: number) => void, frames = 1): () => void {
  let left = frames;
  const stop = subscribe((frame) => {
    if (--left > 0) return;
    stop();
    listener(frame);
  });
  return stop;
}

// Frames fall on whole multiples of the interval, so that every listener of
// every clock made from the same time shares them.
export function createFrameClock(timers: FrameTimers, interval = FRAME_MS): FrameClock {
  const listeners = new Set<(frame: number) => void>();
  let timer: unknown = null;
  let last = -Infinity;
  // Between two frames of a clock that ticks, the frame is the last one
  // ticked, whatever the time.
  let ticking = false;

  const current = () => Math.floor(timers.now() / interval);
  const schedule = () => {
    if (timer !== null || listeners.size === 0) return;
    const now = timers.now();
    timer = timers.setTimeout(tick, interval - (now % interval));
  };
  function tick() {
    timer = null;
    // A timer that fires a little early or late still names its own frame.
    let frame = Math.round(timers.now() / interval);
    if (frame <= last) frame = last + 1;
    last = frame;
    for (const listener of [...listeners]) {
      if (listeners.has(listener)) listener(frame);
    }
    ticking = listeners.size > 0;
    schedule();
  }

  const subscribe = (listener: (frame: number) => void) => {
    const own = (frame: number) => listener(frame);
    listeners.add(own);
    schedule();
    return () => {
      listeners.delete(own);
      if (listeners.size === 0) {
        ticking = false;
        if (timer !== null) timers.clearTimeout(timer);
        timer = null;
      }
    };
  };
  return {
    frame: () => (ticking ? last : Math.max(current(), last)),
    subscribe,
    next: (listener, frames) => once(subscribe, listener, frames),
  };
}

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

// The page's one clock.
export const frameClock: FrameClock = createFrameClock({
  now,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
});

// A clock that moves only when told: for tests.
export interface ManualFrameClock extends FrameClock {
  advance(frames?: number): void;
}

export function createManualFrameClock(): ManualFrameClock {
  const listeners = new Set<(frame: number) => void>();
  let frame = 0;
  const subscribe = (listener: (frame: number) => void) => {
    const own = (f: number) => listener(f);
    listeners.add(own);
    return () => void listeners.delete(own);
  };
  return {
    frame: () => frame,
    subscribe,
    next: (listener, frames) => once(subscribe, listener, frames),
    advance(frames = 1) {
      for (let i = 0; i < frames; i++) {
        frame += 1;
        for (const listener of [...listeners]) {
          if (listeners.has(listener)) listener(frame);
        }
      }
    },
  };
}

// ---- the theme's animations, drawn on the clock's frames ----

// spin: one turn a second, at a constant speed.
export function spinDegrees(frame: number): number {
  const ms = (((frame * FRAME_MS) % 1000) + 1000) % 1000;
  return (ms * 360) / 1000;
}

// The cubic Bézier easing curve through (0, 0), (x1, y1), (x2, y2), (1, 1)
// at the horizontal position x.
function cubicBezier(x1: number, y1: number, x2: number, y2: number, x: number): number {
  const at = (a: number, b: number, t: number) => 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (at(x1, x2, mid) < x) lo = mid;
    else hi = mid;
  }
  return at(y1, y2, (lo + hi) / 2);
}

const PULSE_MS = 2000;

// pulse: opacity down to 0.5 at the half of a two-second cycle and back,
// eased in and out, from the frame on which it began. In twentieths: near
// the ends of each half the eased curve barely moves, and a value that
// stays the same from one frame to the next costs no repaint (nor does a
// block that runs for less than a fifth of a second, the common case).
export function pulseOpacity(framesSinceStart: number): number {
  const phase = ((framesSinceStart * FRAME_MS) % PULSE_MS) / PULSE_MS;
  const half = phase < 0.5 ? phase * 2 : (phase - 0.5) * 2;
  const eased = cubicBezier(0.4, 0, 0.6, 1, half);
  return Math.round((phase < 0.5 ? 1 - 0.5 * eased : 0.5 + 0.5 * eased) * 20) / 20;
}

export const FADE_MS = 300;
export const FADE_FRAMES = FADE_MS / FRAME_MS;

// How far a 300 ms change has come on the given frame since it began: half
// of it on the frame of the change, all of it on the next.
export function fadeShare(framesSinceChange: number): number {
  return Math.min(1, Math.max(0, (framesSinceChange + 1) / FADE_FRAMES));
}
